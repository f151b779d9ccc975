#!/bin/sh
# Builds python3-lumaport-labgrid with labgrid/build_deb.sh and checks it: its
# files, that it is a package for every architecture that depends on
# python3-labgrid and on lumaport of the same version, and that labgrid finds
# its resource, driver and strategy once the package's files are unpacked.
set -eu
script=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

deb=$(sh "$script" "$version" "$work/out")
[ "$(basename "$deb")" = "python3-lumaport-labgrid_${version}_all.deb" ] || fail "named $deb"

dpkg-deb -c "$deb" | awk '{ print $1 " " $2 " " $6 }' | sed 's| \./| /|' | sort >"$work/list"
dist=/usr/lib/python3/dist-packages/lumaport_labgrid
for module in __init__ connect_error control_client device driver frame_reader messages \
  remote_port_session resource strategy; do
  grep -qxF -- "-rw-r--r-- root/root $dist/$module.py" "$work/list" || fail "no $dist/$module.py"
done
grep -qxF -- "-rw-r--r-- root/root /usr/share/doc/python3-lumaport-labgrid/labgrid.md" "$work/list" ||
  fail "no labgrid.md"
# Nothing else but the folders above them.
if grep -v '^d' "$work/list" | grep -vE " ($dist/[a-z_]+\.py|/usr/share/doc/python3-lumaport-labgrid/labgrid\.md)$"; then
  fail "files besides the modules and the guide"
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = python3-lumaport-labgrid ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = all ] || fail "Architecture: $(field Architecture)"
[ "$(field Depends)" = "python3:any, python3-labgrid, python3-attr, lumaport (>= $version)" ] ||
  fail "Depends: $(field Depends)"

dpkg-deb -x "$deb" "$work/root"
PYTHONPATH=$work/root$(dirname "$dist") PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import lumaport_labgrid
from labgrid.factory import target_factory
assert lumaport_labgrid.__file__.startswith("'"$work"'"), lumaport_labgrid.__file__
assert "LumaportRemotePort" in target_factory.resources
assert {"LumaportDriver", "LumaportStrategy"} <= set(target_factory.drivers)
' || fail "labgrid does not find the plugin in the package"
exit "$failed"
