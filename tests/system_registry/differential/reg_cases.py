"""Seeded cases for the differential test of quenfold-reg: .reg files and command lines.

make_case(seed, index, root) gives one case: either a .reg file (bytes) to import or a list of
reg command lines, each applied under the key `root` (HKEY_CURRENT_USER\\...). Every key a case
names lies below `root`, so cases never touch each other or the rest of the registry. A case
carries `tags`, one for each construct in it that the comparison may treat apart (a known
difference between the implementations is listed by its tag in reg_differential.py).

The files mix every value type (strings, dword:, hex: and hex(N): of every type, hex(2) and
hex(7) text, hex(b) numbers), deletions of values and keys, the two escapes, continued hex data
with comments, blank lines and other lines in every place, both headers and both encodings
(8-bit and UTF-16LE with a byte-order mark), the three line ends, and a share of malformed lines
of every kind. Cases are small, a few keys and values each, so that a difference points at the
construct that makes it.
"""

import random

V5 = "Windows Registry Editor Version 5.00"
V4 = "REGEDIT4"

# Headers that are no header of a format that is read, with their tags.
BAD_HEADERS = [
    ("Windows Registry Editor Version 4.00", "header-other-version"),
    ("Windows Registry Editor Version 5", "header-other-version"),
    ("Windows Registry Editor version 5.00", "header-other-version"),
    ("REGEDIT", "header-old-format"),
    ("REGEDIT3", "header-old-format"),
    ("REGEDIT4 FOO", "header-old-format"),
    ("", "header-blank-first-line"),
    ("[HKEY_CURRENT_USER\\Software]", "header-missing"),
]

# Value names and string data. Non-ASCII text appears only where the file's encoding carries it
# (see Gen.text).
ASCII_NAMES = ["v", "V", "a b", "semi;colon", "eq=sign", "br[ack]et", "dot.ted", "x" * 40, "#h"]
WIDE_NAMES = ["caf\u00e9", "\u041a\u043b\u044e\u0447", "\u540d\u524d"]
ANSI_NAMES = ["caf\u00e9", "na\u00efve", "\u00fcber"]
ASCII_TEXT = ["", "x", "hello world", "a;b", "[not a key]", "=", "#", "tab\there", "C:\\dir\\f"]
WIDE_TEXT = ["cr\u00e8me", "\u0417\u043d\u0430\u0447", "\u6f22\u5b57", "\U0001f600"]
ANSI_TEXT = ["cr\u00e8me", "\u00a9 2024", "\u20ac5"]


