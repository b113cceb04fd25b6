#!/usr/bin/env python3
"""Generates the code page tables of the POSIX layer (platform/posix/codepages/).

    tools/codepage-tables/generate.py [DATA_DIR [OUT_DIR]]

DATA_DIR (default data/ beside this script) holds what the Win32 API returns
for each code page, as written by dump.cpp beside this script (run on Windows
or under Wine):

  cpNNN.txt   "# ..." header lines, then the section of MultiByteToWideChar
              (one line per byte or lead/trail pair: bytes in hex, then the
              UTF-16 unit), then the section of WideCharToMultiByte (one line
              per BMP code point that does not become '?': the code point,
              then its bytes, best fit included).
  ansi-oem-LOCALE.txt
              "# ACP a OEMCP o", then CharToOemA and OemToCharA for every byte
              01-FF. Not turned into tables: the library maps between ANSI and
              OEM through UTF-16, as Windows does, and this script checks that
              this gives exactly these files.

OUT_DIR (default platform/posix/codepages) receives cpNNN.inc per code page and
all.inc, which includes them and lists them; a table there whose page has no
dump in DATA_DIR stops the script, so that data missing a page never drops
its table. Nothing in the build runs this; scripts/check-tree.py runs it into
a temporary folder and compares the result with the tables in the tree.
"""

import os
import re
import sys

# What an undefined lead/trail pair or a lead byte without a trail byte
# gives: the code page's Unicode default character (observed: U+30FB for 932,
# '?' for the others). The files leave these pairs out.
DEFAULT_UNIT = {932: 0x30FB}


def read_page(path):
    to_uni = {}
    from_uni = {}
    section = 0
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            if line.startswith("#"):
                if "MultiByteToWideChar" in line:
                    section = 1
                elif "WideCharToMultiByte" in line:
                    section = 2
                continue
            fields = line.split()
            if section == 1:
                units = [int(u, 16) for u in fields[1:]]
                if len(units) != 1:
                    sys.exit(f"{path}: {line}: one UTF-16 unit expected")
                to_uni[int(fields[0], 16)] = units[0]
            elif section == 2:
                data = "".join(fields[1:])
                from_uni[int(fields[0], 16)] = int(data, 16)
                if len(data) not in (2, 4):
                    sys.exit(f"{path}: {line}: one or two bytes expected")
            else:
                sys.exit(f"{path}: data before a section header")
    return to_uni, from_uni


def c_array(ctype, name, values, per_line=16):
    lines = [f"constexpr {ctype} {name}[{len(values)}] = {{"]
    for i in range(0, len(values), per_line):
        lines.append("    " + ",".join(str(v) for v in values[i:i + per_line]) + ",")
    lines.append("};")
    return "\n".join(lines)


class Page:
    def __init__(self, number, to_uni, from_uni):
        self.number = number
        self.double = any(k > 0xFF for k in to_uni)
        self.single = [0] * 256
        self.lead_row = [0] * 256
        self.pairs = []
        rows = {}
        for b in range(1, 256):
            if b in to_uni:
                self.single[b] = to_uni[b]
            elif self.double:
                rows[b] = [0] * 256
            else:
                sys.exit(f"cp{number}: byte {b:02X} missing")
        if self.double:
            for k, u in to_uni.items():
                if k > 0xFF:
                    lead, trail = k >> 8, k & 0xFF
                    if lead not in rows:
                        sys.exit(f"cp{number}: pair {k:04X} has a single-byte lead")
                    rows[lead][trail] = u
            for n, lead in enumerate(sorted(rows), start=1):
                self.lead_row[lead] = n
                self.pairs.extend(rows[lead])
            self.default_unit = DEFAULT_UNIT.get(number, 0x3F)
        else:
            self.default_unit = 0x3F
        # Two-stage table of UTF-16 units; block 0 is the all-'?' block.
        full = [0x3F] * 65536
        full[0] = 0
        for cp, v in from_uni.items():
            full[cp] = v
        blocks = [[0x3F] * 256]
        index = {tuple(blocks[0]): 0}
        self.block_of = []
        for hi in range(256):
            block = tuple(full[hi << 8:(hi + 1) << 8])
            if block not in index:
                index[block] = len(blocks)
                blocks.append(list(block))
            self.block_of.append(index[block])
        self.blocks = [v for b in blocks for v in b]

    def decode(self, data):
        out = []
        i = 0
        while i < len(data):
            b = data[i]
            row = self.lead_row[b]
            if row == 0:
                out.append(self.single[b])
                i += 1
            elif i + 1 < len(data):
                u = self.pairs[(row - 1) * 256 + data[i + 1]]
                out.append(u if u else self.default_unit)
                i += 2
            else:
                out.append(self.default_unit)
                i += 1
        return out

    def encode_unit(self, u):
        return self.blocks[(self.block_of[u >> 8] << 8) | (u & 0xFF)]

    def write(self, out_dir):
        name = f"cp{self.number}"
        parts = [
            f"// Code page {self.number} as the Win32 API converts it (flags 0, best fit",
            "// included). Generated by tools/codepage-tables/generate.py: do not edit.",
            f"namespace {name} {{",
            c_array("std::uint16_t", "single", self.single),
        ]
        if self.double:
            parts.append(c_array("std::uint8_t", "leadRow", self.lead_row, 32))
            parts.append(c_array("std::uint16_t", "pairs", self.pairs))
        parts.append(c_array("std::uint16_t", "blockOf", self.block_of))
        parts.append(c_array("std::uint16_t", "blocks", self.blocks))
        lead = "leadRow" if self.double else "kNoLeadBytes"
        pairs = "pairs" if self.double else "nullptr"
        parts.append(f"constexpr CodePageTable table{{{self.number}, single, {lead}, {pairs}, "
                     f"{self.default_unit}, blockOf, blocks}};")
        parts.append(f"}}  // namespace {name}")
        with open(os.path.join(out_dir, name + ".inc"), "w", newline="\n") as f:
            f.write("\n".join(parts) + "\n")


