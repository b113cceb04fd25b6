#!/usr/bin/env bash
# Proves the Debian packages: builds them with CPack from BUILD_DIR (a native
# build configured with -DCMAKE_INSTALL_PREFIX=/usr), checks them with
# lintian, unpacks them into a temporary root without touching the machine,
# and builds and runs a consumer against the unpacked development package,
# once with CMake and once with pkg-config, and the examples that the
# development package ships with its documentation.
#   deb.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd) scratch=$(realpath -m "$2")
rm -rf "$scratch" "$build/packages"; mkdir -p "$scratch"
(cd "$build" && cpack -G DEB >/dev/null)
mapfile -t debs < <(ls "$build"/packages/*.deb)
fail() { echo "$*"; exit 1; }

name() { dpkg-deb -f "$1" Package; }
declare -A deb
for d in "${debs[@]}"; do deb[$(name "$d")]=$d; done
soname=$(objdump -p "$build"/libquenfold.so | awk '/SONAME/ {print $2}')
runtime=${soname%%.so.*}${soname##*.so.}   # libquenfold.so.0 -> libquenfold0
for p in "$runtime" libquenfold-dev quenfold-tools; do
  [ -n "${deb[$p]:-}" ] || fail "no package $p among: ${!deb[*]}"
done

# Dependencies come from the binaries; the development files pin the runtime.
depends=$(dpkg-deb -f "${deb[$runtime]}" Depends)
for lib in libc6 libsqlite3 libssl3; do
  grep -q "$lib" <<<"$depends" || fail "$runtime does not depend on $lib: $depends"
done
dpkg-deb -f "${deb[libquenfold-dev]}" Depends | grep -q "^$runtime (= " ||
  fail "libquenfold-dev does not pin $runtime"
grep -q libsqlite3 <<<"$(dpkg-deb -f "${deb[quenfold-tools]}" Depends)" ||
  fail "quenfold-tools does not depend on libsqlite3"

# Debian's layout: the library in the multiarch folder, the runtime package
# holding only the versioned files, the development package the link.
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
want() { grep -qx "$2" <<<"$(contents "${deb[$1]}")" || fail "$1 lacks $2"; }
want "$runtime" "/usr/lib/$arch/$soname"
want "$runtime" "/usr/share/doc/$runtime/copyright"
want libquenfold-dev "/usr/lib/$arch/libquenfold.so"
want libquenfold-dev "/usr/include/quenfold/quenfold.h"
want libquenfold-dev "/usr/lib/$arch/cmake/Quenfold/QuenfoldConfig.cmake"
want libquenfold-dev "/usr/lib/$arch/pkgconfig/quenfold.pc"
want quenfold-tools /usr/bin/quenfold-reg
want quenfold-tools /usr/share/man/man1/quenfold-reg.1.gz
# The documentation, as laid out in the tree: the README and every page of
# docs/, beside the examples.
want libquenfold-dev /usr/share/doc/libquenfold-dev/README.md
for page in "$here"/../../docs/*.md; do
  want libquenfold-dev "/usr/share/doc/libquenfold-dev/docs/$(basename "$page")"
done
if contents "${deb[$runtime]}" | grep -q -e '/include/' -e 'libquenfold\.so$'; then
  fail "$runtime holds development files"
fi

# lintian: no errors (warnings and notes are shown, not fatal), and every
# program with its manual page.
lintian --fail-on error "${debs[@]}" | tee "$scratch/lintian.txt"
if grep -q 'no-manual-page' "$scratch/lintian.txt"; then fail "a program lacks its manual page"; fi

root=$scratch/root
for d in "${debs[@]}"; do dpkg-deb -x "$d" "$root"; done
# Every package's copyright file states the library's terms, from LICENSE.
for p in "${!deb[@]}"; do
  grep -qF "$(sed -n 4p "$here/../../LICENSE")" "$root/usr/share/doc/$p/copyright" ||
    fail "$p's copyright file does not state the terms of LICENSE"
done
libdir=$root/usr/lib/$arch

cmake -S "$here/consumer" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$scratch/cmake-build" >/dev/null
grep -q "$root/usr/lib/$arch/libquenfold.so" "$scratch/cmake-build/CMakeCache.txt" \
  "$scratch/cmake-build"/CMakeFiles/consumer.dir/link.txt ||
  fail "the CMake consumer did not link the unpacked library"
flags=$(PKG_CONFIG_LIBDIR=$libdir/pkgconfig pkg-config --cflags --libs quenfold)
c++ -std=c++17 "$here/consumer/main.cpp" $flags -o "$scratch/pc-consumer"

# The library reads ../../data/i18n/ at load.
. "$here/../support/data_root.sh"
quenfold_data_root "$scratch/root"
(cd "$scratch/root/run/work"
 LD_LIBRARY_PATH=$libdir "$scratch/cmake-build/consumer"
 LD_LIBRARY_PATH=$libdir "$scratch/pc-consumer")
# The examples, shipped in the development package (all of examples/),
# build against the unpacked package and run.
examples=$root/usr/share/doc/libquenfold-dev/examples
for source in "$here"/../../examples/*.cpp; do
  [ -f "$examples/$(basename "$source")" ] || fail "libquenfold-dev lacks $(basename "$source")"
done
cmake -S "$examples" -B "$scratch/examples-build" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$scratch/examples-build" -j4 >/dev/null
for source in "$examples"/*.cpp; do
  program=$scratch/examples-build/$(basename "$source" .cpp)
  (cd "$scratch/root/run/work" &&
   QUENFOLD_REGISTRY_DIR=$scratch/registry LD_LIBRARY_PATH=$libdir "$program" >/dev/null) ||
    fail "the shipped example $(basename "$source") failed"
done

QUENFOLD_REGISTRY_DIR=$scratch/registry "$root/usr/bin/quenfold-reg" add 'HKCU\SOFTWARE\Quenfold\Deb' /v x /d y /f >/dev/null
QUENFOLD_REGISTRY_DIR=$scratch/registry "$root/usr/bin/quenfold-reg" query 'HKCU\SOFTWARE\Quenfold\Deb' | grep -q 'x.*REG_SZ.*y' ||
  fail "quenfold-reg from the package does not work"
echo "Debian packages work: ${!deb[*]}"