def quote(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Gen:
    def __init__(self, rng, root, encoding, header):
        self.r = rng
        self.root = root
        self.encoding = encoding  # "utf16", "ansi" (REGEDIT4 8-bit) or "ascii" (Version 5 8-bit)
        self.header = header
        self.tags = set()
        self.subkeys = ["", "\\a", "\\b", "\\a\\deep", "\\Caf\u00e9", "\\[x] y", "\\sp ace"]

    def chance(self, p):
        return self.r.random() < p

    def pick(self, seq):
        return seq[self.r.randrange(len(seq))]

    def text_pool(self, ascii_pool, wide_pool, ansi_pool):
        if self.encoding == "utf16":
            return ascii_pool + wide_pool
        if self.encoding == "ansi":
            return ascii_pool + ansi_pool
        return ascii_pool

    def name(self):
        n = self.pick(self.text_pool(ASCII_NAMES, WIDE_NAMES, ANSI_NAMES))
        if self.chance(0.1):
            n = n + '"q\\'
            self.tags.add("escape")
        return n

    def text(self):
        return self.pick(self.text_pool(ASCII_TEXT, WIDE_TEXT, ANSI_TEXT))

    def key_name(self):
        sub = self.pick(self.subkeys)
        if self.encoding == "ascii" and not sub.isascii():
            sub = "\\cafe"
        return self.root + sub

    # --- values

    def hex_list(self, data, wrap=None):
        """The hex items of `data` as the physical lines of a value after its "hex...:" prefix,
        continued with ",\\" where `wrap` says (item counts per line)."""
        items = ["%02x" % b for b in data]
        if self.chance(0.1):
            items = [i.upper() for i in items]
            self.tags.add("hex-digits-uppercase")
        if wrap is None or len(items) < 2:
            return [",".join(items)]
        lines, at = [], 0
        while at < len(items):
            n = max(1, min(wrap, len(items) - at))
            lines.append(",".join(items[at : at + n]))
            at += n
        return lines

    def hex_data(self, type_):
        """Bytes for a value of `type_` in hex form."""
        if type_ in (1, 2, 7):
            wide = self.encoding == "utf16" or self.header == V5
            if self.encoding == "ascii":
                self.tags.add("v5-8bit-hex-text")
            elif self.encoding == "utf16" and self.header == V4:
                self.tags.add("v4-utf16-hex-text")
            if type_ == 7:
                s = "\0".join([self.text() or "x", self.text() or "y"]) + "\0"
            else:
                s = self.text()
                if type_ == 2 and self.chance(0.5):
                    s = "%PATH%"
            if self.chance(0.6):
                s += "\0"
            elif s:
                self.tags.add("hex1-unterminated" if type_ == 1 else "hex-text-unterminated")
            if not s:
                self.tags.add("hex-empty")
            if wide:
                data = s.encode("utf-16-le", "surrogatepass")
                if self.chance(0.08) and data:
                    data = data[:-1]
                    self.tags.add("hex-text-odd-bytes")
                return data
            return s.encode("cp1252")
        if type_ == 4:
            n = self.pick([4, 4, 4, 3, 0])
            if n != 4:
                self.tags.add("hex-dword-not-4-bytes")
            return bytes(self.r.randrange(256) for _ in range(n))
        if type_ == 11:
            return bytes(self.r.randrange(256) for _ in range(self.pick([8, 8, 8, 4, 0])))
        n = self.pick([0, 1, 2, 5, 16, 30])
        if n == 0:
            self.tags.add("hex-empty")
        return bytes(self.r.randrange(256) for _ in range(n))

    def hex_value(self, lhs):
        """A value in hex form, maybe continued over several lines with blank and comment lines
        (and, rarely, other lines) between them."""
        type_ = self.pick([None, 0, 1, 2, 3, 4, 5, 7, 11, 0x100, 0xFFFF0000])
        if type_ in (1, 2, 7) and self.encoding == "ascii" and self.chance(0.7):
            type_ = None  # text in hex form in such a file is unrecorded (see v5-8bit-hex-text)
        prefix = "hex:" if type_ is None else "hex(%x):" % type_
        if self.chance(0.02):
            prefix = prefix.upper()
            self.tags.add("type-uppercase")
        data = self.hex_data(3 if type_ is None else type_)
        wrap = self.pick([None, None, 1, 2, 3]) if len(data) > 1 else None
        pieces = self.hex_list(data, wrap)
        lines = [lhs + "=" + prefix + pieces[0]]
        for p in pieces[1:]:
            cont = ",\\"
            if self.chance(0.2):
                cont += self.pick([" ; comment", ";c", "  "])
            lines[-1] += cont
            for _ in range(self.pick([0, 0, 0, 1, 2])):
                between = self.pick(["", "  ", "; comment", "  ;indented comment"])
                lines.append(between)
                self.tags.add("continuation-blank-or-comment")
            lines.append(self.pick(["", "  ", "\t"]) + p)
        if self.chance(0.08):
            lines[-1] += self.pick([",", " ; trailing", ",  ;c"])
        return lines

    def value(self, broken_ok=True):
        """One value (a list of lines)."""
        lhs = "@" if self.chance(0.12) else quote(self.name())
        kind = self.r.random()
        if kind < 0.3:
            s = self.text()
            if self.chance(0.1):
                s += '\\"\\\\'
                self.tags.add("escape")
            line = lhs + "=" + quote(s)
            if self.chance(0.1):
                line += self.pick([" ; comment", "  ", "\t;c"])
            return [line]
        if kind < 0.45:
            n = self.r.randrange(1 << 32)
            digits = self.pick(["%08x" % n, "%x" % n, "%08X" % n, "%x" % (n & 0xFF)])
            prefix = "dword:"
            if self.chance(0.02):
                prefix = "DWORD:"
                self.tags.add("type-uppercase")
            if self.chance(0.1):
                prefix += self.pick([" ", "\t", "  "])
                self.tags.add("dword-space")
            line = lhs + "=" + prefix + digits
            if self.chance(0.1):
                line += " ; comment"
            return [line]
        if kind < 0.85:
            return self.hex_value(lhs)
        self.tags.add("delete-value")
        return [lhs + "=-" + self.pick(["", "", " ; gone"])]

    # --- malformed lines, each with its tag

    def malformed(self):
        """A short run of lines holding a fault, after a key line."""
        n = quote(self.name())
        key = self.key_name()
        # A byte-order mark: in a REGEDIT4 file the bytes of the UTF-8 one as ANSI text.
        bom = "\u00ef\u00bb\u00bf" if self.encoding == "ansi" else "\ufeff"
        cases = [
            ("garbage", ["garbage line"]),
            ("garbage", ["name=value"]),
            ("no-equals", [n + ' "x"']),
            ("unclosed-quote", [n + '="open']),
            ("unclosed-quote", ['"open=1']),
            ("bad-escape", [n + '="a\\0b"']),
            ("bad-escape", [n + '="line\\n"']),
            ("text-after-string", [n + '="x" y']),
            ("bad-dword", [n + "=dword:123456789"]),
            ("bad-dword", [n + "=dword:12g"]),
            ("bad-dword", [n + "=dword:"]),
            ("bad-hex", [n + "=hex:0g"]),
            ("bad-hex", [n + "=hex:123"]),
            ("bad-hex", [n + "=hex:01,,02"]),
            ("bad-hex", [n + "=hex:,01"]),
            ("bad-hex", [n + "=hex(z):01"]),
            ("hex-empty-type", [n + "=hex():01"]),
            ("bad-hex", [n + "=hex01"]),
            ("bad-type", [n + "=text"]),
            ("bad-type", [n + "=qword:1"]),
            ("cont-leading-comma", [n + "=hex:01,\\", ",02"]),
            ("cont-only-backslash", [n + "=hex:01,\\", "  \\", "  02"]),
            ("cont-no-comma", [n + "=hex:01,20\\", "  02"]),
            ("cont-hash-line", [n + "=hex:01,\\", "# hash", "  02"]),
            ("cont-value-line", [n + "=hex:01,\\", '"w"="swallowed"']),
            ("cont-key-line", [n + "=hex:01,\\", "[" + key + "]", '"after"="x"', '"d"=-']),
            ("cont-delete-key-line", [n + "=hex:01,\\", "[-" + key + "]", '"after"="x"']),
            ("key-no-close", ["[" + key, '"orphan"="x"']),
            ("key-no-open", [key + "]", '"orphan"="x"']),
            ("key-bom", [bom + "[" + key + "]", '"orphan"="x"']),
            ("key-nbsp", ["\u00a0[" + key + "]", '"orphan"="x"']),
            ("key-text-after", ["[" + key + "] junk", '"orphan"="x"']),
            ("key-unknown-hive", ["[HKEY_NOWHERE\\Q]", '"orphan"="x"']),
            ("key-empty-level", ["[" + self.root + "\\\\e]", '"orphan"="x"']),
            ("key-trailing-backslash", ["[" + self.root + "\\t\\]", '"v"="x"']),
            ("key-abbreviated-hive", ["[HKCU" + self.root[len("HKEY_CURRENT_USER") :] + "]"]),
            ("key-lowercase-hive", ["[" + self.root.lower() + "\\lower]", '"v"="x"']),
            ("key-spaces-inside", ["[ " + key + " ]", '"orphan"="x"']),
            ("key-delete-then-values", ["[-" + key + "]", '"v"="x"']),
            ("key-delete-missing", ["[-" + self.root + "\\missing\\x]"]),
            ("value-spaces-around-equals", [n + " = " + quote("x")]),
            ("value-leading-space", ["  " + n + "=" + quote("x")]),
            ("value-name-long", [quote("n" * 16384) + '="x"']),
            ("key-name-long", ["[" + self.root + "\\" + "k" * 256 + "]", '"orphan"="x"']),
        ]
        if self.encoding == "utf16":
            cases += [
                ("key-nul", ["\0[" + key + "]", '"orphan"="x"']),
                ("utf16-lone-surrogate", [quote("s\ud800") + '="1"', quote("s\ud801") + '="2"']),
                ("utf16-lone-surrogate", [n + "=" + quote("x\udc00y")]),
            ]
        tag, lines = self.pick(cases)
        self.tags.add(tag)
        return lines

    # --- the file

    def blank_or_comment(self):
        return self.pick(["", "", "; comment", "# hash comment", "  ", "\t; indented"])

    def body(self):
        lines = []
        if self.chance(0.05):
            self.tags.add("value-before-key")
            lines.append('"early"="x"')
        for _ in range(self.pick([1, 1, 2, 2, 3])):
            key = self.key_name()
            if self.chance(0.08):
                lines.append("[-" + key + "]")
                self.tags.add("delete-key")
                continue
            line = "[" + key + "]"
            if self.chance(0.1):
                line += self.pick([" ; comment", "  ", "\t"])
            lines.append(line)
            for _ in range(self.pick([0, 1, 2, 3, 4])):
                if self.chance(0.2):
                    lines.append(self.blank_or_comment())
                if self.chance(0.12):
                    lines += self.malformed()
                else:
                    lines += self.value()
            if self.chance(0.5):
                lines.append("")
        return lines


def eol_of(rng, tags):
    e = rng.random()
    if e < 0.75:
        return ["\r\n"]
    if e < 0.85:
        return ["\n"]
    if e < 0.9:
        tags.add("eol-mixed")
        return ["\r\n", "\n"]
    if e < 0.95:
        tags.add("eol-cr")
        return ["\r"]
    tags.add("eol-crcrlf")
    return ["\r\r\n"]


def make_file(rng, root):
    tags = set()
    h = rng.random()
    if h < 0.06:
        header, tag = BAD_HEADERS[rng.randrange(len(BAD_HEADERS))]
        tags.add(tag)
        kind = V5
    else:
        header = kind = V5 if h < 0.7 else V4
        if rng.random() < 0.03:
            header = rng.choice([" ", "\t"]) + header
            tags.add("header-leading-space")
        elif rng.random() < 0.03:
            header += rng.choice([" ", "\t"])
            tags.add("header-trailing-space")
    if kind == V5:
        encoding = "utf16" if rng.random() < 0.65 else "ascii"
    else:
        encoding = "ansi" if rng.random() < 0.8 else "utf16"
    g = Gen(rng, root, encoding, kind)
    g.tags = tags
    lines = [header] + g.body()
    eols = eol_of(rng, tags)
    text = ""
    for i, line in enumerate(lines):
        text += line
        if i + 1 < len(lines) or rng.random() < 0.9:
            text += eols[i % len(eols)]
    if rng.random() < 0.03:
        tags.add("hex-open-at-end")
        text += ("" if text.endswith(("\r", "\n")) else eols[0]) + '"end"=hex:01,02,\\'
    if encoding == "utf16":
        data = b"\xff\xfe" + text.encode("utf-16-le", "surrogatepass")
    elif encoding == "ansi":
        data = text.encode("cp1252")
    else:
        data = text.encode("utf-8")
        if not text.isascii():
            tags.add("v5-8bit-non-ascii")
    tags.add("encoding-" + encoding)
    return data, tags


# --- command lines


def make_commands(rng, root):
    """A few reg command lines, each a list of arguments after "reg": ASCII only, without cmd's
    special characters but %, as they pass through a batch file for Wine's cmd."""
    tags = set()
    key = "HKCU" + root[len("HKEY_CURRENT_USER") :]
    sub = key + rng.choice(["", "\\a", "\\b\\c"])
    cmds = []

    def name_args():
        c = rng.random()
        if c < 0.15:
            return ["/ve"]
        if c < 0.25:
            return []
        return ["/v", rng.choice(["v", "w", "a b", "V"])]

    def add():
        t = rng.choice(
            [None, "REG_SZ", "REG_EXPAND_SZ", "REG_MULTI_SZ", "REG_DWORD", "REG_QWORD",
             "REG_BINARY", "REG_NONE", "REG_DWORD_LITTLE_ENDIAN"]
        )
        args = ["add", sub] + name_args()
        if t:
            args += ["/t", t]
        data = {
            None: ["x", "", "a b"],
            "REG_SZ": ["x", "", "a b", "a\\0b"],
            "REG_EXPAND_SZ": ["%PATH%", "", "x"],
            "REG_MULTI_SZ": ["a\\0b", "a\\0", "", "\\0a", "a\\0\\0b", "#", "\\0", "a#b"],
            "REG_DWORD": ["0", "42", "0x2a", "4294967295", "4294967296", "-1", "12a", "0X10", ""],
            "REG_QWORD": ["0", "0x1122334455667788", "18446744073709551615", "-1", "-0x1",
                          "18446744073709551616", "x", "", None],
            "REG_BINARY": ["", "0102", "abc", "zz", "00ff00"],
            "REG_NONE": ["", "x"],
            "REG_DWORD_LITTLE_ENDIAN": ["7"],
        }[t]
        d = rng.choice(data + [None])
        if t == "REG_MULTI_SZ" and rng.random() < 0.3:
            args += ["/s", rng.choice(["#", "##", ","])]
            tags.add("add-multi-separator")
        if d is not None:
            args += ["/d", d]
        elif t == "REG_QWORD":
            tags.add("add-qword-without-data")
        if t == "REG_QWORD" and d == "-0x1":
            tags.add("add-qword-negative-hex")
        if t == "REG_MULTI_SZ" and d in ("#", "\\0"):
            tags.add("add-multi-empty")
        if t in ("REG_DWORD", "REG_QWORD") and d == "":
            tags.add("add-number-empty")
        if t in ("REG_DWORD", "REG_DWORD_LITTLE_ENDIAN") and d == "-1":
            tags.add("add-dword-negative")
        args.append("/f")
        return args

    # The key exists first: Wine's reg add creates the key of a command it then refuses, where
    # Windows' creates nothing, and later commands would see that key.
    cmds.append(["add", sub, "/v", "setup", "/d", "1", "/f"])
    for _ in range(rng.choice([1, 2, 3, 4])):
        c = rng.random()
        if c < 0.5:
            cmds.append(add())
        elif c < 0.65:
            # Compared by exit status and standard output.
            cmds.append(["query", rng.choice([key, sub, key + "\\missing"])]
                        + rng.choice([[], ["/s"], ["/v", "v"], ["/ve"], ["/v", "v", "/s"],
                                      ["/v", "missing"]]))
            tags.add("query")
            if "/s" in cmds[-1] and "/v" not in cmds[-1]:
                tags.add("query-tree")
        elif c < 0.7:
            op = rng.choice(["add", "delete", "copy", "query", "import", "export"])
            cmds.append([op, "/?"] + rng.choice([[], [], ["/f"], ["/s"]]))
            if len(cmds[-1]) > 2:
                tags.add("help-with-switch")
        elif c < 0.85:
            cmds.append(["delete", sub] + rng.choice([["/v", "v"], ["/ve"], ["/va"], []]) + ["/f"])
        else:
            # Never into the source's own tree: quenfold-reg refuses that, where reg.exe copies
            # its own copies again.
            source = key + rng.choice(["", "\\a", "\\b\\c"])
            dest = key + rng.choice(["\\copy", "\\d\\copy"])
            if source == key:
                source, dest = key + "\\a", key + "\\copy"
            cmds.append(["add", source, "/v", "w", "/d", "x", "/f"])
            cmds.append(["copy", source, dest] + rng.choice([[], ["/s"]]) + ["/f"])
            tags.add("copy")
    names = {a for c in cmds for a in c}
    if "v" in names and "V" in names:
        tags.add("value-name-case")
    return cmds, tags


def make_case(seed, index, root):
    """Case `index` of the run seeded with `seed`: a dict with "file" (bytes) or "commands"
    (lists of arguments), and "tags"."""
    rng = random.Random("%d/%d" % (seed, index))
    if rng.random() < 0.2:
        cmds, tags = make_commands(rng, root)
        return {"commands": cmds, "tags": tags | {"commands"}}
    data, tags = make_file(rng, root)
    return {"file": data, "tags": tags}
