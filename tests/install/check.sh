#!/usr/bin/env bash
#   check.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 scratch=$2
rm -rf "$scratch"; mkdir -p "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

lib=$(ls "$prefix"/lib*/libquenfold.so* | head -n 1)
# Only the exported interface is visible, all of it.
"$here/check-exports.sh" "$lib"

cmake -S "$here/consumer" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake-build" >/dev/null
libdir=$(dirname "$lib")
PKG_CONFIG_PATH=$libdir/pkgconfig c++ -std=c++17 "$here/consumer/main.cpp" \
  $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs quenfold) -o "$scratch/pc-consumer"

# A consumer that asks for C++14: the target raises it to C++17, and a
# compile at C++14 without CMake stops at the one line that names the
# standard the headers need.
cmake -S "$here/consumer" -B "$scratch/cxx14-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCONSUMER_CXX_STANDARD=14 >/dev/null
cmake --build "$scratch/cxx14-build" >/dev/null
[ "$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --variable=cxx_standard quenfold)" = c++17 ] || {
  echo "quenfold.pc does not name the C++ standard"; exit 1; }
if c++ -std=c++14 -fsyntax-only -I"$prefix/include" "$here/consumer/main.cpp" \
    >"$scratch/cxx14.log" 2>&1; then
  echo "the headers compiled as C++14"; exit 1
fi
errors=$(grep -c ': \(fatal \)\?error:' "$scratch/cxx14.log" || true)
grep -q 'need C++17 or later' "$scratch/cxx14.log" && [ "$errors" -le 2 ] || {
  echo "a C++14 compile does not stop at the standard requirement:"; cat "$scratch/cxx14.log"
  exit 1
}

# The library reads ../../data/i18n/ at load.
. "$here/../support/data_root.sh"
quenfold_data_root "$scratch/root"
cd "$scratch/root/run/work"
LD_LIBRARY_PATH=$libdir "$scratch/cmake-build/consumer"
LD_LIBRARY_PATH=$libdir "$scratch/pc-consumer"
LD_LIBRARY_PATH=$libdir "$scratch/cxx14-build/consumer"
echo "installed package works"
