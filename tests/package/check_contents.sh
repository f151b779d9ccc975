#!/bin/sh
# The four packages hold what their names promise: lumaport the programs, the
# unit, the console's and daemon's manuals, the completion, a state directory
# only root may enter and the rules files, folders and examples;
# lumaport-gui the window, its manual, menu entry and icon; libtandrel5 the
# library; libtandrel-dev its link, headers and pkg-config file. No file is
# in two of them. Their dependencies are computed, and only the window's
# name Qt; those that took files from the single package of old replace and
# break it; the rules files are lumaport's conffiles and hold only comments;
# lumaport's maintainer scripts restart a running service on upgrade and stop
# it on removal, and none enables or starts it.
#
# Usage: check_contents.sh DEB_DIR MULTIARCH GUI (ON when the window is built)
set -eu
deb_dir=$1 multiarch=$2 gui=$3
. "$(dirname "$0")/package_file.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

packages="lumaport libtandrel5 libtandrel-dev"
[ "$gui" = ON ] && packages="$packages lumaport-gui"
if [ "$gui" != ON ] && ls "$deb_dir"/lumaport-gui_*.deb >/dev/null 2>&1; then
  fail "a build without the window made lumaport-gui"
fi

# "path" or "path -> target", one per line, without the leading ".", in
# $work/NAME.list.
for name in $packages; do
  file=$(package_file "$name")
  dpkg-deb -c "$file" |
    awk '{ line = $6; for (i = 7; i <= NF; i++) line = line " " $i; print $1 " " line }' |
    sed 's| \./| /|' >"$work/$name.list"
  # Every file in the package belongs to root.
  dpkg-deb -c "$file" | awk '$2 != "root/root" { print "FAIL: not owned by root: " $0; bad = 1 } END { exit bad }' >&2 ||
    failed=1
done
has() { grep -qxF -- "$2" "$work/$1.list" || fail "not in $1: $2"; }

lib=/usr/lib/$multiarch
while IFS='|' read -r name entry; do
  case " $packages " in *" $name "*) has "$name" "$entry" ;; esac
done <<ENTRIES
lumaport|-rwxr-xr-x /usr/sbin/lumaportd
lumaport|-rwxr-xr-x /usr/bin/lumaportc
lumaport|-rw-r--r-- /usr/lib/systemd/system/lumaportd.service
lumaport|-rw-r--r-- /usr/share/man/man1/lumaportc.1.gz
lumaport|-rw-r--r-- /usr/share/man/man8/lumaportd.8.gz
lumaport|-rw-r--r-- /usr/share/man/man5/lumaport-rules.5.gz
lumaport|-rw-r--r-- /usr/share/bash-completion/completions/lumaportc
lumaport|drwx------ /var/lib/lumaport/
lumaport|-rw-r--r-- /etc/lumaport/share.rules
lumaport|-rw-r--r-- /etc/lumaport/connect.rules
lumaport|drwxr-xr-x /etc/lumaport/share.rules.d/
lumaport|drwxr-xr-x /etc/lumaport/connect.rules.d/
lumaport|-rw-r--r-- /usr/share/doc/lumaport/examples/share.rules
lumaport|-rw-r--r-- /usr/share/doc/lumaport/examples/connect.rules
lumaport-gui|-rwxr-xr-x /usr/bin/lumaport-gui
lumaport-gui|-rw-r--r-- /usr/share/man/man1/lumaport-gui.1.gz
lumaport-gui|-rw-r--r-- /usr/share/applications/lumaport-gui.desktop
lumaport-gui|-rw-r--r-- /usr/share/icons/hicolor/scalable/apps/lumaport-gui.svg
libtandrel5|-rw-r--r-- $lib/libtandrel.so.5.0.0
libtandrel5|lrwxrwxrwx $lib/libtandrel.so.5 -> libtandrel.so.5.0.0
libtandrel-dev|lrwxrwxrwx $lib/libtandrel.so -> libtandrel.so.5
libtandrel-dev|-rw-r--r-- $lib/pkgconfig/tandrel.pc
libtandrel-dev|-rw-r--r-- /usr/include/tandrel/tandrel.h
libtandrel-dev|-rw-r--r-- /usr/include/tandrel/controller.h
libtandrel-dev|-rw-r--r-- /usr/include/tandrel/text.h
ENTRIES

