# Sourced by the install checks: makes $root, a throw-away root for dpkg
# --root whose package database ($admin) is a copy of this machine's, so
# that dpkg checks the computed dependencies against real Debian 12
# packages, and which holds just the shell and ldconfig that the
# maintainer scripts run in. The copied packages own no files there. The
# root takes the machine's foreign architectures too (a multiarch root), so
# that a package of the target of a cross build installs with its
# dependencies met by that architecture's libraries; ldconfig there reads
# the target's library directory $multiarch, as that architecture's libc6
# would have it read.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$root/usr/bin" "$root/usr/sbin" "$root/etc/ld.so.conf.d"
cp /var/lib/dpkg/status "$admin/status"
[ -f /var/lib/dpkg/arch ] && cp /var/lib/dpkg/arch "$admin/arch"
: >"$admin/available"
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
echo 'include /etc/ld.so.conf.d/*.conf' >"$root/etc/ld.so.conf"
echo "/usr/lib/$multiarch" >"$root/etc/ld.so.conf.d/$multiarch.conf"

# Triggers that the machine's own packages may have pending are no business
# of this root.
root_dpkg() { dpkg --root="$root" --no-triggers "$@"; }

# installed NAME: whether dpkg has NAME installed and configured in the root.
installed() { dpkg --root="$root" -s "$1" 2>/dev/null | grep -qx 'Status: install ok installed'; }

# depended_on NAME...: every package that NAME... depend on, by the root's
# database, directly or through others, one a line (every alternative
# counts).
depended_on() {
  todo=$* seen=" "
  while [ -n "$todo" ]; do
    set -- $todo
    name=$1
    shift
    todo=$*
    case "$seen" in *" $name "*) continue ;; esac
    seen="$seen$name "
    echo "$name"
    todo="$todo $(dpkg-query --admindir="$admin" -W -f='${Depends}, ${Pre-Depends}\n' "$name" 2>/dev/null |
      tr ',|' '\n\n' | sed 's/(.*//; s/:any//; s/ //g' | grep -v '^$' | sort -u | xargs)"
  done
}
