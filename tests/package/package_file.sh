# Sourced by the package checks: $deb becomes the one package that
# build_package.sh left in $deb_dir.
for deb in "$deb_dir"/lumaport_*.deb; do break; done
if [ ! -f "$deb" ]; then
  echo "no lumaport package in $deb_dir" >&2
  exit 1
fi