# Files (not folders) that two packages hold would make dpkg refuse one.
for name in $packages; do
  grep -v '^d' "$work/$name.list" | cut -d' ' -f2
done | sort | uniq -d | sed 's/^/FAIL: in two packages: /' >"$work/twice"
[ -s "$work/twice" ] && { cat "$work/twice" >&2; failed=1; }

# field NAME FIELD: the control field FIELD of package NAME.
field() { dpkg-deb -f "$(package_file "$1")" "$2"; }
# names NAME FIELD: the packages that the field names, one a line.
names() { field "$1" "$2" | tr ',|' '\n\n' | sed 's/(.*//; s/ //g' | grep -v '^$' || true; }

# Each list: package, then the packages its Depends must name (a name
# ending in "-" stands for any of that stem).
expect_depends() {
  name=$1
  shift
  for package in "$@"; do
    names "$name" Depends | grep -q "^$package" || fail "$name: Depends does not name $package"
  done
}
expect_depends lumaport libtandrel5 libc6 libstdc++6 libboost-program-options libavahi-client3 libsodium
expect_depends libtandrel5 libc6 libstdc++6
expect_depends libtandrel-dev libtandrel5
[ "$gui" = ON ] && expect_depends lumaport-gui lumaport libtandrel5 libqt5core5a libqt5widgets5 libqt5network5
for name in lumaport libtandrel5 libtandrel-dev; do
  names "$name" Depends | grep '^libqt\|^qt' && fail "$name depends on Qt"
done
version=$(field lumaport Version)
echo "lumaport $version Depends: $(field lumaport Depends)"
[ "$(names lumaport Depends | grep -c '^libtandrel5$')" = 1 ] || fail "lumaport does not depend on libtandrel5 once"
field lumaport Depends | grep -qF "libtandrel5 (= $version)" || fail "lumaport does not depend on this libtandrel5"
for name in $packages; do
  [ "$(field "$name" Version)" = "$version" ] || fail "$name is not of version $version"
done
# Finding servers needs avahi-daemon, but the daemon runs without it.
[ "$(field lumaport Recommends)" = avahi-daemon ] || fail "Recommends does not name avahi-daemon"
for name in $packages; do
  [ "$name" = lumaport ] && continue
  for relation in Replaces Breaks; do
    [ "$(field "$name" "$relation")" = "lumaport (<< ${version%-*}-1)" ] ||
      fail "$name: $relation does not name the single package of old: $(field "$name" "$relation")"
  done
done
# Other packages depend on the library through its shlibs entry.
dpkg-deb -e "$(package_file libtandrel5)" "$work/library"
grep -qx "libtandrel 5 libtandrel5 (>= $version)" "$work/library/shlibs" ||
  fail "libtandrel5 has no shlibs entry for libtandrel.so.5"

for name in $packages; do
  dpkg-deb -e "$(package_file "$name")" "$work/control-$name"
  [ "$name" = lumaport ] && continue
  for script in preinst postinst prerm postrm; do
    [ -f "$work/control-$name/$script" ] || continue
    if grep -nE 'systemctl|deb-systemd|invoke-rc\.d|update-rc\.d' "$work/control-$name/$script"; then
      fail "$name: $script enables, starts or stops a service"
    fi
  done
  [ ! -f "$work/control-$name/conffiles" ] || fail "$name has conffiles"
done
# lumaport's maintainer scripts, each run with dpkg's arguments, with and
# without systemd running, against stand-ins of systemctl and
# deb-systemd-invoke that note their calls: a fresh install leaves the
# service disabled and stopped, an upgrade restarts it (and the instances
# made of it) only where it runs, and a removal stops it.
mkdir -p "$work/stand-in"
for tool in systemctl deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/calls" >"$work/stand-in/$tool"
  chmod +x "$work/stand-in/$tool"
