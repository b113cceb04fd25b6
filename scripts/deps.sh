#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# they are missing, and generates the locales the tests use.
#   scripts/deps.sh [build|test|demo]
set -euo pipefail
what=${1:-test}
# lowdown makes the manual page of quenfold-reg from Markdown (a few hundred
# kB installed, where pandoc takes more than 160 MB).
pkgs=(build-essential cmake pkg-config libsqlite3-dev libssl-dev libicu-dev gettext locales
      prometheus-cpp-dev libcivetweb-dev lowdown)
case $what in
  test) pkgs+=(python3 googletest libgtest-dev libgmock-dev libbenchmark-dev libgsl-dev
               g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64 wine32:i386
               clang libclang-rt-14-dev
               prometheus curl nlohmann-json3-dev)
        # Packaging: .deb building and checking, ABI comparison, and the
        # source of GNU libintl for the Win32 translation library.
        pkgs+=(dpkg-dev lintian abigail-tools mingw-w64-tools zip unzip) ;;
  demo) pkgs+=(gnuplot-nox prometheus curl) ;;
esac
# 32-bit Wine (for the i686 build) is a package of the i386 architecture,
# installed beside the 64-bit one.
# (The install below updates the package lists after this.)
case " ${pkgs[*]} " in
  *:i386\ *) dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386 ;;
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
# The cross compilers' posix thread model (std::thread, std::mutex), which
# the toolchain files name; Debian's default alternative is win32.
if [ "$what" = test ]; then
  for triplet in x86_64-w64-mingw32 i686-w64-mingw32; do
    command -v "$triplet-g++-posix" >/dev/null ||
      { echo "$triplet-g++-posix is missing" >&2; exit 1; }
  done
fi
# Locales the localisation tests and the demo load. Each is listed in
# /etc/locale.gen (uncommented, or added), so that a later locale-gen or an
# upgrade of the C library, which rebuilds the locale archive from that list
# alone, keeps it. A missing one is added to the archive with localedef,
# which leaves the other locales in place (locale-gen would rebuild the whole
# archive under programs that are using it).
want=(de_DE ru_RU en_US)
gen=/etc/locale.gen
for l in "${want[@]}"; do
  entry="$l.UTF-8 UTF-8"
  if [ -f "$gen" ] && grep -qx "$entry" "$gen"; then
    continue
  elif [ -f "$gen" ] && grep -qx "# *$entry" "$gen"; then
    sed -i "s/^# *$entry\$/$entry/" "$gen"
  else
    echo "$entry" >>"$gen"
  fi
done
have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z')
for l in "${want[@]}"; do
  low=$(echo "$l.utf8" | tr 'A-Z' 'a-z')
  if ! grep -qx "$low" <<<"$have"; then
    localedef -i "$l" -f UTF-8 "$l.UTF-8" 2>/dev/null || true
  fi
done

# Packaging: Debian sources the test command cross-builds for Win32, each
# fetched once into a cache outside the tree; nothing fetched is committed.
# gettext gives libintl3.dll for the Win32 translation tests; prometheus-cpp
# and civetweb (which Debian's prometheus-cpp source leaves out) give the
# Win32 HTTP endpoint of the statistics.
if [ "$what" = test ]; then
  cache=${QUENFOLD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quenfold}
  for source in gettext:gettext-runtime prometheus-cpp:pull civetweb:src/civetweb.c; do
    name=${source%%:*} marker=${source#*:}
    dir=$cache/$name-source
    ls "$dir"/"$name"-*/"$marker" >/dev/null 2>&1 && continue
    list=/etc/apt/sources.list.d/quenfold-deb-src.sources
    if ! apt-get source --print-uris "$name" >/dev/null 2>&1; then
      cat >"$list" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
      apt-get update -qq
    fi
    mkdir -p "$dir"
    (cd "$dir" && apt-get source -qq "$name" >/dev/null)
  done
fi
