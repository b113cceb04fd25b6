#!/usr/bin/env bash
# Proves the Windows SDK archive: builds it with CPack from BUILD_DIR (a
# MinGW build, x86-64 or i686), unpacks it into a temporary folder,
# cross-builds a consumer against it with find_package through
# CMAKE_PREFIX_PATH (with the project's toolchain file and with a plain one
# of a user's) and with the MinGW pkg-config, and runs them under Wine. The
# consumer catches an exception thrown inside quenfold.dll. WINEPREFIX must
# be set, to a 32-bit prefix for the i686 archive.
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
unzip -q "$zip" -d "$scratch"
sdk=$(ls -d "$scratch"/quenfold-*-$target)
files=(bin/quenfold.dll lib/libquenfold.dll.a include/quenfold/quenfold.h
       lib/cmake/Quenfold/QuenfoldConfig.cmake lib/pkgconfig/quenfold.pc README-Windows.md)
# i686: the DLLs of the shared libgcc that carries exceptions out of
# quenfold.dll.
[ "$arch" = i686 ] && files+=(bin/libgcc_s_dw2-1.dll bin/libwinpthread-1.dll)
for f in "${files[@]}"; do
  [ -f "$sdk/$f" ] || fail "the archive lacks $f"
done
grep -q 'CMAKE_PREFIX_PATH' "$sdk/README-Windows.md" || fail "README-Windows.md lacks the notes"
# quenfold.dll needs nothing but system DLLs and what the archive holds.
for dll in $("$triplet-objdump" -p "$sdk/bin/quenfold.dll" | sed -n 's/^\tDLL Name: //p'); do
  case ${dll,,} in
    kernel32.dll | msvcrt.dll | advapi32.dll | shell32.dll | user32.dll | ws2_32.dll) ;;
    *) [ -f "$sdk/bin/$dll" ] || fail "quenfold.dll loads $dll, which the archive lacks" ;;
  esac
done

# A user's own toolchain file, as plain as they come.
cat >"$scratch/user-toolchain.cmake" <<TC
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER $triplet-gcc-posix)
set(CMAKE_CXX_COMPILER $triplet-g++-posix)
set(CMAKE_FIND_ROOT_PATH /usr/$triplet)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
TC
exes=()
for tc in "$src/cmake/mingw-w64-$arch.cmake" "$scratch/user-toolchain.cmake"; do
  b=$scratch/cmake-$(basename "$tc" .cmake)
  cmake -S "$here/consumer" -B "$b" -DCMAKE_TOOLCHAIN_FILE="$tc" -DCMAKE_PREFIX_PATH="$sdk" \
    >/dev/null
  cmake --build "$b" >/dev/null
  exes+=("$b/consumer.exe")
done
flags=$(PKG_CONFIG_LIBDIR=$sdk/lib/pkgconfig "$triplet-pkg-config" --cflags --libs quenfold)
"$triplet-g++-posix" -std=c++17 "$here/consumer/main.cpp" $flags -o "$scratch/pc-consumer.exe"
exes+=("$scratch/pc-consumer.exe")

# The library reads ..\..\data\i18n\ at load; quenfold.dll comes from the
# archive's bin folder through the search path, the consumers' MinGW
# runtime DLLs from the compiler's folders.
. "$here/../support/data_root.sh"
quenfold_data_root "$scratch/root"
cd "$scratch/root/run/work"
export WINEPATH
WINEPATH=
for d in "$sdk/bin" "$(dirname "$("$triplet-g++-posix" -print-file-name=libstdc++-6.dll)")" \
         "$(dirname "$("$triplet-g++-posix" -print-file-name=libwinpthread-1.dll)")"; do
  WINEPATH+="$(winepath -w "$d");"
done
for exe in "${exes[@]}"; do
  out=$(wine "$exe" | tr -d '\r')
  grep -q '^ticks: ' <<<"$out" && grep -q '^caught: ' <<<"$out" || fail "$exe: $out"
done
echo "Windows archive $(basename "$zip") works"
