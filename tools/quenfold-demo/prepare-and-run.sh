#!/usr/bin/env bash
# Prepares the demo's folder and runs the demo in it.
#   prepare-and-run.sh BUILD_DIR OUT_DIR [demo arguments...]
# The library reads ../../data/i18n/ when it is loaded, so the folder is
# complete before the demo starts: OUT_DIR/data/i18n/ holds the language
# setting, the association table and the compiled catalogues, and the demo
# runs in OUT_DIR/run/work, writing its files there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
out=$2
shift 2
rm -rf "$out"
mkdir -p "$out/data/i18n" "$out/run/work"
out=$(cd "$out" && pwd)
printf 'de-DE' >"$out/data/i18n/language.txt"
cp "$here/data/associations.txt" "$out/data/i18n/"
for po in "$here"/data/*.po; do
  lang=$(basename "$po" .po)
  mkdir -p "$out/data/i18n/$lang/LC_MESSAGES"
  msgfmt -o "$out/data/i18n/$lang/LC_MESSAGES/messages.mo" "$po"
done
# The sample text is Russian and German: Cyrillic code pages show both
# (the German letters by their best fit). A setting of the caller's wins.
export QUENFOLD_ANSI_CODEPAGE=${QUENFOLD_ANSI_CODEPAGE:-1251}
export QUENFOLD_OEM_CODEPAGE=${QUENFOLD_OEM_CODEPAGE:-866}
# gettext prefers LANGUAGE to the locale the library sets; the demo shows
# the language of language.txt.
unset LANGUAGE
cd "$out/run/work"
exec "$build/tools/quenfold-demo/quenfold-demo" "$@"