done
[ ! -e "$work/control-lumaport/preinst" ] || fail "lumaport has a preinst"
restart="systemctl --system daemon-reload;deb-systemd-invoke try-restart lumaportd.service lumaportd@*.service"
while IFS='|' read -r systemd script arguments calls; do
  [ "$(stat -c %a "$work/control-lumaport/$script")" = 755 ] || fail "lumaport's $script is not executable"
  rm -rf "$work/systemd-running"
  : >"$work/calls"
  [ "$systemd" = running ] && mkdir "$work/systemd-running"
  sed "s|/run/systemd/system|$work/systemd-running|g" "$work/control-lumaport/$script" >"$work/script"
  # shellcheck disable=SC2086  # dpkg's arguments, one word each
  PATH="$work/stand-in:$PATH" sh "$work/script" $arguments || fail "lumaport's $script $arguments failed"
  got=$(tr "\\n" ";" <"$work/calls" | sed "s/;$//")
  [ "$got" = "$calls" ] ||
    fail "lumaport's $script $arguments (systemd $systemd) ran \"$got\", not \"$calls\""
done <<SCRIPTS
running|postinst|configure|
running|postinst|configure 1.2.0-1|$restart
absent|postinst|configure 1.2.0-1|
running|postinst|abort-upgrade 1.2.0-1|
running|prerm|upgrade 9.9.9-1|
running|prerm|remove|deb-systemd-invoke stop lumaportd.service lumaportd@*.service
absent|prerm|remove|
running|postrm|upgrade 9.9.9-1|
running|postrm|remove|systemctl --system daemon-reload
running|postrm|purge|
SCRIPTS
# dpkg keeps the administrator's rules on upgrade and removal only if it knows
# them as conffiles.
printf '%s\n' /etc/lumaport/share.rules /etc/lumaport/connect.rules >"$work/conffiles"
cmp -s "$work/conffiles" "$work/control-lumaport/conffiles" || fail "the conffiles are not the two rules files"

dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" ./usr/lib/systemd/system/lumaportd.service \
  ./etc/lumaport/share.rules ./etc/lumaport/connect.rules
# The installed rules only point to the manual and the examples: a rule
# there would act on every machine that installs the package.
for rules in share connect; do
  grep -vE '^(#|$)' "$work/etc/lumaport/$rules.rules" && fail "$rules.rules holds more than comments"
  grep -qF 'lumaport-rules(5)' "$work/etc/lumaport/$rules.rules" || fail "$rules.rules does not point to its manual"
done
unit=$work/usr/lib/systemd/system/lumaportd.service
grep -qxF 'ExecStart=/usr/sbin/lumaportd --foreground' "$unit" || fail "unit does not run the installed daemon"
# The daemon keeps its sessions in the service manager's store and hands
# them over on a restart; a stop still ends them.
for line in Type=notify NotifyAccess=main RestartKillSignal=SIGUSR2 Restart=on-failure; do
  grep -qxF "$line" "$unit" || fail "unit lacks $line"
done
grep -qE '^FileDescriptorStoreMax=[1-9]' "$unit" || fail "unit keeps no descriptors"
grep -qxF 'RuntimeDirectoryMode=0755' "$unit" && grep -qxF 'RuntimeDirectory=lumaport' "$unit" ||
  fail "unit does not make /run/lumaport"
grep -qxF 'StateDirectoryMode=0700' "$unit" && grep -qxF 'StateDirectory=lumaport' "$unit" ||
  fail "unit does not keep /var/lib/lumaport private"
grep -qE '^(ProtectKernelTunables|PrivateDevices)=(yes|true)' "$unit" &&
  fail "unit hides /sys or the USB devices from the daemon"
# systemd reports every key it cannot read with the unit's file and line.
systemd-analyze verify --man=no "$unit" 2>&1 | grep -F "$unit:" && fail "systemd cannot read the unit"

if [ "$gui" = ON ]; then
  dpkg-deb --fsys-tarfile "$(package_file lumaport-gui)" | tar -x -C "$work" ./usr/share/applications/lumaport-gui.desktop
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$work/usr/share/applications/lumaport-gui.desktop" || fail "desktop entry is invalid"
  fi
  grep -qxF 'Exec=lumaport-gui' "$work/usr/share/applications/lumaport-gui.desktop" ||
    fail "desktop entry does not run lumaport-gui"
fi

[ $failed -eq 0 ] && echo "package contents: ok"
exit $failed
