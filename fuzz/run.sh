#!/usr/bin/env bash
# Builds every fuzz target with clang (libFuzzer, ASan, UBSan) and runs each
# for a bounded time on its seed corpus. Any finding fails the run; the
# input that caused it is left in the printed folder.
#   fuzz/run.sh [build-dir] [seconds-per-target]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build/fuzz}
secs=${2:-${QUENFOLD_FUZZ_SECONDS:-20}}
ls "$src"/fuzz/*_fuzz.cpp >/dev/null 2>&1 || { echo "no fuzz targets"; exit 0; }
CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUENFOLD_SANITIZE=fuzz -DQUENFOLD_BUILD_FUZZ=ON -DQUENFOLD_BUILD_TESTS=OFF \
  -DQUENFOLD_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
work=$(mktemp -d)
mkdir -p "$work/data/i18n" "$work/run/work"
: >"$work/data/i18n/language.txt"
export QUENFOLD_REGISTRY_DIR=$work/registry
pids=() names=()
for f in "$src"/fuzz/*_fuzz.cpp; do
  n=$(basename "$f" .cpp)
  seeds=$src/fuzz/corpus/${n%_fuzz}
  mkdir -p "$work/corpus/$n" "$work/artifacts/$n" "$seeds"
  (cd "$work/run/work" && "$build/fuzz/$n" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
     -print_final_stats=0 -artifact_prefix="$work/artifacts/$n/" "$work/corpus/$n" "$seeds" \
     >"$work/$n.log" 2>&1) &
  pids+=($!) names+=("$n")
  # Run at most nproc targets at once.
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do sleep 1; done
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: clean ($(grep -c . "$work/${names[$i]}.log" || true) log lines)"
  else
    echo "fuzz ${names[$i]}: FINDING (artifacts in $work/artifacts/${names[$i]})"
    tail -n 40 "$work/${names[$i]}.log"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && rm -rf "$work"
exit "$failed"
