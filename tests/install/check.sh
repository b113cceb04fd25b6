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

# The library reads ../../data/i18n/ at load.
. "$here/../support/data_root.sh"
quenfold_data_root "$scratch/root"
cd "$scratch/root/run/work"
LD_LIBRARY_PATH=$libdir "$scratch/cmake-build/consumer"
LD_LIBRARY_PATH=$libdir "$scratch/pc-consumer"
echo "installed package works"
