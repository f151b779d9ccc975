#!/bin/sh
# Builds python3-lumaport-labgrid_VERSION_all.deb, the labgrid plugin, into
# the directory OUT from a staged tree: build_deb.sh VERSION OUT
set -eu
version=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
package=python3-lumaport-labgrid
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
umask 022

modules=$stage/usr/lib/python3/dist-packages/lumaport_labgrid
docs=$stage/usr/share/doc/$package
mkdir -p "$modules" "$docs" "$stage/DEBIAN"
cp "$here"/lumaport_labgrid/*.py "$modules/"
cp "$here/../doc/labgrid.md" "$docs/"
cat >"$stage/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: all
Maintainer: lumaport developers <root@localhost>
Section: python
Priority: optional
Depends: python3:any, python3-labgrid, python3-attr, lumaport (>= $version)
Installed-Size: $(du -sk "$stage/usr" | cut -f1)
Description: labgrid resource, driver and strategy for lumaport's USB devices
 A labgrid environment file that imports lumaport_labgrid describes a USB
 port that a lumaport server shares as a LumaportRemotePort. LumaportDriver
 connects it through this machine's lumaportd while it is active, and
 LumaportStrategy waits for the device's own labgrid resource, found by its
 serial number, and activates its driver.
CONTROL
mkdir -p "$out"
dpkg-deb --root-owner-group -Zxz -b "$stage" "$out/${package}_${version}_all.deb" >/dev/null
echo "$out/${package}_${version}_all.deb"
