#!/usr/bin/env bash
# Prepares the demo's folder and runs the demo in it.
#   prepare-and-run.sh BUILD_DIR OUT_DIR
# The library reads ../../data/i18n/ when it is loaded, so the folder is
# complete before the demo starts: OUT_DIR/data/i18n/ holds the settings and
# catalogues, and the demo runs in OUT_DIR/run/work, writing its files there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 out=$2
rm -rf "$out"; mkdir -p "$out/data/i18n" "$out/run/work"
printf 'de-DE' >"$out/data/i18n/language.txt"
[ -f "$here/data/associations.txt" ] && cp "$here/data/associations.txt" "$out/data/i18n/"
for po in "$here"/data/*.po; do
  [ -e "$po" ] || continue
  lang=$(basename "$po" .po)
  mkdir -p "$out/data/i18n/$lang/LC_MESSAGES"
  msgfmt -o "$out/data/i18n/$lang/LC_MESSAGES/messages.mo" "$po"
done
cd "$out/run/work"
exec "$build/tools/quenfold-demo/quenfold-demo" "$@"
