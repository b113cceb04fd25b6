#!/usr/bin/env bash
# Cross-builds prometheus-cpp's core and pull libraries for Win32 from the
# Debian sources that scripts/deps.sh fetched, and prints the prefix they are
# installed in (for CMAKE_PREFIX_PATH). Debian's prometheus-cpp source leaves
# out the civetweb it bundles upstream, so Debian's civetweb source is put in
# its place and built into the pull library. Static libraries, so that
# quenfold.dll needs no further DLL; no compression (zlib) and no push
# (curl). The result is cached by source version, so later runs build
# nothing.
#   scripts/prometheus-cpp-mingw.sh [x86_64|i686]     (default x86_64)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-x86_64}
case $arch in
  x86_64) suffix= ;;
  i686) suffix=-i686 ;;
  *) echo "unknown target $arch: x86_64 or i686" >&2; exit 2 ;;
esac
toolchain=$root/cmake/mingw-w64-$arch.cmake
cache=${QUENFOLD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quenfold}
missing="no prometheus-cpp or civetweb source in $cache: run scripts/deps.sh test"
pdsc=$(ls "$cache"/prometheus-cpp-source/prometheus-cpp_*.dsc 2>/dev/null | head -n 1) || true
cdsc=$(ls "$cache"/civetweb-source/civetweb_*.dsc 2>/dev/null | head -n 1) || true
[ -n "$pdsc" ] && [ -n "$cdsc" ] || { echo "$missing" >&2; exit 1; }
psrc=$(ls -d "$cache"/prometheus-cpp-source/prometheus-cpp-*/ 2>/dev/null | head -n 1) || true
csrc=$(ls -d "$cache"/civetweb-source/civetweb-*/ 2>/dev/null | head -n 1) || true
[ -n "$psrc" ] && [ -n "$csrc" ] || { echo "$missing (no unpacked tree beside the .dsc)" >&2; exit 1; }
pversion=$(basename "$pdsc" .dsc); pversion=${pversion#prometheus-cpp_}
cversion=$(basename "$cdsc" .dsc); cversion=${cversion#civetweb_}
base=$cache/prometheus-cpp-mingw/$pversion-civetweb-$cversion$suffix
prefix=$base/prefix
if [ ! -f "$prefix/.complete" ]; then
  work=$base/build
  rm -rf "$work" "$prefix"; mkdir -p "$work"
  # A copy of the source with civetweb where the bundled one would be; the
  # fetched trees stay as apt-get left them.
  cp -a "$psrc" "$work/src"
  rm -rf "$work/src/3rdparty/civetweb"
  cp -a "$csrc" "$work/src/3rdparty/civetweb"
  # The toolchain searches for packages only beneath its roots, so the
  # source's own config for the bundled civetweb is named directly.
  (cd "$work"
   cmake -S src -B build -G "Unix Makefiles" \
     -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
     -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
     -DBUILD_SHARED_LIBS=OFF -DUSE_THIRDPARTY_LIBRARIES=ON \
     -DENABLE_PULL=ON -DENABLE_PUSH=OFF -DENABLE_COMPRESSION=OFF -DENABLE_TESTING=OFF \
     -DTHIRDPARTY_CIVETWEB_WITH_SSL=OFF -DGENERATE_PKGCONFIG=OFF \
     -Dcivetweb-3rdparty_DIR="$work/src/cmake" \
     >configure.log 2>&1 || { tail -30 configure.log >&2; exit 1; }
   cmake --build build -j"${QUENFOLD_JOBS:-4}" >build.log 2>&1 || { tail -30 build.log >&2; exit 1; }
   cmake --install build >install.log 2>&1 || { tail -30 install.log >&2; exit 1; })
  [ -f "$prefix/lib/cmake/prometheus-cpp/prometheus-cpp-config.cmake" ] ||
    { echo "prometheus-cpp installed no CMake package in $prefix" >&2; exit 1; }
  rm -rf "$work"
  touch "$prefix/.complete"
fi
# Civetweb's headers, for the library's own use of the server the pull
# library holds; added apart, so that a prefix built before gets them too.
if [ ! -f "$prefix/include/CivetServer.h" ]; then
  csrc=$(ls -d "$cache"/civetweb-source/civetweb-*/ | head -n 1)
  cp "$csrc/include/civetweb.h" "$csrc/include/CivetServer.h" "$prefix/include/"
fi
echo "$prefix"
