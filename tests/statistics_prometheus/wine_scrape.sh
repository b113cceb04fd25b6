#!/usr/bin/env bash
# Scrapes the Win32 endpoint under Wine with a real Prometheus server (on
# Linux, beside Wine), on loopback: wine_serve.exe serves known values,
# promtool checks the body, the server's query API must answer them.
# Stops everything it started, also when it fails.
#   wine_scrape.sh WINE PROGRAM
set -euo pipefail
wine=$1 program=$2
rm -rf port.txt port.tmp stop prometheus
pids=()
cleanup() {
  touch stop
  for pid in "${pids[@]}"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
fail() { echo "$*"; [ -f prometheus/log.txt ] && tail -20 prometheus/log.txt; exit 1; }

"$wine" "$program" >serve.log 2>&1 & pids+=($!)
for _ in $(seq 600); do [ -f port.txt ] && break; sleep 0.1; done
[ -f port.txt ] || fail "no port from $program: $(cat serve.log)"
target=127.0.0.1:$(tr -d '\r\n' <port.txt)

curl -s --max-time 5 "http://$target/metrics" >body.prom || fail "no body from $target"
promtool check metrics <body.prom || fail "promtool rejects the body"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p prometheus/data
cat >prometheus/prometheus.yml <<YML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: quenfold
    static_configs:
      - targets: ['$target']
YML
prometheus --config.file=prometheus/prometheus.yml --storage.tsdb.path=prometheus/data \
  --web.listen-address=127.0.0.1:"$port" >prometheus/log.txt 2>&1 & pids+=($!)

query() {  # the value of an instant query, empty while it has none
  curl -s --max-time 5 -G --data-urlencode "query=$1" "http://127.0.0.1:$port/api/v1/query" |
    jq -r 'if .status == "success" and (.data.result | length) == 1
           then .data.result[0].value[1] else empty end' 2>/dev/null || true
}
# The first scrape comes about 5.5 s after the start.
for _ in $(seq 160); do
  [ "$(query 'quenfold_events_total{counter="wine events"}')" = 5 ] && break
  sleep 0.25
done
while read -r line; do
  expr=${line% *} value=${line##* }
  got=$(query "$expr")
  awk -v got="$got" -v want="$value" 'BEGIN { exit !(got != "" && (got - want)^2 < 1e-18) }' ||
    fail "$expr: '$got', not $value"
done <<'EXPECTED'
quenfold_events_total{counter="wine events"} 5
quenfold_timing_seconds_total{counter="wine work"} 0.01
quenfold_timing_intervals_total{counter="wine work"} 2
quenfold_statistics_frames_total 2
EXPECTED
echo "Prometheus scraped the Win32 endpoint on $target"
