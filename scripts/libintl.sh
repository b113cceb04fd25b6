#!/usr/bin/env bash
# Cross-builds GNU libintl for Win32 as libintl3.dll, the module name the
# library loads, from the gettext source that scripts/deps.sh fetched, and
# prints the DLL's path. Only the intl part of gettext-runtime is built;
# the result is cached by source version, so later runs build nothing.
#   scripts/libintl.sh
# Without iconv for MinGW the DLL converts no character sets: catalogues
# must be in the codeset that is bound (UTF-8).
set -euo pipefail
cache=${QUENFOLD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quenfold}
dsc=$(ls "$cache"/gettext-source/gettext_*.dsc 2>/dev/null | head -n 1)
[ -n "$dsc" ] || { echo "no gettext source in $cache/gettext-source: run scripts/deps.sh test" >&2; exit 1; }
version=$(basename "$dsc" .dsc); version=${version#gettext_}
dll=$cache/libintl3/$version/libintl3.dll
if [ ! -f "$dll" ]; then
  src=$(ls -d "$cache"/gettext-source/gettext-*/gettext-runtime | head -n 1)
  work=$cache/libintl3/$version/build
  rm -rf "$work"; mkdir -p "$work"
  (cd "$work"
   "$src/configure" -C -q --host=x86_64-w64-mingw32 --enable-shared --disable-static \
     --enable-threads=windows --disable-libasprintf --disable-java --disable-csharp --disable-c++ \
     --disable-openmp --disable-relocatable --disable-dependency-tracking --disable-rpath \
     --without-libiconv-prefix --without-libintl-prefix --without-emacs \
     LDFLAGS=-static-libgcc >configure.log 2>&1 || { tail -30 configure.log >&2; exit 1; }
   # The unpacked source has newer timestamps on its inputs than on the
   # generated files; they are current, so the autotools stay unused.
   make -C intl -j"$(nproc)" ACLOCAL=: AUTOMAKE=: AUTOCONF=: AUTOHEADER=: MAKEINFO=: \
     >make.log 2>&1 || { tail -30 make.log >&2; exit 1; })
  built=$(ls "$work"/intl/.libs/libintl-*.dll | head -n 1)
  exports=$(x86_64-w64-mingw32-objdump -p "$built")
  for entry in bindtextdomain textdomain bind_textdomain_codeset gettext; do
    grep -qE "\] $entry\$" <<<"$exports" ||
      { echo "$built does not export $entry" >&2; exit 1; }
  done
  cp "$built" "$dll.tmp" && mv "$dll.tmp" "$dll"
  rm -rf "$work"
fi
echo "$dll"
