#!/usr/bin/env bash
# Builds every fuzz target with clang (libFuzzer, ASan, UBSan) and runs each
# for a bounded time on its seed corpus. Any finding fails the run; the
# input that caused it is left in the printed folder.
#   fuzz/run.sh [build-dir] [seconds-per-target]
# QUENFOLD_FUZZ_JOBS caps the build jobs and the targets run at once
# (default: the number of processors).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/tests/support/data_root.sh"
build=${1:-$src/build/fuzz}
secs=${2:-${QUENFOLD_FUZZ_SECONDS:-20}}
jobs=${QUENFOLD_FUZZ_JOBS:-$(nproc)}
ls "$src"/fuzz/*_fuzz.cpp >/dev/null 2>&1 || { echo "no fuzz targets"; exit 0; }
CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUENFOLD_SANITIZE=fuzz -DQUENFOLD_BUILD_FUZZ=ON -DQUENFOLD_BUILD_TESTS=OFF \
  -DQUENFOLD_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j"$jobs"
work=$(mktemp -d)
pids=() names=()
for f in "$src"/fuzz/*_fuzz.cpp; do
  n=$(basename "$f" .cpp)
  seeds=$src/fuzz/corpus/${n%_fuzz}
  # Each target has a folder of its own: the library reads
  # ../../data/i18n/language.txt at load (and the language target rewrites
  # such a file), the registry lives in QUENFOLD_REGISTRY_DIR, and scratch
  # files go to TMPDIR.
  t=$work/$n
  quenfold_data_root "$t"
  mkdir -p "$t/tmp" "$t/corpus" "$t/artifacts" "$seeds"
  (cd "$t/run/work" && TMPDIR=$t/tmp QUENFOLD_REGISTRY_DIR=$t/registry \
     "$build/fuzz/$n" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
     -print_final_stats=0 -artifact_prefix="$t/artifacts/" "$t/corpus" "$seeds" \
     >"$t/log" 2>&1) &
  pids+=($!) names+=("$n")
  # Run at most $jobs targets at once.
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
done
failed=0
for i in "${!pids[@]}"; do
  n=${names[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz $n: clean ($(grep -Eo '^Done [0-9]+ runs' "$work/$n/log" || echo 'no summary'))"
  else
    echo "fuzz $n: FINDING (artifacts in $work/$n/artifacts)"
    tail -n 40 "$work/$n/log"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && rm -rf "$work"
exit "$failed"
