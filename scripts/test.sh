#!/usr/bin/env bash
# Checks the tree's own rules (scripts/check-tree.py: generated files as
# their generators make them, and the rules of CONTRIBUTING.md that no
# compiler checks), then builds the library and passes every test: a normal
# build, each subsystem built alone with what it needs, one build under
# AddressSanitizer and UBSan, one under ThreadSanitizer (concurrency tests),
# the installed package, the ABI, the Debian packages, the Win32 build under
# Wine (translating with libintl3.dll, serving HTTP with a static
# prometheus-cpp) and its SDK archive. Any failure fails.
#
# scripts/test.sh STAGE... runs only the stages named, in the order below:
# tree, normal, strict-posix, alone, asan, tsan, package, win32, win32-i686,
# fuzz.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=${QUENFOLD_BUILD_ROOT:-$src/build}
# QUENFOLD_JOBS bounds the parallel jobs (default: the cores, at most 8), so
# that the command shares a machine politely.
jobs=${QUENFOLD_JOBS:-$(n=$(nproc); echo $((n > 8 ? 8 : n)))}
"$src/scripts/deps.sh" test

all_stages="tree normal strict-posix alone asan tsan package win32 win32-i686 fuzz"
for s in "$@"; do
  [[ " $all_stages " == *" $s "* ]] || { echo "test.sh: no stage $s ($all_stages)"; exit 2; }
done
wanted="$*"
want() { [ -z "$wanted" ] || [[ " $wanted " == *" $1 "* ]]; }

# Each stage line tells the seconds since the start.
stage() { printf '\n==== %s (at %ds)\n' "$*" "$SECONDS"; }

native() {  # native NAME SANITIZE TARGET [ctest args...]
  local name=$1 san=$2 target=$3; shift 3
  stage "native $name build"
  cmake -S "$src" -B "$out/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DQUENFOLD_SANITIZE="$san" >/dev/null
  cmake --build "$out/$name" -j"$jobs" --target "$target"
  stage "native $name tests"
  (cd "$out/$name" && ctest --output-on-failure -j"$jobs" "$@")
}

# Runs a command that starts Wine programs and stops the Wine server after
# it, also when it fails; its status is the command's. A server that died
# (Wine 8's can abort on an assertion on a busy machine) leaves the
# prefix's Windows processes blocked for ever, beyond -k: they go too.
under_wine() {
  local status=0 pid
  "$@" || status=$?
  wineserver -k 2>/dev/null || true
  for pid in $(pgrep -u "$(id -u)" -f . || true); do
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == */wine* ]] || continue
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
      kill -KILL "$pid" 2>/dev/null
  done
  return "$status"
}

# Seconds, and before any build: every generated file is made again from
# the inputs in the tree and compared with the committed one; the header
# guards, the private members' names and the prefix of the library's lines
# on standard error follow CONTRIBUTING.md.
if want tree; then
stage "tree rules"
python3 "$src/scripts/check-tree.py"
fi

want normal && native normal "" all

# platform/posix/ holds POSIX calls only: it compiles with what POSIX.1-2008
# and its XSI option declare, without the C library's GNU extensions.
if want strict-posix; then
stage "strict POSIX"
cmake -S "$src" -B "$out/normal" >/dev/null
cmake --build "$out/normal" -j"$jobs" --target quenfold_strict_posix
fi

# Every subsystem alone: the library built from it and what it needs (the
# closure cmake/QuenfoldSubsystems.cmake declares), and that subsystem's
# tests. One tree for all of them, so that every object is compiled once.
subsystems=
want alone && subsystems=$(cmake -P "$src/cmake/QuenfoldSubsystems.cmake")
for s in $subsystems; do
  stage "$s alone"
  cmake -S "$src" -B "$out/alone" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DQUENFOLD_SUBSYSTEMS="$s" >/dev/null
  cmake --build "$out/alone" -j"$jobs"
  (cd "$out/alone" && ctest --output-on-failure -j"$jobs")
done
want asan && native asan address all
# Only the concurrency tests run under ThreadSanitizer, so only their
# programs are built.
want tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$src/tests/support/tsan.supp" native tsan thread quenfold_concurrency_tests -L concurrency

# --- Packaging: the ABI against its baseline and the Debian packages.
if want package; then
stage "package build"
cmake -S "$src" -B "$out/package" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -DNDEBUG" -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUENFOLD_BUILD_TESTS=OFF >/dev/null
cmake --build "$out/package" -j"$jobs"
stage "ABI check"
"$src/scripts/abi.sh" check "$out/package"
"$src/scripts/abi.sh" check-win32 "$out/abi-win32"
"$src/tests/abi/break.sh" "$out/abi-break"
stage "Debian packages"
"$src/tests/install/deb.sh" "$out/package" "$out/deb-check"
# --- end of packaging
fi

# The Win32 builds, x86-64 and i686, each with its translation library
# (libintl3.dll with an iconv) and the static prometheus-cpp of the
# statistics' HTTP endpoint (both cached after the first build), its whole
# suite under Wine in a prefix of its own (32-bit for i686), and its SDK
# archive consumed under Wine.
win32_target() {  # win32_target ARCH BUILD_NAME WINEARCH
  local arch=$1 name=$2 winearch=$3 libintl prometheus_prefix
  stage "libintl3.dll and prometheus-cpp for MinGW $arch"
  libintl=$("$src/scripts/libintl.sh" "$arch")
  prometheus_prefix=$("$src/scripts/prometheus-cpp-mingw.sh" "$arch")
  stage "win32 $arch build"
  cmake -S "$src" -B "$out/$name" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prometheus_prefix" \
    -DQUENFOLD_LIBINTL_DLL="$libintl" -DQUENFOLD_REQUIRE_METRICS=ON >/dev/null
  cmake --build "$out/$name" -j"$jobs"
  stage "win32 $arch tests under Wine ($winearch)"
  export WINEPREFIX=$out/wineprefix-$winearch WINEARCH=$winearch WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml="
  rm -rf "$WINEPREFIX"
  # wineboot may return while the new prefix is still being set up (its
  # registry, the environment of its programs); the tests start once that is
  # done and the server has stopped.
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
  # The server and the prefix's system programs start here, on no test's
  # output: started by a test, they would hold its output open, and ctest
  # would wait for them as long as they live. The server stays until -k.
  wineserver -p
  wineboot </dev/null >/dev/null 2>&1 || true
  # A test that fails runs once more: now and then Wine's start.exe fails to
  # start a program at all ("ShellExecuteEx failed: Internal error"), before
  # any of the test's code runs. A test that fails twice fails the stage.
  under_wine ctest --test-dir "$out/$name" --output-on-failure -j"$jobs" --repeat until-pass:2
  # --- Packaging: the Windows SDK archive, consumed under Wine.
  stage "Windows archive $arch"
  under_wine "$src/tests/install/windows-zip.sh" "$out/$name" "$out/zip-check-$arch"
  # --- end of packaging
}
want win32 && win32_target x86_64 win32 win64
want win32-i686 && win32_target i686 win32-i686 win32

if want fuzz && [ -x "$src/fuzz/run.sh" ]; then
  stage "fuzzing"
  "$src/fuzz/run.sh" "$out/fuzz"
fi
stage "all tests passed"
