#!/usr/bin/env bash
# Proves the Windows SDK archive from the archive alone: builds it with
# CPack from BUILD_DIR (a MinGW build, x86-64 or i686, configured with
# QUENFOLD_LIBINTL_DLL), unpacks it into an empty folder, and builds a
# consumer (a copy of consumer/, as a user's own project) against it:
#  - with the MinGW pkg-config, linking the MinGW runtime statically, run
#    with only the archive's bin folder on the search path;
#  - with the archive's toolchain file, from a PATH without Wine, run under
#    Wine with a German ISO-8859-1 catalogue, translated by the archive's
#    libintl3.dll;
#  - with a plain toolchain file of a user's and with the repository's;
# the last three with the compiler's runtime DLLs on the search path too.
# Every consumer catches an exception thrown inside quenfold.dll.
# WINEPREFIX must be set, to a 32-bit prefix for the i686 archive.
#   windows-zip.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd) scratch=$(realpath -m "$2")
rm -rf "$scratch" "$build/packages"; mkdir -p "$scratch"
fail() { echo "$*"; exit 1; }
(cd "$build" && cpack -G ZIP >/dev/null)
zip=
for z in "$build"/packages/quenfold-*-win32.zip "$build"/packages/quenfold-*-win64.zip; do
  [ -f "$z" ] && zip=$z
done
case $zip in
  *-win64.zip) arch=x86_64 target=win64 ;;
  *-win32.zip) arch=i686 target=win32 ;;
  *) fail "cpack made no quenfold-*-win32.zip or -win64.zip in $build/packages" ;;
esac
triplet=$arch-w64-mingw32

# A Win32 configure that would make an archive without the metrics endpoint
# or without libintl3.dll fails and says what to run, unless asked for one.
configure() {  # configure NAME ARGS...: the configure's output, its status
  local dir=$scratch/configure-$1; shift
  env -u QUENFOLD_LIBINTL_DLL -u CMAKE_PREFIX_PATH cmake -S "$src" -B "$dir" \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-$arch.cmake" -DQUENFOLD_BUILD_TESTS=OFF \
    -DQUENFOLD_BUILD_TOOLS=OFF "$@" 2>&1
}
prometheus=$(sed -n 's/^CMAKE_PREFIX_PATH:[A-Z]*=//p' "$build/CMakeCache.txt")
out=$(configure bare) && fail "a configure without the metrics endpoint passed: $out"
grep -q 'would lack the metrics endpoint' <<<"$out" && grep -q 'scripts/deps.sh' <<<"$out" ||
  fail "a configure without the metrics endpoint does not say so: $out"
out=$(configure nointl -DCMAKE_PREFIX_PATH="$prometheus") &&
  fail "a configure without libintl3.dll passed: $out"
grep -q 'would lack libintl3.dll' <<<"$out" || fail "a configure without libintl3.dll does not say so: $out"
configure asked -DQUENFOLD_INCOMPLETE_ARCHIVE=ON >/dev/null ||
  fail "QUENFOLD_INCOMPLETE_ARCHIVE=ON did not configure"

# The archive alone, in a folder of its own.
mkdir "$scratch/sdk"
unzip -q "$zip" -d "$scratch/sdk"
sdk=$(ls -d "$scratch"/sdk/quenfold-*-$target)
files=(bin/quenfold.dll bin/libintl3.dll lib/libquenfold.dll.a lib/libquenfold.a
       include/quenfold/quenfold.h lib/cmake/Quenfold/QuenfoldConfig.cmake
       lib/pkgconfig/quenfold.pc README-Windows.md mingw-w64-$arch.cmake
       licenses/libintl3/COPYING.LIB licenses/libintl3/SOURCE.txt)
# i686: the DLLs of the shared libgcc that carries exceptions out of
# quenfold.dll.
[ "$arch" = i686 ] && files+=(bin/libgcc_s_dw2-1.dll bin/libwinpthread-1.dll
                              licenses/mingw-w64-runtime/libgcc_s_dw2-1.txt
                              licenses/mingw-w64-runtime/libwinpthread-1.txt)
