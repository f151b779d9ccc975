# Sourced by the package checks: `package_file NAME` prints the package NAME
# that build_package.sh left in $deb_dir, and $deb is lumaport's.
package_file() {
  for file in "$deb_dir/$1"_*.deb; do
    if [ -f "$file" ]; then
      echo "$file"
      return 0
    fi
  done
  echo "no $1 package in $deb_dir" >&2
  return 1
}
deb=$(package_file lumaport) || exit 1
