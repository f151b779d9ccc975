#!/bin/sh
# Builds the single lumaport package of commit $2 of the source tree $1 (the
# last one before the split into lumaport, lumaport-gui, libtandrel5 and
# libtandrel-dev) into $3, unless $3 already holds it. Only the packaged
# programs are built, unoptimised, for speed. Exits 77 where the tree has no
# such commit (a copy of the sources without their history).
set -eu
source=$1 commit=$2 out=$3
for old in "$out"/lumaport_*.deb; do
  [ -f "$old" ] && { echo "$old"; exit 0; }
done
if ! git -C "$source" cat-file -e "$commit^{commit}" 2>/dev/null; then
  echo "skipped: the sources have no commit $commit to build the single package from"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git -C "$source" archive "$commit" | tar -x -C "$work"
cmake -S "$work" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O0 \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >"$work/log" 2>&1 &&
  cmake --build "$work/build" -j "$(nproc)" --target lumaportd lumaportc lumaport-gui tandrel manuals \
    >>"$work/log" 2>&1 &&
  cpack --config "$work/build/CPackConfig.cmake" -G DEB -B "$work/cpack" >>"$work/log" 2>&1 ||
  { cat "$work/log"; exit 1; }
mkdir -p "$out"
mv "$work"/cpack/lumaport_*.deb "$out/"
ls "$out"/lumaport_*.deb
