#!/usr/bin/env bash
# Compares what a built library exports with tests/install/exported-symbols.txt.
#   check-exports.sh LIBRARY
# LIBRARY is the shared object (its dynamic symbol table) or the DLL (its
# export table). Prints every symbol that no entry allows and every entry
# that no symbol matches, and fails if there is any.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lib=$1

case $lib in
  *.dll)
    # The export table's name list: "[ordinal] name" lines under its heading.
    symbols=$(x86_64-w64-mingw32-objdump -p "$lib" |
      awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
           on && /^[ \t]*\[ *[0-9]+\]/ { print $NF; next }
           on && !/^[ \t]*$/ { on = 0 }' |
      x86_64-w64-mingw32-c++filt) ;;
  *)
    symbols=$(nm -D --defined-only "$lib" | awk '{ $1 = ""; $2 = ""; sub(/^ +/, ""); print }' | c++filt) ;;
esac
[ -n "$symbols" ] || { echo "no exported symbols found in $lib"; exit 1; }

# First the entries, then the symbols, one per line each.
awk '
  FNR == NR {
    sub(/#.*/, ""); if (NF == 0) next
    entry[++entries] = $1; optional[entries] = ($2 == "?"); next
  }
  {
    symbol = $0; name = $0
    while (sub(/^(vtable|VTT|typeinfo name|typeinfo|guard variable|non-virtual thunk|virtual thunk|covariant return thunk) (for|to) /, "", name)) {}
    gsub(/\[abi:[A-Za-z0-9_]+\]/, "", name)
    # A function template instance demangles with its return type first.
    if (match(name, /^[A-Za-z_][A-Za-z0-9_]* std::/)) name = substr(name, RLENGTH - 4)
    owner = 0
    for (i = 1; i <= entries && !owner; ++i) {
      e = entry[i]; n = length(e); next_char = substr(name, n + 1, 1)
      if (substr(name, 1, n) == e && (next_char == "" || next_char == "(" || substr(name, n + 1, 2) == "::"))
        owner = i
    }
    # A member named with a trailing underscore is a private helper, which
    # belongs inside the library whatever its class.
    if (owner && match(name, /[A-Za-z0-9]_\(/)) {
      print "exported, but a private helper: " symbol; failed = 1
    } else if (owner) used[owner] = 1
    else { print "exported, but not in exported-symbols.txt: " symbol; failed = 1 }
  }
  END {
    for (i = 1; i <= entries; ++i)
      if (!optional[i] && !used[i]) { print "in exported-symbols.txt, but not exported: " entry[i]; failed = 1 }
    exit failed
  }' "$here/exported-symbols.txt" - <<<"$symbols"
