#!/usr/bin/env bash
# The library's ABI against the baseline abi/libquenfold.abi.
#   scripts/abi.sh check [BUILD_DIR]     builds the library (RelWithDebInfo
#       with full debug information, which abidw reads) in BUILD_DIR
#       (default build/abi) and compares it with the baseline: an
#       incompatible change fails with abidiff's report; a compatible one
#       (an added function or class) passes and is shown.
#   scripts/abi.sh baseline [BUILD_DIR]  builds the same way and writes the
#       baseline anew; commit abi/libquenfold.abi after a deliberate change.
# Only the types of the public headers count: abidiff tells them by the
# source locations the baseline keeps.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
what=${1:?check or baseline}
build=${2:-$src/build/abi}
baseline=$src/abi/libquenfold.abi
headers=$src/include/quenfold

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -DNDEBUG" -DQUENFOLD_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target quenfold -j"$(nproc)" >/dev/null
lib=$build/libquenfold.so

case $what in
  baseline)
    mkdir -p "$(dirname "$baseline")"
    abidw --no-corpus-path --type-id-style hash --headers-dir "$headers" \
      --drop-private-types --out-file "$baseline" "$lib"
    echo "wrote $baseline" ;;
  check)
    status=0
    report=$(abidiff --headers-dir2 "$headers" --drop-private-types \
      "$baseline" "$lib") || status=$?
    # abidiff's status is a bit set: 1 error, 2 usage, 4 change, 8 incompatible.
    # It calls a changed size or layout of an exported class a change, not
    # an incompatible one; for users who embed or derive from the class it
    # breaks all the same, so anything beyond additions fails.
    if (( status & 11 )) || grep -qE 'changes summary: .*\b[1-9][0-9]* (Removed|Changed)' <<<"$report"; then
      echo "$report"
      echo "ABI check failed against $baseline (abidiff status $status): an incompatible change" \
        "needs a SONAME bump; see the README's ABI section" >&2
      exit 1
    fi
    if (( status & 4 )); then echo "$report"; echo "compatible ABI additions"; fi
    echo "ABI compatible with the baseline" ;;
  *) echo "unknown command $what" >&2; exit 2 ;;
esac
