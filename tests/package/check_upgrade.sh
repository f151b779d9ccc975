#!/bin/sh
# Upgrades the single lumaport package of old (build_old_package.sh) to the
# split packages in a throw-away root (throwaway_root.sh): the
# administrator's edits to the rules files stay, every file the old package
# had is owned by exactly one of the new ones, and none is owned twice.
#
# Usage: check_upgrade.sh DEB_DIR OLD_DEB_DIR MULTIARCH
set -eu
deb_dir=$1 old_dir=$2 multiarch=$3
. "$(dirname "$0")/package_file.sh"
. "$(dirname "$0")/throwaway_root.sh"
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
old=$(deb_dir=$old_dir package_file lumaport) || { echo "skipped: no single package to upgrade from"; exit 77; }

root_dpkg -i "$old"
installed lumaport || fail "the old lumaport is not installed"
echo 'share class=08 port=auto' >>"$root/etc/lumaport/share.rules"
echo 'connect server=127.0.0.1' >>"$root/etc/lumaport/connect.rules"
cp "$admin/info/lumaport.list" "$root/old.list"

# The packages that took files over come first, so that dpkg meets each file
# in the old package while it unpacks the new owner; they break the old
# package, which dpkg may deconfigure until its upgrade, as apt lets it.
new="$(package_file lumaport-gui) $(package_file libtandrel5) $(package_file libtandrel-dev) $deb"
# shellcheck disable=SC2086  # one argument per package
root_dpkg --auto-deconfigure -i $new </dev/null
names="lumaport libtandrel5 libtandrel-dev lumaport-gui"
for name in $names; do
  installed "$name" || fail "$name is not installed after the upgrade"
done
[ "$(dpkg-query --admindir="$admin" -W -f='${Version}' lumaport)" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "lumaport was not upgraded"

grep -qxF 'share class=08 port=auto' "$root/etc/lumaport/share.rules" || fail "the upgrade lost the edited share.rules"
grep -qxF 'connect server=127.0.0.1' "$root/etc/lumaport/connect.rules" || fail "the upgrade lost the edited connect.rules"
[ -e "$root/etc/lumaport/share.rules.dpkg-new" ] && fail "the upgrade left share.rules.dpkg-new"

# Folders may be shared; files may not.
for name in $names; do
  while read -r path; do
    [ -d "$root$path" ] || echo "$path"
  done <"$admin/info/$name.list"
done | sort >"$root/owned"
uniq -d "$root/owned" | sed 's/^/FAIL: owned twice: /' >"$root/twice"
[ -s "$root/twice" ] && { cat "$root/twice" >&2; failed=1; }
# What the old package had is all still there, now in one of the new ones.
while read -r path; do
  [ -d "$root$path" ] && continue
  grep -qxF "$path" "$root/owned" || fail "the upgrade dropped $path"
  [ -e "$root$path" ] || [ -L "$root$path" ] || fail "the upgrade deleted $path"
done <"$root/old.list"

[ $failed -eq 0 ] && echo "upgrade: ok"
exit $failed
