#!/usr/bin/env bash
# Cross-builds GNU libintl for Win32 as libintl3.dll, the module name the
# library loads, from the gettext source that scripts/deps.sh fetched, and
# prints the DLL's path. Only the intl part of gettext-runtime is built;
# the result is cached by source version and target, so later runs build
# nothing.
#   scripts/libintl.sh [x86_64|i686]     (default x86_64)
# Beside the DLL lie COPYING.LIB, its licence, and SOURCE, where its source
# comes from.
#
# The DLL converts catalogues from their charset to the bound codeset with
# the iconv of packaging/libintl/ (over the code pages of Windows), linked
# in statically, so catalogues in any charset Windows has translate.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-x86_64}
case $arch in
  x86_64 | i686) host=$arch-w64-mingw32 ;;
  *) echo "unknown target $arch: x86_64 or i686" >&2; exit 2 ;;
esac
cache=${QUENFOLD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quenfold}
missing="no gettext source in $cache/gettext-source: run scripts/deps.sh test"
dsc=$(ls "$cache"/gettext-source/gettext_*.dsc 2>/dev/null | head -n 1) || true
[ -n "$dsc" ] || { echo "$missing" >&2; exit 1; }
src=$(ls -d "$cache"/gettext-source/gettext-*/gettext-runtime 2>/dev/null | head -n 1) || true
[ -n "$src" ] || { echo "$missing (it holds $(basename "$dsc") but no unpacked tree)" >&2; exit 1; }
command -v "$host-gcc" >/dev/null || { echo "no $host-gcc: run scripts/deps.sh test" >&2; exit 1; }
version=$(basename "$dsc" .dsc); version=${version#gettext_}
# A change of the iconv gives a build of its own.
shim=$root/packaging/libintl
shim_hash=$(cat "$shim/iconv.h" "$shim/iconv.c" | sha256sum | cut -c1-12)
out=$cache/libintl3/$version-$host-iconv-$shim_hash
dll=$out/libintl3.dll
if [ ! -f "$dll" ]; then
  work=$out/build
  rm -rf "$work"; mkdir -p "$work/iconv/include" "$work/iconv/lib"
  (cd "$work"
   cp "$shim/iconv.h" iconv/include/
   "$host-gcc" -O2 -Wall -c "$shim/iconv.c" -o iconv/iconv.o >iconv.log 2>&1 ||
     { cat iconv.log >&2; exit 1; }
   "$host-ar" rcs iconv/lib/libiconv.a iconv/iconv.o
   "$src/configure" -C -q --host="$host" --enable-shared --disable-static \
     --enable-threads=windows --disable-libasprintf --disable-java --disable-csharp --disable-c++ \
     --disable-openmp --disable-relocatable --disable-dependency-tracking --disable-rpath \
     --without-libiconv-prefix --without-libintl-prefix --without-emacs \
     CPPFLAGS="-I$work/iconv/include" LDFLAGS="-static-libgcc -L$work/iconv/lib" \
     >configure.log 2>&1 || { tail -30 configure.log >&2; exit 1; }
   grep -q '^#define HAVE_ICONV 1' config.h ||
     { echo "gettext's configure did not take the iconv in $work/iconv" >&2; exit 1; }
   # libtool links no static archive into a DLL, but takes an object of its
   # own kind: the iconv compiled by libtool goes in where configure found
   # -liconv, in the generated makefile.
   ./libtool --tag=CC --mode=compile "$host-gcc" -O2 -c "$shim/iconv.c" -o iconv/iconv.lo \
     >>iconv.log 2>&1 || { cat iconv.log >&2; exit 1; }
   sed -i "s|-liconv\b|$work/iconv/iconv.lo|g" intl/Makefile
   # The unpacked source has newer timestamps on its inputs than on the
   # generated files; they are current, so the autotools stay unused.
   make -C intl -j"${QUENFOLD_JOBS:-4}" ACLOCAL=: AUTOMAKE=: AUTOCONF=: AUTOHEADER=: MAKEINFO=: \
     >make.log 2>&1 || { tail -30 make.log >&2; exit 1; }
   [ -n "$(ls intl/.libs/libintl-*.dll 2>/dev/null)" ] ||
     { grep -A12 -i 'warning' make.log | tail -30 >&2; echo "libtool made no DLL" >&2; exit 1; })
  built=$(ls "$work"/intl/.libs/libintl-*.dll | head -n 1)
  exports=$("$host-objdump" -p "$built")
  for entry in bindtextdomain textdomain bind_textdomain_codeset gettext; do
    grep -qE "\] _?$entry\$" <<<"$exports" ||
      { echo "$built does not export $entry" >&2; exit 1; }
  done
  # Only system DLLs: the DLL is shipped alone.
  if grep -E 'DLL Name:' <<<"$exports" | grep -viqE 'KERNEL32|msvcrt|ADVAPI32|USER32'; then
    echo "$built needs more than system DLLs:" >&2
    grep -E 'DLL Name:' <<<"$exports" >&2
    exit 1
  fi
  cp "$src/intl/COPYING.LIB" "$out/COPYING.LIB"
  cat >"$out/SOURCE" <<NOTE
libintl3.dll is GNU libintl (GNU LGPL 2.1 or later, see COPYING.LIB) from
gettext-runtime/intl of Debian's source package gettext $version
(apt-get source gettext=$version), cross-built for $host with
--enable-threads=windows. Its character set conversion is a small iconv
over the Windows code page functions (MultiByteToWideChar and
WideCharToMultiByte), linked in statically; it is part of the DLL and
shipped under the same licence.
NOTE
  cp "$built" "$dll.tmp" && mv "$dll.tmp" "$dll"
  rm -rf "$work"
fi
echo "$dll"
