#!/usr/bin/env bash
# Shows that the ABI check tells an addition from a break, on a copy of the
# tree: an exported function added passes; each break fails with a report
# that names it: a virtual function inserted in the middle of Thread (the
# slot of run() moves) and a data member added to TimingCounter (its
# layout changes: the members after it move). Each break fails the check of
# the i686 layouts as well.
#   break.sh SCRATCH_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(realpath -m "$1")
copy=$scratch/src
rm -rf "$scratch"; mkdir -p "$copy"
tar -C "$src" --exclude=./build --exclude=./build-\* --exclude=./out --exclude=./.git -cf - . |
  tar -C "$copy" -xf -
fail() { echo "$*"; exit 1; }
check() { "$copy/scripts/abi.sh" check "$scratch/build" 2>&1; }

# Compatible: one new exported function.
echo 'QUENFOLD_API int quenfoldAbiProbe();' >>"$copy/include/quenfold/locale.h"
unit=$(grep -rl --include='*.cpp' 'quenfold/locale.h' "$copy/locale" | head -n 1)
echo 'int quenfoldAbiProbe() { return 1; }' >>"$unit"
out=$(check) || fail "an added function fails the check: $out"
grep -q quenfoldAbiProbe <<<"$out" || fail "the added function is not reported: $out"

# Incompatible: header, the line before which a declaration goes, what the
# report must say.
breaks=(
  "thread.h|virtual int run() = 0;|virtual void abiProbe_() {}|vtable offset of method virtual int Thread::run()"
  "statistics.h|std::atomic<bool> perFrame_;|long long abiProbeMember_ = 0;|'std::atomic<bool> perFrame_' offset changed"
)
for b in "${breaks[@]}"; do
  IFS='|' read -r header anchor insert says <<<"$b"
  file=$copy/include/quenfold/$header
  awk -v anchor="$anchor" -v insert="$insert" 'index($0, anchor) && !done {
      match($0, /^ */); print substr($0, 1, RLENGTH) insert; done = 1 } { print }' \
    "$src/include/quenfold/$header" >"$file"
  grep -qF "$insert" "$file" || fail "'$anchor' not found in $header"
  if out=$(check); then fail "the check passes '$insert' in $header: $out"; fi
  grep -qF "$says" <<<"$out" || fail "the report on '$insert' does not say '$says': $out"
  if out=$("$copy/scripts/abi.sh" check-win32 "$scratch/win32" 2>&1); then
    fail "the i686 check passes '$insert' in $header: $out"
  fi
  grep -qF "$says" <<<"$out" || fail "the i686 report on '$insert' does not say '$says': $out"
  cp "$src/include/quenfold/$header" "$file"
done
out=$("$copy/scripts/abi.sh" check-win32 "$scratch/win32" 2>&1) ||
  fail "the i686 check fails the unchanged headers: $out"
echo "the ABI check passes the addition and rejects the breaks"
