#!/usr/bin/env python3
"""Checks the rules of the tree that no compiler checks, in a few seconds.

    scripts/check-tree.py [--fix]

- generated: every generated file in the tree is what its generator makes of
  the inputs in the tree (GENERATORS below); each one is made again into a
  temporary folder and compared byte for byte, and a file that says it is
  generated must belong to one of them.
- guards: the guard of a header a/b/c.h is QUENFOLD_A_B_C_H, the path from
  the source root (a public header's from include/quenfold/), and
  "#endif  // QUENFOLD_A_B_C_H" ends the file (in C, "#endif /* ... */").
- members: a class's private and protected data members end in '_' (static
  ones and constants excepted; the splines' members keep the names they
  are documented by); public ones, as a struct's, need not.
- private: the registry store's own headers (platform/posix/
  system_registry_sqlite*.h) are included by platform/posix/ and the store's
  own test alone; quenfold-reg, its fuzz target and the other tests reach a
  store through platform/registry_hive.h.
- messages: the lines the library itself writes on the standard error
  stream (a setting it cannot follow) begin "Quenfold: ", written by
  platform::reportNotice alone; no other file of the library spells the
  prefix.

--fix renames the guards that differ (and gives a guard to a header without
one); nothing else is changed by it. Exits 1 when a rule is broken.
"""

import filecmp
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

# The library's folders, whose files the message rule covers.
LIBRARY_DIRS = ("primitives", "statistics", "math", "mesh", "locale", "system", "platform")
MESSAGE_HELPER = "platform/fatal_error.h"

# Classes whose data members keep names without the '_': the splines'
# members are known by the names their documentation gives them.
MEMBER_EXCEPTIONS = {("include/quenfold/splines.h", "SplineSolver1D"),
                     ("include/quenfold/splines.h", "SplineSolver2D")}

# Each generator: the command (run from ROOT, "{out}" standing for the
# temporary folder), the folder of the tree it writes, and the files it
# makes there, or None where it makes the whole folder.
GENERATORS = [
    ([sys.executable, "tools/codepage-tables/generate.py", "tools/codepage-tables/data", "{out}"],
     "platform/posix/codepages", None),
    ([sys.executable, "tools/quenfold-reg/generate.py", "table", "{out}"],
     "tools/quenfold-reg", ["commands_table.inc"]),
    ([sys.executable, "tools/quenfold-reg/generate.py", "manual", "{out}"],
     "docs", ["quenfold-reg.md"]),
]


def tree_files():
    """The files of the tree: git's list where the tree is a checkout (new
    files included), otherwise every file outside build folders."""
    try:
        out = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others",
                              "--exclude-standard"], check=True, capture_output=True).stdout
        return sorted(f for f in set(out.decode().split("\0"))
                      if f and os.path.isfile(os.path.join(ROOT, f)))
    except (OSError, subprocess.CalledProcessError):
        files = []
        for d, subdirs, names in os.walk(ROOT):
            rel = os.path.relpath(d, ROOT)
            subdirs[:] = [s for s in subdirs if not (rel == "." and (
                s.startswith("build") or s in (".git", "out")))]
            files += [os.path.normpath(os.path.join(rel, n)) for n in names]
        return sorted(files)


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
        return f.read()


# --- generated files


def check_generated(files):
    problems = []
    covered = set()
    for command, folder, names in GENERATORS:
        with tempfile.TemporaryDirectory() as out:
            made = subprocess.run([a.replace("{out}", out) for a in command], cwd=ROOT,
                                  capture_output=True, text=True)
            if made.returncode != 0:
                problems.append(f"{' '.join(command[:2])} failed: {made.stderr.strip()}")
                continue
            kept = {f[len(folder) + 1:] for f in files if f.startswith(folder + "/")}
            if names is not None:
                kept &= set(names)
            fresh = {os.path.relpath(os.path.join(d, n), out)
                     for d, _, names in os.walk(out) for n in names}
            covered |= {folder + "/" + f for f in kept | fresh}
            for f in sorted(fresh - kept):
                problems.append(f"{folder}/{f}: made by {command[1]} but not in the tree")
            for f in sorted(kept - fresh):
                problems.append(f"{folder}/{f}: in the tree but not made by {command[1]}")
            for f in sorted(kept & fresh):
                if not filecmp.cmp(os.path.join(ROOT, folder, f), os.path.join(out, f),
                                   shallow=False):
                    problems.append(f"{folder}/{f}: differs from what {command[1]} makes of "
                                    "its inputs (edited by hand, or the inputs changed)")
    for f in files:
        if f in covered or not f.endswith((".h", ".inc", ".cpp", ".c", ".txt", ".cmake")):
            continue
        head = read(f)[:400]
        if re.search(r"\bGenerated by\b.*\bdo not edit\b", head, re.I):
            problems.append(f"{f}: says it is generated, but no generator of "
                            "scripts/check-tree.py makes it")
    return problems