def check_ansi_oem(path, pages):
    with open(path, encoding="ascii") as f:
        lines = [l.strip() for l in f if l.strip()]
    m = re.match(r"# ACP (\d+) OEMCP (\d+)", lines[0]) if lines else None
    if not m:
        sys.exit(f"{path}: the first line is not \"# ACP n OEMCP n\"")
    missing = [n for n in (int(m.group(1)), int(m.group(2))) if n not in pages]
    if missing:
        sys.exit(f"{path}: no dump of code page {missing[0]} (cp{missing[0]}.txt) beside it")
    ansi, oem = pages[int(m.group(1))], pages[int(m.group(2))]
    section = None
    bad = 0
    for line in lines[1:]:
        if line.startswith("#"):
            section = "c2o" if "CharToOem" in line else "o2c"
            continue
        src, dst = (int(x, 16) for x in line.split())
        frm, to = (ansi, oem) if section == "c2o" else (oem, ansi)
        got = to.encode_unit(frm.decode([src])[0])
        if got != dst:
            print(f"{os.path.basename(path)} {section} {src:02X}: data {dst:02X}, "
                  f"through UTF-16 {got:02X}")
            bad += 1
    return bad


def main():
    if len(sys.argv) > 3 or any(a.startswith("-") for a in sys.argv[1:]):
        sys.exit(__doc__)
    here = os.path.dirname(os.path.abspath(__file__))
    data_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "data")
    out_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.normpath(os.path.join(
        here, "..", "..", "platform", "posix", "codepages"))
    os.makedirs(out_dir, exist_ok=True)
    pages = {}
    for fn in sorted(os.listdir(data_dir)):
        m = re.fullmatch(r"cp(\d+)\.txt", fn)
        if m:
            n = int(m.group(1))
            pages[n] = Page(n, *read_page(os.path.join(data_dir, fn)))
    if not pages:
        sys.exit(f"{data_dir}: no cpNNN.txt")
    for fn in sorted(os.listdir(out_dir)):
        m = re.fullmatch(r"cp(\d+)\.inc", fn)
        if m and int(m.group(1)) not in pages:
            sys.exit(f"{os.path.join(out_dir, fn)}: no cp{m.group(1)}.txt in {data_dir}; "
                     "add the page's dump there, or delete the table with the page")
    bad = 0
    for fn in sorted(os.listdir(data_dir)):
        if fn.startswith("ansi-oem-"):
            bad += check_ansi_oem(os.path.join(data_dir, fn), pages)
    if bad:
        sys.exit(f"{bad} ANSI/OEM mappings differ from the route through UTF-16")
    for page in pages.values():
        page.write(out_dir)
    with open(os.path.join(out_dir, "all.inc"), "w", newline="\n") as f:
        f.write("// Generated by tools/codepage-tables/generate.py: do not edit.\n")
        for n in sorted(pages):
            f.write(f'#include "platform/posix/codepages/cp{n}.inc"\n')
        f.write("constexpr const CodePageTable* kAllTables[] = {\n")
        for n in sorted(pages):
            f.write(f"    &cp{n}::table,\n")
        f.write("};\n")


if __name__ == "__main__":
    main()
