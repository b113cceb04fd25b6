#!/usr/bin/env bash
# The library's ABI against the baseline abi/libquenfold.abi.
#   scripts/abi.sh check [BUILD_DIR]     builds the library (RelWithDebInfo
#       with full debug information, which abidw reads) in BUILD_DIR
#       (default build/abi) and compares it with the baseline: an
#       incompatible change fails with abidiff's report; a compatible one
#       (an added function or class) passes and is shown.
#   scripts/abi.sh baseline [BUILD_DIR]  builds the same way and writes the
#       baseline anew; commit abi/libquenfold.abi after a deliberate change.
# Only the types of the public headers count: abidiff tells them by the
# source locations the baseline keeps.
#
#   scripts/abi.sh check-win32 [WORK_DIR]     the same for the classes of
#   scripts/abi.sh baseline-win32 [WORK_DIR]  the public headers as the i686
#       MinGW compiler lays them out (sizes, members' offsets, virtual
#       slots), against abi/quenfold-win32.abi. abidw reads ELF only, so
#       the headers are compiled for i686 MinGW and the object is converted
#       to an ELF stub for it (win32_layouts below). It cannot read
#       quenfold.dll itself: what the DLL exports is checked against
#       tests/install/exported-symbols.txt by check-exports.sh instead (the
#       test exported_symbols of the Win32 builds), and the functions'
#       signatures are held by their mangled names there.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
what=${1:?check or baseline}
build=${2:-$src/build/abi}
baseline=$src/abi/libquenfold.abi
headers=$src/include/quenfold

# The i686 layouts, as a stub ELF library whose debug information holds the
# classes of the public headers as the i686 MinGW compiler lays them out:
# the headers are compiled with full debug information for every type, the
# classes they define (read from a first dump) each get a pointer variable,
# and the object, converted to ELF with those variables typed as objects,
# makes the stub.
win32_layouts() {  # win32_layouts WORK_DIR -> prints the stub's path
  local work=$1 pass
  rm -rf "$work"; mkdir -p "$work"
  # abidw wants one ELF symbol of its own kind to read a library at all.
  printf '.globl quenfold_layouts\n.type quenfold_layouts,@object\n.size quenfold_layouts,4\n.data\nquenfold_layouts: .long 0\n' \
    >"$work/anchor.s"
  as --32 "$work/anchor.s" -o "$work/anchor.o"
  printf '#include <quenfold/quenfold.h>\n' >"$work/layouts.cpp"
  for pass in types variables; do
    i686-w64-mingw32-g++-posix -std=c++17 -msse2 -mfpmath=sse -g -O0 -I"$src/include" \
      -fno-eliminate-unused-debug-types -femit-class-debug-always \
      -c "$work/layouts.cpp" -o "$work/layouts.obj"
    i686-w64-mingw32-objcopy -O elf32-i386 "$work/layouts.obj" "$work/layouts.o"
    python3 - "$work/layouts.o" <<'PY'
# COFF has no symbol types: the variables become ELF objects, as abidw needs.
import struct, sys
path = sys.argv[1]
elf = bytearray(open(path, "rb").read())
shoff, = struct.unpack_from("<I", elf, 0x20)
shentsize, shnum = struct.unpack_from("<HH", elf, 0x2E)
sections = [struct.unpack_from("<10I", elf, shoff + i * shentsize) for i in range(shnum)]
for _, kind, _, _, offset, size, link, _, _, entsize in sections:
    if kind != 2:  # SHT_SYMTAB
        continue
    strings = sections[link][4]
    for at in range(offset, offset + size, entsize):
        name, = struct.unpack_from("<I", elf, at)
        end = elf.index(b"\0", strings + name)
        if b"quenfold_layout_" in elf[strings + name:end]:
            struct.pack_into("<I", elf, at + 8, 4)            # st_size
            elf[at + 12] = (elf[at + 12] & 0xF0) | 1          # STT_OBJECT
open(path, "wb").write(elf)
PY
    ld -m elf_i386 -shared "$work/layouts.o" "$work/anchor.o" -o "$work/layouts.so"
    [ "$pass" = variables ] && break
    abidw --no-corpus-path --headers-dir "$headers" --drop-private-types --load-all-types \
      --out-file "$work/types.abi" "$work/layouts.so"
    python3 - "$work/types.abi" >>"$work/layouts.cpp" <<'PY'
# One pointer variable per class defined in the public headers.
import sys, xml.etree.ElementTree as ET
names = set()
def walk(element, scope):
    for child in element:
        if child.tag == "namespace-decl":
            walk(child, scope + [child.get("name")])
        elif child.tag in ("class-decl", "union-decl"):
            name = child.get("name") or ""
            if ("/include/quenfold/" in (child.get("filepath") or "") and name
                    and child.get("is-declaration-only") != "yes" and "<" not in name):
                names.add("::".join(scope + [name]))
            walk(child, scope + [name])
        elif child.tag in ("member-type", "abi-instr", "abi-corpus"):
            walk(child, scope)
walk(ET.parse(sys.argv[1]).getroot(), [])
for i, name in enumerate(sorted(names)):
    print(f"{name}* quenfold_layout_{i} = nullptr;")
PY
  done
  echo "$work/layouts.so"
}

case $what in
  baseline-win32 | check-win32)
    build=${2:-$src/build/abi-win32}
    baseline=$src/abi/quenfold-win32.abi
    lib=$(win32_layouts "$build")
    dump_flags=(--type-id-style hash)
    diff_flags=()
    what=${what%-win32} ;;
  *)
    cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -DNDEBUG" -DQUENFOLD_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target quenfold -j"$(nproc)" >/dev/null
    lib=$build/libquenfold.so
    dump_flags=(--type-id-style hash)
    diff_flags=() ;;
esac

case $what in
  baseline)
    mkdir -p "$(dirname "$baseline")"
    abidw --no-corpus-path --headers-dir "$headers" --drop-private-types "${dump_flags[@]}" \
      --out-file "$baseline" "$lib"
    echo "wrote $baseline" ;;
  check)
    status=0
    report=$(abidiff --headers-dir2 "$headers" --drop-private-types "${diff_flags[@]}" \
      "$baseline" "$lib") || status=$?
    # abidiff's status is a bit set: 1 error, 2 usage, 4 change, 8 incompatible.
    # It calls a changed size or layout of an exported class a change, not
    # an incompatible one; for users who embed or derive from the class it
    # breaks all the same, so anything beyond additions fails.
    if (( status & 11 )) ||
       grep -qE 'changes summary: .*\b[1-9][0-9]* (Removed|Changed)' <<<"$report" ||
       grep -qE 'Unreachable types summary: .*\b[1-9][0-9]* (removed|changed)' <<<"$report"; then
      echo "$report"
      echo "ABI check failed against $baseline (abidiff status $status): an incompatible change" \
        "needs a SONAME bump; see CONTRIBUTING.md, The ABI and the SONAME" >&2
      exit 1
    fi
    if (( status & 4 )); then echo "$report"; echo "compatible ABI additions"; fi
    echo "ABI compatible with the baseline" ;;
  *) echo "unknown command $what" >&2; exit 2 ;;
esac