# --- header guards


def guard_of(path):
    name = path[:-2]
    if name.startswith("include/quenfold/"):
        name = name[len("include/quenfold/"):]
    return "QUENFOLD_" + re.sub(r"[^A-Za-z0-9]", "_", name).upper() + "_H"


def find_guard(text):
    """The guard macro: the first directive's #ifndef G followed by #define G."""
    m = re.search(r"^#\s*ifndef\s+(\w+)\s*\n#\s*define\s+(\w+)\s*$", text, re.M)
    if m and m.group(1) == m.group(2):
        before = text[:m.start()]
        if not re.search(r"^\s*#", before, re.M):
            return m.group(1)
    return None


def check_guards(files, fix):
    problems = []
    for f in files:
        if not f.endswith(".h"):
            continue
        text = read(f)
        want = guard_of(f)
        have = find_guard(text)
        ending = f"#endif  // {want}\n"
        if have == want and (text.endswith(ending) or text.endswith(f"#endif /* {want} */\n")):
            continue
        if not fix:
            problems.append(f"{f}: guard {have or '(none)'}, want {want}" +
                            ("" if have != want else f', ending "{ending.strip()}"'))
            continue
        if have:
            text = re.sub(r"\b%s\b" % re.escape(have), want, text)
            text = re.sub(r"#endif\s*(//.*)?\n?\Z", ending, text.rstrip("\n") + "\n")
        else:
            # After the opening comment, in place of a #pragma once.
            text = re.sub(r"^#pragma once\n", "", text, count=1, flags=re.M)
            m = re.match(r"((?://[^\n]*\n)*)", text)
            text = (m.group(1) + f"#ifndef {want}\n#define {want}\n" +
                    ("\n" if not text[m.end():].startswith("\n") else "") + text[m.end():])
            text = text.rstrip("\n") + "\n\n" + ending
        with open(os.path.join(ROOT, f), "w", encoding="utf-8", newline="\n") as out:
            out.write(text)
        print(f"{f}: guard {want}")
    return problems


# --- data members


