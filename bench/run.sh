#!/usr/bin/env bash
# Builds and runs the benchmark binary, then prints for each case our time,
# each peer's time and the ratio ours/peer (below 1 means we are faster).
#   bench/run.sh [build-dir] [extra benchmark flags...]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build/bench}; shift || true
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUENFOLD_BUILD_BENCH=ON \
  -DQUENFOLD_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target quenfold_bench -j"$(nproc)" >/dev/null
# The library reads ../../data/i18n/ at load: run from a prepared folder.
work=$(mktemp -d)
. "$src/tests/support/data_root.sh"
quenfold_data_root "$work"
# The German catalogue of the translated gettext cases, made from the
# language tests' messages as the tests make theirs.
mkdir -p "$work/data/i18n/de_DE/LC_MESSAGES"
msgfmt -o "$work/data/i18n/de_DE/LC_MESSAGES/messages.mo" "$src/tests/locale_language/de.po"
csv=$work/results.csv
# Three repetitions of each case; the ratios compare medians, which a busy
# machine disturbs far less than single runs.
(cd "$work/run/work" && "$build/bench/quenfold_bench" --benchmark_format=csv --benchmark_repetitions=3 \
   --benchmark_report_aggregates_only=true "$@" >"$csv" 2>/dev/null)
awk -F, '
  /^name,/ { next }
  NF >= 5 {
    name = $1; gsub(/"/, "", name)
    t = $3 + 0; unit = $5; gsub(/"/, "", unit)
    if (unit == "us") t *= 1e3; else if (unit == "ms") t *= 1e6; else if (unit == "s") t *= 1e9
    if (name ~ /_(mean|stddev|cv)$/) next
    sub(/_median$/, "", name)
    extra = ""
    while (match(name, /\/(threads|real_time|manual_time|iterations|repeats|min_time)[^\/]*$/)) {
      extra = substr(name, RSTART) extra; name = substr(name, 1, RSTART - 1)
    }
    n = split(name, p, "/"); who = p[n]
    c = substr(name, 1, length(name) - length(who) - 1) extra
    if (!(c in seen)) { seen[c] = 1; order[++k] = c }
    if (who == "quenfold") ours[c] = t; else { peers[c] = peers[c] " " who; pt[c, who] = t }
  }
  END {
    printf "%-48s %-22s %14s %14s %8s\n", "case", "peer", "ours (ns)", "peer (ns)", "ratio"
    for (i = 1; i <= k; i++) {
      c = order[i]; m = split(peers[c], q, " ")
      if (m == 0) printf "%-48s %-22s %14.1f %14s %8s\n", c, "-", ours[c], "-", "-"
      for (j = 1; j <= m; j++)
        printf "%-48s %-22s %14.1f %14.1f %8.2f\n", c, q[j], ours[c], pt[c, q[j]], (pt[c, q[j]] > 0 ? ours[c] / pt[c, q[j]] : 0)
    }
  }' "$csv"
rm -rf "$work"
