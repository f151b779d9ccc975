#!/bin/sh
# Installs the package with dpkg into a throw-away root whose package
# database is a copy of this machine's, so that dpkg checks the computed
# dependencies against real Debian 12 packages, and which holds just the shell
# and ldconfig that the maintainer scripts run in. Then it uses what was
# installed (the console, the manuals, the pkg-config file and the library),
# removes the package again, which keeps an administrator's rules, and purges
# it, which deletes them.
set -eu
deb_dir=$1 version=$2 program=$3
. "$(dirname "$0")/package_file.sh"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$root/usr/bin" "$root/usr/sbin" "$root/etc"
cp /var/lib/dpkg/status "$admin/status"
: >"$admin/available"
# The copied packages own no files in this root.
dpkg-query -W -f='${binary:Package}\n' | while read -r package; do
  : >"$admin/info/$package.list"
done
ln -s usr/bin "$root/bin"
ln -s usr/sbin "$root/sbin"
cp /sbin/ldconfig "$root/usr/sbin/"
cp -L /bin/sh "$root/usr/bin/sh"
for library in $(ldd /bin/sh | grep -oE '/[^ ]+'); do
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done

# Triggers that the machine's own packages may have pending are no business
# of this root.
dpkg --root="$root" --no-triggers -i "$deb"
dpkg --root="$root" -s lumaport | grep -qx 'Status: install ok installed' || fail "lumaport is not installed"

arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# The package's own maintainer script ran ldconfig, so the system finds the
# library; the programs run here still need the host's Qt and Boost.
grep -qaF "/usr/lib/$arch/libtandrel.so.5" "$root/etc/ld.so.cache" || fail "ldconfig does not know libtandrel.so.5"
lib=$root/usr/lib/$arch
export LD_LIBRARY_PATH="$lib"

# The installed programs carry no path into the build tree.
for binary in usr/bin/lumaportc usr/bin/lumaport-gui usr/sbin/lumaportd; do
  readelf -d "$root/$binary" | grep -E 'RPATH|RUNPATH' && fail "$binary keeps a run path"
done
readelf -d "$root/usr/bin/lumaportc" | grep -qF '[libtandrel.so.5]' || fail "lumaportc does not need libtandrel.so.5"

banner=$("$root/usr/bin/lumaportc" -V)
[ "$banner" = "lumaportc $version" ] || fail "lumaportc -V printed '$banner'"

[ "$(stat -c %a "$root/var/lib/lumaport")" = 700 ] || fail "/var/lib/lumaport is not 0700"

for page in lumaportc:1 lumaport-gui:1 lumaport-rules:5 lumaportd:8; do
  name=${page%:*} section=${page#*:}
  found=$(MANPATH="$root/usr/share/man" man -w "$section" "$name")
  [ "$found" = "$root/usr/share/man/man$section/$name.$section.gz" ] || fail "man -w $section $name found '$found'"
done

flags=$(PKG_CONFIG_LIBDIR="$lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root" pkg-config --cflags --libs tandrel)
echo "pkg-config: $flags"
# shellcheck disable=SC2086  # the flags are words
g++ -std=c++17 -Wall -Wextra -Werror -o "$root/loglevel_name" "$program" $flags
readelf -d "$root/loglevel_name" | grep -qF '[libtandrel.so.5]' || fail "the program does not need libtandrel.so.5"
name=$("$root/loglevel_name")
[ "$name" = debug ] || fail "getLoglevelStr(7) gave '$name'"

for rules in share connect; do
  dpkg --root="$root" -s lumaport | grep -qE "^ /etc/lumaport/$rules\.rules [0-9a-f]{32}$" ||
    fail "dpkg does not know $rules.rules as a conffile"
done
echo 'share class=08 port=auto' >>"$root/etc/lumaport/share.rules"

dpkg --root="$root" --no-triggers -r lumaport
[ -e "$root/usr/bin/lumaportc" ] && fail "lumaportc is left after removal"
grep -qxF 'share class=08 port=auto' "$root/etc/lumaport/share.rules" || fail "removal lost the edited share.rules"
[ -e "$root/etc/lumaport/connect.rules" ] || fail "removal deleted connect.rules"
dpkg --root="$root" --no-triggers --purge lumaport
[ -e "$root/etc/lumaport" ] && fail "/etc/lumaport is left after purging"

[ $failed -eq 0 ] && echo "install: ok"
exit $failed
