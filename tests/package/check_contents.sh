#!/bin/sh
# The package holds the programs, the library with its links, headers and
# pkg-config file, the unit, manuals, completion, menu entry and icon, a
# state directory only root may enter, and the rules files, folders and
# examples; its dependencies are computed, the rules files are its conffiles
# and hold only comments, and no maintainer script enables or starts the
# service.
set -eu
deb_dir=$1
. "$(dirname "$0")/package_file.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# "path" or "path -> target", one per line, without the leading ".".
dpkg-deb -c "$deb" | awk '{ line = $6; for (i = 7; i <= NF; i++) line = line " " $i; print $1 " " line }' |
  sed 's| \./| /|' >"$work/list"
has() { grep -qxF -- "$1" "$work/list" || fail "not in the package: $1"; }

lib=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for entry in \
  "-rwxr-xr-x /usr/sbin/lumaportd" \
  "-rwxr-xr-x /usr/bin/lumaportc" \
  "-rwxr-xr-x /usr/bin/lumaport-gui" \
  "-rw-r--r-- $lib/libtandrel.so.5.0.0" \
  "lrwxrwxrwx $lib/libtandrel.so.5 -> libtandrel.so.5.0.0" \
  "lrwxrwxrwx $lib/libtandrel.so -> libtandrel.so.5" \
  "-rw-r--r-- $lib/pkgconfig/tandrel.pc" \
  "-rw-r--r-- /usr/include/tandrel/tandrel.h" \
  "-rw-r--r-- /usr/include/tandrel/controller.h" \
  "-rw-r--r-- /usr/include/tandrel/text.h" \
  "-rw-r--r-- /usr/lib/systemd/system/lumaportd.service" \
  "-rw-r--r-- /usr/share/man/man1/lumaportc.1.gz" \
  "-rw-r--r-- /usr/share/man/man1/lumaport-gui.1.gz" \
  "-rw-r--r-- /usr/share/man/man8/lumaportd.8.gz" \
  "-rw-r--r-- /usr/share/man/man5/lumaport-rules.5.gz" \
  "-rw-r--r-- /usr/share/bash-completion/completions/lumaportc" \
  "-rw-r--r-- /usr/share/applications/lumaport-gui.desktop" \
  "-rw-r--r-- /usr/share/icons/hicolor/scalable/apps/lumaport-gui.svg" \
  "drwx------ /var/lib/lumaport/" \
  "-rw-r--r-- /etc/lumaport/share.rules" \
  "-rw-r--r-- /etc/lumaport/connect.rules" \
  "drwxr-xr-x /etc/lumaport/share.rules.d/" \
  "drwxr-xr-x /etc/lumaport/connect.rules.d/" \
  "-rw-r--r-- /usr/share/doc/lumaport/examples/share.rules" \
  "-rw-r--r-- /usr/share/doc/lumaport/examples/connect.rules"
do
  has "$entry"
done
# Every file in the package belongs to root.
dpkg-deb -c "$deb" | awk '$2 != "root/root" { print "FAIL: not owned by root: " $0; bad = 1 } END { exit bad }' >&2 ||
  failed=1

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for package in libc6 libstdc++6 libqt5core5a libqt5widgets5 libqt5network5 libboost-program-options \
    libavahi-client3; do
  case ", $depends" in
    *", $package"*) ;;
    *) fail "Depends does not name $package" ;;
  esac
done
# Finding servers needs avahi-daemon, but the daemon runs without it.
[ "$(dpkg-deb -f "$deb" Recommends)" = avahi-daemon ] || fail "Recommends does not name avahi-daemon"

dpkg-deb -e "$deb" "$work/control"
# dpkg keeps the administrator's rules on upgrade and removal only if it knows
# them as conffiles.
printf '%s\n' /etc/lumaport/share.rules /etc/lumaport/connect.rules >"$work/conffiles"
cmp -s "$work/conffiles" "$work/control/conffiles" || fail "the conffiles are not the two rules files"
for script in preinst postinst prerm postrm; do
  [ -f "$work/control/$script" ] || continue
  if grep -nE 'systemctl|deb-systemd|invoke-rc\.d|update-rc\.d' "$work/control/$script"; then
    fail "$script enables, starts or stops a service"
  fi
done

dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" ./usr/lib/systemd/system/lumaportd.service \
  ./usr/share/applications/lumaport-gui.desktop ./etc/lumaport/share.rules ./etc/lumaport/connect.rules
# The installed rules only point to the manual and the examples: a rule
# there would act on every machine that installs the package.
for rules in share connect; do
  grep -vE '^(#|$)' "$work/etc/lumaport/$rules.rules" && fail "$rules.rules holds more than comments"
  grep -qF 'lumaport-rules(5)' "$work/etc/lumaport/$rules.rules" || fail "$rules.rules does not point to its manual"
done
unit=$work/usr/lib/systemd/system/lumaportd.service
grep -qxF 'ExecStart=/usr/sbin/lumaportd --foreground' "$unit" || fail "unit does not run the installed daemon"
grep -qxF 'Type=simple' "$unit" || fail "unit is not Type=simple"
grep -qxF 'RuntimeDirectoryMode=0755' "$unit" && grep -qxF 'RuntimeDirectory=lumaport' "$unit" ||
  fail "unit does not make /run/lumaport"
grep -qxF 'StateDirectoryMode=0700' "$unit" && grep -qxF 'StateDirectory=lumaport' "$unit" ||
  fail "unit does not keep /var/lib/lumaport private"
grep -qE '^(ProtectKernelTunables|PrivateDevices)=(yes|true)' "$unit" &&
  fail "unit hides /sys or the USB devices from the daemon"
# systemd reports every key it cannot read with the unit's file and line.
systemd-analyze verify --man=no "$unit" 2>&1 | grep -F "$unit:" && fail "systemd cannot read the unit"

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$work/usr/share/applications/lumaport-gui.desktop" || fail "desktop entry is invalid"
fi
grep -qxF 'Exec=lumaport-gui' "$work/usr/share/applications/lumaport-gui.desktop" ||
  fail "desktop entry does not run lumaport-gui"

[ $failed -eq 0 ] && echo "package contents: ok"
exit $failed
