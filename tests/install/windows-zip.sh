#!/usr/bin/env bash
# Proves the Windows SDK archive: builds it with CPack from BUILD_DIR (the
# MinGW build), unpacks it into a temporary folder, cross-builds a consumer
# against it with find_package through CMAKE_PREFIX_PATH (with the
# project's toolchain file and with a plain one of a user's) and with the
# MinGW pkg-config, and runs them under Wine. WINEPREFIX must be set.
#   windows-zip.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd) scratch=$(realpath -m "$2")
rm -rf "$scratch" "$build/packages"; mkdir -p "$scratch"
fail() { echo "$*"; exit 1; }
(cd "$build" && cpack -G ZIP >/dev/null)
zip=$(ls "$build"/packages/quenfold-*-win64.zip)
unzip -q "$zip" -d "$scratch"
sdk=$(ls -d "$scratch"/quenfold-*-win64)
for f in bin/quenfold.dll lib/libquenfold.dll.a include/quenfold/quenfold.h \
         lib/cmake/Quenfold/QuenfoldConfig.cmake lib/pkgconfig/quenfold.pc README-Windows.md; do
  [ -f "$sdk/$f" ] || fail "the archive lacks $f"
done
grep -q 'CMAKE_PREFIX_PATH' "$sdk/README-Windows.md" || fail "README-Windows.md lacks the notes"

# A user's own toolchain file, as plain as they come.
cat >"$scratch/user-toolchain.cmake" <<'TC'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
TC
exes=()
for tc in "$src/cmake/mingw-w64-x86_64.cmake" "$scratch/user-toolchain.cmake"; do
  b=$scratch/cmake-$(basename "$tc" .cmake)
  cmake -S "$here/consumer" -B "$b" -DCMAKE_TOOLCHAIN_FILE="$tc" -DCMAKE_PREFIX_PATH="$sdk" \
    >/dev/null
  cmake --build "$b" >/dev/null
  exes+=("$b/consumer.exe")
done
flags=$(PKG_CONFIG_LIBDIR=$sdk/lib/pkgconfig x86_64-w64-mingw32-pkg-config --cflags --libs quenfold)
x86_64-w64-mingw32-g++-posix -std=c++17 "$here/consumer/main.cpp" $flags -o "$scratch/pc-consumer.exe"
exes+=("$scratch/pc-consumer.exe")

# The library reads ..\..\data\i18n\ at load; quenfold.dll comes from the
# archive's bin folder through the search path, the consumers' MinGW
# runtime DLLs from the compiler's folders.
. "$here/../support/data_root.sh"
quenfold_data_root "$scratch/root"
cd "$scratch/root/run/work"
export WINEPATH
WINEPATH=
for d in "$sdk/bin" "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")" \
         "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")"; do
  WINEPATH+="$(winepath -w "$d");"
done
for exe in "${exes[@]}"; do
  out=$(wine "$exe" | tr -d '\r')
  grep -q '^ticks: ' <<<"$out" || fail "$exe: $out"
done
echo "Windows archive works"