# The README and every page of docs/, as laid out in the tree.
files+=(README.md)
for page in "$here"/../../docs/*.md; do files+=("docs/$(basename "$page")"); done
for f in "${files[@]}"; do
  [ -f "$sdk/$f" ] || fail "the archive lacks $f"
done
# The licence of every third-party library linked into quenfold.dll
# statically, each naming what it covers: prometheus-cpp with its civetweb,
# and the MinGW runtime's static parts (libstdc++ and libgcc; on x86-64
# winpthread too); and the library's own terms.
[ "$arch" = x86_64 ] && pkgarch=x86-64 || pkgarch=i686
licences=("LICENSE.txt:Quenfold" "licenses/prometheus-cpp.txt:Upstream-Name: prometheus-cpp"
          "licenses/civetweb.txt:Upstream-Name: civetweb"
          "licenses/libintl3/COPYING.LIB:GNU LESSER GENERAL PUBLIC LICENSE"
          "licenses/mingw-w64-runtime/g++-mingw-w64-$pkgarch-posix.txt:GCC RUNTIME LIBRARY EXCEPTION"
          "licenses/mingw-w64-runtime/gcc-mingw-w64-$pkgarch-posix.txt:GCC RUNTIME LIBRARY EXCEPTION")
[ "$arch" = x86_64 ] && licences+=("licenses/mingw-w64-runtime/mingw-w64-x86-64-dev.txt:winpthreads")
for entry in "${licences[@]}"; do
  f=${entry%%:*} names=${entry#*:}
  [ -f "$sdk/$f" ] || fail "the archive lacks the licence $f"
  grep -qi "$names" "$sdk/$f" || fail "$f does not hold the licence it is named for ($names)"
done
# quenfold.dll names the archive's version in its version resource.
version=$(basename "$sdk"); version=${version#quenfold-}; version=${version%-$target}
strings -el "$sdk/bin/quenfold.dll" | grep -A1 -x 'ProductVersion' | grep -qx "$version" ||
  fail "quenfold.dll has no version resource of $version"
notes=$sdk/README-Windows.md
grep -q 'CMAKE_PREFIX_PATH' "$notes" || fail "README-Windows.md lacks the notes"
# The notes name no file of the repository.
if grep -nE 'scripts/|tests/|packaging/|cmake/mingw' "$notes"; then
  fail "README-Windows.md names files that are not in the archive"
fi
# Every DLL of the archive needs nothing but system DLLs and what the
# archive holds.
for dll in "$sdk"/bin/*.dll; do
  for needed in $("$triplet-objdump" -p "$dll" | sed -n 's/^\tDLL Name: //p'); do
    case ${needed,,} in
      kernel32.dll | msvcrt.dll | advapi32.dll | shell32.dll | user32.dll | ws2_32.dll) ;;
      *) [ -f "$sdk/bin/$needed" ] || fail "$(basename "$dll") loads $needed, which the archive lacks" ;;
    esac
  done
done

# The user's project: the consumer's sources, copied.
app=$scratch/app
mkdir -p "$app"
cp "$here/consumer/CMakeLists.txt" "$here/consumer/main.cpp" "$app/"

# A PATH without Wine, to show that the archive's toolchain file needs none.
nowine=$scratch/nowine-bin
mkdir "$nowine"
for f in /usr/bin/*; do
  case $(basename "$f") in wine*) ;; *) ln -s "$f" "$nowine/" ;; esac
done
PATH=$nowine cmake -S "$app" -B "$scratch/sdk-toolchain" \
  -DCMAKE_TOOLCHAIN_FILE="$sdk/mingw-w64-$arch.cmake" -DCMAKE_PREFIX_PATH="$sdk" >/dev/null
PATH=$nowine cmake --build "$scratch/sdk-toolchain" >/dev/null
translating=$scratch/sdk-toolchain/consumer.exe

# Linked statically with pkg-config: -static finds lib/libquenfold.a. On
# i686 libgcc stays shared, so that exceptions cross from quenfold.dll.
static_flags=(-static)
[ "$arch" = i686 ] && static_flags=(-static-libstdc++)
flags=$(PKG_CONFIG_LIBDIR=$sdk/lib/pkgconfig "$triplet-pkg-config" --cflags --libs quenfold)
"$triplet-g++-posix" -std=c++17 "${static_flags[@]}" "$app/main.cpp" $flags \
  -o "$scratch/static-consumer.exe"
for needed in $("$triplet-objdump" -p "$scratch/static-consumer.exe" | sed -n 's/^\tDLL Name: //p'); do
  case ${needed,,} in
    libstdc++-6.dll | libgcc_s_seh-1.dll) fail "the static consumer loads $needed" ;;
  esac
done

# A user's own toolchain file, as plain as they come, and the repository's.
cat >"$scratch/user-toolchain.cmake" <<TC
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER $triplet-gcc-posix)
set(CMAKE_CXX_COMPILER $triplet-g++-posix)
set(CMAKE_FIND_ROOT_PATH /usr/$triplet)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
TC
dynamic=()
for tc in "$scratch/user-toolchain.cmake" "$src/cmake/mingw-w64-$arch.cmake"; do
  b=$scratch/cmake-$(basename "$tc" .cmake)
  cmake -S "$app" -B "$b" -DCMAKE_TOOLCHAIN_FILE="$tc" -DCMAKE_PREFIX_PATH="$sdk" >/dev/null
  cmake --build "$b" >/dev/null
  dynamic+=("$b/consumer.exe")
done
"$triplet-g++-posix" -std=c++17 "$app/main.cpp" $flags -o "$scratch/pc-consumer.exe"
dynamic+=("$scratch/pc-consumer.exe")

# The library reads ..\..\data\i18n\ at load: there a German catalogue in
# ISO-8859-1, which libintl3.dll converts to UTF-8.
. "$here/../support/data_root.sh"
quenfold_data_root "$scratch/root"
printf 'de-DE' >"$scratch/root/data/i18n/language.txt"
mkdir -p "$scratch/root/data/i18n/de_DE/LC_MESSAGES"
printf 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=ISO-8859-1\\n"\n\nmsgid "Hello, world!"\nmsgstr "Gr\374\337 dich, Welt!"\n' \
  >"$scratch/de.latin1.po"
msgfmt -o "$scratch/root/data/i18n/de_DE/LC_MESSAGES/messages.mo" "$scratch/de.latin1.po"
cd "$scratch/root/run/work"
export WINEPATH
# libintl on Windows would take these before the thread locale the library
# sets; as the library loads it, the setting decides all the same.
export LANGUAGE=fr LC_ALL=en_US.UTF-8 LC_MESSAGES=en_US.UTF-8 LANG=en_US.UTF-8
run() {  # run EXE [TRANSLATION]
  local out
  out=$(wine "$1" | tr -d '\r') || fail "$1 failed: $out"
  grep -q '^ticks: ' <<<"$out" && grep -q '^caught: ' <<<"$out" || fail "$1: $out"
  [ -z "${2:-}" ] || grep -qxF "translated: $2" <<<"$out" || fail "$1 did not translate: $out"
}
WINEPATH=$(winepath -w "$sdk/bin")
run "$scratch/static-consumer.exe"
for d in "$(dirname "$("$triplet-g++-posix" -print-file-name=libstdc++-6.dll)")" \
         "$(dirname "$("$triplet-g++-posix" -print-file-name=libwinpthread-1.dll)")"; do
  WINEPATH+=";$(winepath -w "$d")"
done
run "$translating" "$(printf 'Gr\303\274\303\237 dich, Welt!')"
for exe in "${dynamic[@]}"; do run "$exe"; done
# The archive's examples, built with its toolchain file as a user would and
# run in the data root (the registry examples write and delete their keys
# in the Wine prefix's registry).
for source in "$src"/examples/*.cpp; do
  [ -f "$sdk/examples/$(basename "$source")" ] || fail "the archive lacks examples/$(basename "$source")"
done
PATH=$nowine cmake -S "$sdk/examples" -B "$scratch/examples" \
  -DCMAKE_TOOLCHAIN_FILE="$sdk/mingw-w64-$arch.cmake" -DCMAKE_PREFIX_PATH="$sdk" >/dev/null
PATH=$nowine cmake --build "$scratch/examples" -j4 >/dev/null
for source in "$sdk"/examples/*.cpp; do
  exe=$scratch/examples/$(basename "$source" .cpp).exe
  out=$(wine "$exe" 2>&1) || fail "the archive's example $(basename "$source") failed: $out"
done
echo "Windows archive $(basename "$zip") works"
