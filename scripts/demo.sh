#!/usr/bin/env bash
# Builds the library and its demo, prepares the demo's working folder and
# runs it. Everything the demo writes lands in out/demo/ (override with
# QUENFOLD_DEMO_DIR); the build goes to build/demo/ (under
# QUENFOLD_BUILD_ROOT where that is set).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${QUENFOLD_BUILD_ROOT:-$src/build}/demo
"$src/scripts/deps.sh" demo
echo "building the library and quenfold-demo (Release) in $build"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUENFOLD_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target quenfold-demo >/dev/null
exec "$src/tools/quenfold-demo/prepare-and-run.sh" "$build" "${QUENFOLD_DEMO_DIR:-$src/out/demo}"
