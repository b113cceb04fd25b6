#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# they are missing, and generates the locales the tests use.
#   scripts/deps.sh [build|test|demo]
set -euo pipefail
what=${1:-test}
pkgs=(build-essential cmake pkg-config libsqlite3-dev libssl-dev gettext locales)
case $what in
  test) pkgs+=(googletest libgtest-dev libgmock-dev libbenchmark-dev libicu-dev libgsl-dev prometheus-cpp-dev
               g++-mingw-w64-x86-64 wine wine64 clang libclang-rt-14-dev) ;;
  demo) pkgs+=(gnuplot-nox) ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
# Locales the localisation tests and the demo load.
want=(de_DE ru_RU en_US)
have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z')
for l in "${want[@]}"; do
  low=$(echo "$l.utf8" | tr 'A-Z' 'a-z')
  if ! grep -qx "$low" <<<"$have"; then
    localedef -i "$l" -f UTF-8 "$l.UTF-8" 2>/dev/null || true
  fi
done
