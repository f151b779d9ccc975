#!/bin/sh
# Installs the packages with dpkg into a throw-away root (throwaway_root.sh):
# first lumaport with its library, which needs no Qt, then lumaport-gui
# beside it and libtandrel-dev. Then it uses what was installed (the
# console, the manuals, the pkg-config file and the library), removes the
# packages again, which keeps an administrator's rules, and purges them,
# which deletes them.
#
# Usage: check_install.sh DEB_DIR VERSION PROGRAM MULTIARCH GUI CXX [EMULATOR...]
# PROGRAM is built with CXX against the installed library; EMULATOR runs the
# target's programs here, for a cross build.
set -eu
deb_dir=$1 version=$2 program=$3 multiarch=$4 gui=$5 cxx=$6
shift 6
. "$(dirname "$0")/package_file.sh"
. "$(dirname "$0")/throwaway_root.sh"
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

root_dpkg -i "$deb" "$(package_file libtandrel5)"
for name in lumaport libtandrel5; do installed $name || fail "$name is not installed"; done
qt=$(depended_on lumaport | grep -E '^(libqt|qt)' || true)
[ -z "$qt" ] && echo "lumaport pulls in no Qt" || fail "lumaport pulls in Qt: $qt"
if [ "$gui" = ON ]; then
  root_dpkg -i "$(package_file lumaport-gui)"
  installed lumaport-gui || fail "lumaport-gui is not installed beside lumaport"
fi
root_dpkg -i "$(package_file libtandrel-dev)"
installed libtandrel-dev || fail "libtandrel-dev is not installed"

# The library's own maintainer script ran ldconfig, so the system finds it;
# the programs run here still need the machine's Boost (and Qt). This
# machine's ldconfig, the one in the root, caches its own architecture's
# libraries only.
if [ "$multiarch" = "$(dpkg-architecture -qDEB_HOST_MULTIARCH)" ]; then
  grep -qaF "/usr/lib/$multiarch/libtandrel.so.5" "$root/etc/ld.so.cache" || fail "ldconfig does not know libtandrel.so.5"
else
  echo "not checked: whether ldconfig knows libtandrel.so.5 ($multiarch is not this machine's)"
fi
lib=$root/usr/lib/$multiarch
export LD_LIBRARY_PATH="$lib"

# The installed programs carry no path into the build tree.
binaries="usr/bin/lumaportc usr/sbin/lumaportd"
[ "$gui" = ON ] && binaries="$binaries usr/bin/lumaport-gui"
for binary in $binaries; do
  readelf -d "$root/$binary" | grep -E 'RPATH|RUNPATH' && fail "$binary keeps a run path"
done
readelf -d "$root/usr/bin/lumaportc" | grep -qF '[libtandrel.so.5]' || fail "lumaportc does not need libtandrel.so.5"

banner=$("$@" "$root/usr/bin/lumaportc" -V)
[ "$banner" = "lumaportc $version" ] || fail "lumaportc -V printed '$banner'"

[ "$(stat -c %a "$root/var/lib/lumaport")" = 700 ] || fail "/var/lib/lumaport is not 0700"

pages="lumaportc:1 lumaport-rules:5 lumaportd:8"
[ "$gui" = ON ] && pages="$pages lumaport-gui:1"
for page in $pages; do
  name=${page%:*} section=${page#*:}
  found=$(MANPATH="$root/usr/share/man" man -w "$section" "$name")
  [ "$found" = "$root/usr/share/man/man$section/$name.$section.gz" ] || fail "man -w $section $name found '$found'"
done

flags=$(PKG_CONFIG_LIBDIR="$lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root" pkg-config --cflags --libs tandrel)
echo "pkg-config: $flags"
# shellcheck disable=SC2086  # the flags are words
"$cxx" -std=c++17 -Wall -Wextra -Werror -o "$root/loglevel_name" "$program" $flags
readelf -d "$root/loglevel_name" | grep -qF '[libtandrel.so.5]' || fail "the program does not need libtandrel.so.5"
name=$("$@" "$root/loglevel_name")
[ "$name" = debug ] || fail "getLoglevelStr(7) gave '$name'"

for rules in share connect; do
  dpkg --root="$root" -s lumaport | grep -qE "^ /etc/lumaport/$rules\.rules [0-9a-f]{32}$" ||
    fail "dpkg does not know $rules.rules as a conffile"
done
echo 'share class=08 port=auto' >>"$root/etc/lumaport/share.rules"

[ "$gui" = ON ] && root_dpkg -r lumaport-gui
root_dpkg -r libtandrel-dev lumaport libtandrel5
[ -e "$root/usr/bin/lumaportc" ] && fail "lumaportc is left after removal"
grep -qxF 'share class=08 port=auto' "$root/etc/lumaport/share.rules" || fail "removal lost the edited share.rules"
[ -e "$root/etc/lumaport/connect.rules" ] || fail "removal deleted connect.rules"
root_dpkg --purge lumaport
[ -e "$root/etc/lumaport" ] && fail "/etc/lumaport is left after purging"

[ $failed -eq 0 ] && echo "install: ok"
exit $failed