def strip_code(text):
    """The text without comments, literals' contents and preprocessor lines,
    each replaced by blanks of the same lines."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            j = i
            while j < n and text[j] != "\n":
                j = text.find("\n", j)
                j = n if j < 0 else j
                if text[j - 1] == "\\":
                    j += 1
                    continue
            out.append("\n" * text.count("\n", i, j))
            i = j
            continue
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
            continue
        m = re.match(r'R"([^(]*)\(', text[i:i + 20]) if c == "R" else None
        if m:
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
            continue
        if c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            continue
        out.append(c)
        line_start = c == "\n" or (line_start and c in " \t")
        i += 1
    return "".join(out)


CLASS_HEAD = re.compile(r"\b(class|struct)\s+(?:QUENFOLD_\w+\s+|alignas\s*\([^)]*\)\s*|"
                        r"\[\[[^\]]*\]\]\s*)*(\w+)\s*(?:final\s*)?(?::[^;{}()]*)?\{")
NOT_DATA = re.compile(r"^\s*(using|typedef|friend|static_assert|template|enum|class|struct|"
                      r"union|static|constexpr|inline|virtual|explicit|operator)\b")


def members(body):
    """(access, statement, offset) for each declaration at the top of a class
    body, offset being where it starts;
    access is the keyword in force, None where the class's default holds. A
    brace block not followed by ';' or ',' (a function's body) ends its
    statement."""
    access = None
    depth = 0
    statement = ""
    begin = 0
    i = 0
    while i < len(body):
        c = body[i]
        if depth == 0 and not statement.strip():
            m = re.match(r"\s*(public|private|protected)\s*:(?!:)", body[i:])
            if m:
                access = m.group(1)
                i += m.end()
                statement = ""
                continue
        if c in "{(":
            depth += 1
        elif c in "})":
            depth -= 1
        if (c == ";" and depth == 0) or (
                c == "}" and depth == 0 and not re.match(r"\s*[;,]", body[i + 1:])):
            yield access, statement + (c if c == "}" else ""), begin
            statement = ""
        else:
            if not statement.strip():
                begin = i
            statement += c
        i += 1


def data_member_names(statement):
    """The names a statement declares as non-static data members, or []."""
    s = re.sub(r"\[\[[^\]]*\]\]|\balignas\s*\([^)]*\)", " ", statement).strip()
    if not s or NOT_DATA.match(s) or "operator" in s:
        return []
    # What follows a name: a default, a brace initialiser, a bit width.
    s = re.split(r"=|\{", s, maxsplit=1)[0]
    s = re.sub(r"\[[^\]]*\]", "", s)
    s = re.sub(r":\s*\d+\s*$", "", s)
    while True:
        t = re.sub(r"<[^<>]*>", "", s)
        if t == s:
            break
        s = t
    parts = s.split(",")
    first = re.fullmatch(r"\s*(?:mutable\s+)?[\w:][\w:\s*&]*[\s*&](\w+)\s*", parts[0])
    if not first:
        return []
    names = [first.group(1)]
    for part in parts[1:]:
        m = re.fullmatch(r"\s*[*&]*\s*(\w+)\s*", part)
        if not m:
            return []
        names.append(m.group(1))
    return names


def check_members(files):
    problems = []
    for f in files:
        if not f.endswith((".h", ".cpp")) or f.startswith("packaging/"):
            continue
        code = strip_code(read(f))
        for m in CLASS_HEAD.finditer(code):
            if re.search(r"\benum\s+$", code[max(0, m.start() - 8):m.start()]):
                continue
            kind, name = m.group(1), m.group(2)
            start = m.end()
            depth, j = 1, start
            while j < len(code) and depth:
                depth += {"{": 1, "}": -1}.get(code[j], 0)
                j += 1
            default = "private" if kind == "class" else "public"
            found = []
            for access, statement, begin in members(code[start:j - 1]):
                for member in data_member_names(statement):
                    found.append((access or default, member, start + begin))
            if (f, name) in MEMBER_EXCEPTIONS:
                continue
            for access, member, at in found:
                if access != "public" and not member.endswith("_"):
                    line = code.count("\n", 0, at) + 1
                    problems.append(f"{f}:{line}: {name}::{member}: a {access} data member "
                                    "ends in '_'")
    return problems


# --- the registry store's private headers

STORE_HEADERS = re.compile(r'^\s*#\s*include\s+"(platform/posix/system_registry_sqlite\w*\.h)"', re.M)
STORE_FRIENDS = ("platform/posix/", "tests/system_registry/registry_store_test.cpp")


def check_private(files):
    problems = []
    for f in files:
        if not f.endswith((".h", ".cpp", ".inc")) or f.startswith(STORE_FRIENDS):
            continue
        for m in STORE_HEADERS.finditer(read(f)):
            problems.append(f"{f}: includes {m.group(1)}, which is the store's own; "
                            "platform/registry_hive.h is its interface")
    return problems


# --- start-up messages


def check_messages(files):
    problems = []
    for f in files:
        if not f.startswith(tuple(d + "/" for d in LIBRARY_DIRS)) or f == MESSAGE_HELPER:
            continue
        if not f.endswith((".h", ".cpp", ".c", ".inc")):
            continue
        for number, line in enumerate(read(f).splitlines(), start=1):
            if re.search(r'"quenfold:', line, re.I):
                problems.append(f"{f}:{number}: a message spells its prefix; "
                                f"platform::reportNotice ({MESSAGE_HELPER}) writes it")
    return problems


def main():
    args = sys.argv[1:]
    if args not in ([], ["--fix"]):
        sys.exit(__doc__)
    fix = args == ["--fix"]
    files = tree_files()
    failed = False
    for rule, problems in (("guards", check_guards(files, fix)),
                           ("generated", [] if fix else check_generated(files)),
                           ("members", check_members(files)),
                           ("private", check_private(files)),
                           ("messages", check_messages(files))):
        for p in problems:
            print(f"{rule}: {p}")
        failed = failed or bool(problems)
    if failed:
        sys.exit(1)


if __name__ == "__main__":
    main()
