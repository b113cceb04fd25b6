#!/usr/bin/env python3
"""quenfold-reg against a second implementation of reg.exe, Wine's, on generated cases.

Each case (reg_cases.py: a .reg file to import, or a few reg command lines) is applied by both
tools under its own key HKEY_CURRENT_USER\\Software\\QuenfoldDiff\\cNNNN; then the exit statuses
and the trees below each case's key (from each tool's export, normalised) must agree. Wine's
reg.exe is run as a black box: one Wine server for the whole run, all cases in one batch file
for Wine's cmd, and one export at the end.

A difference in a case that holds a construct listed below is expected and counted, not failed:
WINE_DIFFERS where Wine's reg.exe does not do what Windows' does (Windows' outcome is the one
that counts; where the difference can be undone, adapt_wine() does so instead),
WINDOWS_UNRECORDED where the two differ and no case written against Windows says which is right,
OURS_DEPARTS where quenfold-reg departs from Windows on purpose (docs/quenfold-reg.md lists
them), and TO_BE_FIXED where quenfold-reg differs from Windows today and is to be mended
(emptied as the fixes land). Any other difference fails the test, and its case is left in
FOLDER/failed/.

    reg_differential.py --tool QUENFOLD_REG --work FOLDER [--count N] [--seed S]

The count (default 300, some 25 s) and the seed (default 1) may also come from the environment:
QUENFOLD_REG_DIFF_COUNT and QUENFOLD_REG_DIFF_SEED, also through CTest
(QUENFOLD_REG_DIFF_COUNT=3000 ctest -R reg_differential: some 5 minutes). The Wine prefix is kept
in FOLDER between runs (its first set-up takes some 12 s). The whole run is bounded (--timeout,
by default 60 s and 0.25 s a case), and the Wine server is stopped at its end, also when the run
fails; it also stops by itself 10 s after its last program has ended.
Exit status 77 (a skipped test for CTest) when Wine is not installed.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reg_cases  # noqa: E402

TOP = "HKEY_CURRENT_USER\\Software\\QuenfoldDiff"

# A difference in a case that holds one of the constructs (tags) below is counted, not failed.
# Each list maps a tag to the reason.

# Where Wine's reg.exe is known to differ from Windows' (Windows' outcome is the one that counts).
WINE_DIFFERS = {
    "bad-escape": "Windows takes only \\\\ and \\\" in quoted strings and skips a line with any "
    "other escape; Wine reads \\0, \\n and others as escapes and keeps the value",
}
# The same, where adapt_wine() undoes the difference value by value, so that the rest of such a
# case is still compared.
WINE_ADAPTED = {
    "hex1-unterminated": "Wine appends a NUL to hex(1): data that lacks one; Windows stores the "
    "bytes as given (it appends one to hex(2): and hex(7): data only)",
    "hex-dword-not-4-bytes": "Wine stores hex(4): data of fewer than 4 bytes with a stray byte "
    "after them; Windows stores the bytes given",
}

# Where the line rules of Windows are not recorded (no Windows-written case shows them) and the two
# implementations differ; the difference is reported, not failed, until a case written against
# Windows settles it.
WINDOWS_UNRECORDED = {
    "type-uppercase": "HEX:, HEX(N): and DWORD: in capitals: quenfold-reg takes them, Wine skips "
    "the line (hex(B): it takes)",
    "hex-empty-type": "hex():01: Wine stores a REG_NONE, quenfold-reg skips the line",
    "add-number-empty": "add /t REG_DWORD or REG_QWORD with /d \"\": Wine stores 0, "
    "quenfold-reg refuses it",
    "key-text-after": "a key line with text after its ]: Wine takes the name up to the ], "
    "quenfold-reg skips the line and the values below it",
    "value-name-case": "query /v NAME of a value stored under another letter case: Wine shows "
    "the name as asked, quenfold-reg as stored",
    "header-trailing-space": "a header followed by a space or a tab: quenfold-reg reads the file; "
    "Wine refuses a Version 5.00 one (exit 1) and takes a REGEDIT4 one for another format "
    "(nothing imported, exit 0)",
    "v4-utf16-hex-text": "hex(1), hex(2), hex(7) data in a UTF-16 REGEDIT4 file: quenfold-reg "
    "converts its bytes from the ANSI code page, Wine takes them as UTF-16LE",
    "v5-8bit-hex-text": "hex(1), hex(2), hex(7) data in an 8-bit Version 5.00 file: Wine converts "
    "its bytes from the ANSI code page, quenfold-reg takes them as UTF-16LE",
}

# Where quenfold-reg departs from Windows (or from Wine, where Windows is unrecorded) on purpose,
# as docs/quenfold-reg.md lists.
OURS_DEPARTS = {
    "v5-8bit-non-ascii": "an 8-bit file with the Version 5.00 header that is valid UTF-8 is read "
    "as UTF-8, where Windows reads it in the ANSI code page (one that is not valid UTF-8 is read "
    "in the ANSI code page here too)",
    "key-unknown-hive": "the store holds HKCU and HKLM only: keys of other hives are skipped",
    "hex-text-odd-bytes": "hex(1), hex(2) and hex(7) data of an odd number of bytes in a UTF-16 "
    "file is skipped: the store keeps text as Unicode",
    "value-name-long": "a value name beyond Win32's 16383 characters is skipped",
    "key-name-long": "a key name beyond Win32's 255 characters is skipped with its values",
}
# A key line that is not understood: its values never go to another key (Wine, and maybe
# Windows, write them into the key above).
for _tag in ("key-no-close", "key-no-open", "key-bom", "key-nbsp", "key-nul",
             "key-spaces-inside", "key-empty-level"):
    OURS_DEPARTS[_tag] = ("the values below a key line that is not understood are ignored, "
                          "where Wine writes them into the key above")
# A key line read as the data of an open hex continuation: the values after it were meant for
# that key, and are ignored instead of going into the key above as on Windows.
for _tag in ("cont-key-line", "cont-delete-key-line"):
    OURS_DEPARTS[_tag] = ("the values after a key line that continued hex data swallowed are "
                          "ignored, where Windows writes them into the key above")

# Where quenfold-reg differs from Windows today and is to be mended: empty this as the fixes land.
# tag -> what Windows does.
TO_BE_FIXED = {}


def fail(message):
    print(message, flush=True)
    sys.exit(1)


# --- normalised trees, from the Version 5.00 export both tools write


def unescape(s, i):
    """The quoted string at s[i] == '"': (text, index after the closing quote)."""
    out = []
    i += 1
    while s[i] != '"':
        c = s[i]
        if c == "\\":
            i += 1
            c = {"n": "\n", "r": "\r", "0": "\0", "t": "\t"}.get(s[i], s[i])
        out.append(c)
        i += 1
    return "".join(out), i + 1


def utf16(text):
    return text.encode("utf-16-le", "surrogatepass")


def parse_export(data):
    """{key name: {lower-case value name: (name, type, data)}} of an export; "" as the data of a
    string value written "" (no bytes, or one NUL: an export does not say which)."""
    text = data[2:].decode("utf-16-le", "surrogatepass") if data[:2] == b"\xff\xfe" else ""
    lines = text.split("\r\n")
    if not lines or lines[0] != "Windows Registry Editor Version 5.00":
        raise ValueError("not an export: %r" % data[:80])
    tree, key, i = {}, None, 1
    while i < len(lines):
        line = lines[i]
        i += 1
        while line.endswith("\\") and ("=hex" in line) and i < len(lines):
            line = line[:-1] + lines[i].lstrip(" ")
            i += 1
        if not line:
            continue
        if line.startswith("["):
            key = line[1:-1]
            tree[key] = {}
            continue
        if line.startswith("@="):
            name, at = "", 2
        else:
            name, at = unescape(line, 0)
            at += 1  # '='
        rest = line[at:]
        if rest.startswith('"'):
            value, _ = unescape(rest, 0)
            entry = (1, "" if value == "" else (utf16(value) + b"\0\0").hex())
        elif rest.startswith("dword:"):
            entry = (4, int(rest[6:], 16).to_bytes(4, "little").hex())
        else:
            kind, _, items = rest.partition(":")
            type_ = 3 if kind == "hex" else int(kind[4:-1], 16)
            entry = (type_, bytes.fromhex(items.replace(",", "")).hex())
        tree[key][name.lower()] = (name,) + entry
    return tree


def case_trees(tree):
    """{case: {key below the case's key: values}} of an export of TOP."""
    out = {}
    prefix = TOP.lower() + "\\"
    for key, values in tree.items():
        if not key.lower().startswith(prefix):
            continue
        case, _, below = key[len(prefix) :].partition("\\")
        out.setdefault(case, {})[below] = values
    return out


def show_tree(tree):
    if tree is None:
        return ["  (no key)"]
    out = []
    for key in sorted(tree, key=str.lower):
        out.append("  [%s]" % (key or "."))
        for lname in sorted(tree[key]):
            name, type_, data = tree[key][lname]
            out.append("    %r = %d:%s" % (name, type_, data if data != "" else '""'))
    return out


# --- the two tools


def quote_cmd(arg):
    """An argument as cmd and reg.exe's command line take it (the cases hold no quotes)."""
    arg = arg.replace("%", "%%")
    return '"%s"' % arg if arg == "" or " " in arg else arg


def shown_output(data):
    """A command's standard output, its line ends made LF."""
    return data.decode("utf-8", "replace").replace("\r\n", "\n")


def compared_output(command, status, output):
    """What is compared of a query's standard output: nothing for help or a refusal (Wine writes
    its messages there, Windows and quenfold-reg on standard error), and the value lines of each
    key as a set (Wine lists values by name, Windows in the order of their creation, as the
    Windows-written command cases show). For /ve, Wine leaves out the blank line Windows prints
    at the end, so trailing blank lines do not count there."""
    if output is None or status != 0 or "/?" in command:
        return None
    lines, run = [], []
    for line in output.split("\n"):
        if line.startswith("    "):
            run.append(line)
            continue
        lines += sorted(run) + [line]
        run = []
    lines += sorted(run)
    text = "\n".join(lines)
    return text.rstrip("\n") if "/ve" in command else text


def run_ours(tool, cases, work):
    env = dict(os.environ)
    env["QUENFOLD_REGISTRY_DIR"] = os.path.join(work, "store")
    env["QUENFOLD_ANSI_CODEPAGE"] = "1252"
    shutil.rmtree(env["QUENFOLD_REGISTRY_DIR"], ignore_errors=True)
    os.makedirs(env["QUENFOLD_REGISTRY_DIR"])

    def run(args):
        r = subprocess.run([tool] + args, cwd=os.path.join(work, "cases"), env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=30)
        out = shown_output(r.stdout) if args[:1] == ["query"] else None
        return (r.returncode, compared_output(args, r.returncode, out))

    statuses = {}
    for case_id, case in cases:
        if "file" in case:
            statuses[case_id] = [run(["import", case_id + ".reg"])[0]]
        else:
            statuses[case_id] = [run(c) for c in case["commands"]]
    export = os.path.join(work, "ours.reg")
    if run(["export", TOP, export, "/y"])[0] != 0:
        fail("quenfold-reg cannot export %s" % TOP)
    with open(export, "rb") as f:
        return statuses, case_trees(parse_export(f.read()))


def as_windows_search(command, status, output):
    """A search (query KEY /v NAME /s) as Windows ends it: Wine's closing line "Search complete.
    Number of matches found: N" is "End of search: N match(es) found." there, and a search that
    finds nothing exits with status 1 (the Windows-written command cases show both)."""
    marker = "Search complete. Number of matches found: "
    if command[0] != "query" or "/s" not in command or output is None or marker not in output:
        return command, status, output
    head, _, count = output.rpartition(marker)
    count = count.strip()
    if count == "0":
        status = 1
    return command, status, head + "End of search: %s match(es) found.\n" % count


def run_wine(cases, work, deadline):
    prefix = os.path.join(work, "wineprefix")
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               LC_ALL="en_US.UTF-8", WINEARCH="win64")
    env.pop("DISPLAY", None)
    cwd = os.path.join(work, "cases")

    def wine(args, what):
        left = deadline - time.monotonic()
        if left <= 0:
            fail("out of time before %s" % what)
        try:
            return subprocess.run(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=left).returncode
        except subprocess.TimeoutExpired:
            fail("out of time in %s" % what)

    lines = ["@echo off", "reg delete %s /f >nul 2>&1" % TOP]
    for case_id, case in cases:
        if "file" in case:
            lines.append("reg import %s.reg >nul 2>&1" % case_id)
            lines.append(">>status.txt echo %s %%errorlevel%%" % case_id)
        else:
            for n, c in enumerate(case["commands"]):
                out = "%s_%d.txt" % (case_id, n) if c[0] == "query" else "nul"
                lines.append("reg %s >%s 2>nul" % (" ".join(quote_cmd(a) for a in c), out))
                lines.append(">>status.txt echo %s %%errorlevel%%" % case_id)
    lines.append("reg export %s wine.reg /y >nul 2>&1" % TOP)
    with open(os.path.join(cwd, "batch.cmd"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("ascii"))
    for name in ("status.txt", "wine.reg"):
        if os.path.exists(os.path.join(cwd, name)):
            os.remove(os.path.join(cwd, name))
    os.makedirs(prefix, exist_ok=True)
    try:
        # One server for everything below; it ends by itself 10 s after its last client. (It
        # fails when a server of the prefix is running already, which then serves.)
        wine(["wineserver", "-p10"], "starting the Wine server")
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            wine(["wineboot", "-i"], "setting up the Wine prefix")
        wine(["wine", "cmd", "/c", "batch.cmd"], "the batch of cases under Wine")
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
    statuses = {}
    with open(os.path.join(cwd, "status.txt"), "rb") as f:
        for line in f.read().decode("ascii").splitlines():
            case_id, status = line.split()
            statuses.setdefault(case_id, []).append(int(status))
    for case_id, case in cases:
        if "commands" in case:
            outputs = []
            for n, c in enumerate(case["commands"]):
                out = None
                if c[0] == "query":
                    with open(os.path.join(cwd, "%s_%d.txt" % (case_id, n)), "rb") as f:
                        out = shown_output(f.read())
                outputs.append(out)
            got = statuses.get(case_id, [])
            statuses[case_id] = [
                (status, compared_output(c, status, out))
                for c, status, out in map(as_windows_search, case["commands"], got, outputs)]
    with open(os.path.join(cwd, "wine.reg"), "rb") as f:
        return statuses, case_trees(parse_export(f.read()))


# --- the comparison


def adapt_value(tags, mine, wine):
    """Wine's value as Windows would store it, given quenfold-reg's of the same name (WINE_ADAPTED
    has the reasons)."""
    if mine is None or mine[1] != wine[1]:
        return wine
    if ("hex1-unterminated" in tags and wine[1] == 1 and mine[2] != ""
            and wine[2] == mine[2] + "0000"):
        return mine
    if ("hex-dword-not-4-bytes" in tags and wine[1] == 4 and len(mine[2]) < 8
            and wine[2].startswith(mine[2])):
        return mine
    return wine


def adapt_wine(case, statuses, tree, ours):
    """Wine's tree as Windows would leave it: the values of WINE_ADAPTED, and for a command case
    no empty key that quenfold-reg does not have when a command failed (Wine's reg add creates
    the key before it refuses bad data, where Windows' creates nothing, as the Windows-written
    command cases show)."""
    if tree is None:
        return tree
    ours = ours or {}
    if case["tags"] & set(WINE_ADAPTED):
        tree = {k: {n: adapt_value(case["tags"], ours.get(k, {}).get(n), v)
                    for n, v in values.items()}
                for k, values in tree.items()}
    if "commands" not in case or not statuses or all(s[0] == 0 for s in statuses):
        return tree
    kept = {k: v for k, v in tree.items()
            if k in ours or any(tree[o] for o in tree
                                if o == k or o.lower().startswith(k.lower() + "\\"))}
    return kept if kept or ours else None


def indent(text):
    return "\n".join("    | " + line for line in (text or "").split("\n"))


def describe(case):
    if "file" in case:
        data = case["file"]
        text = (data[2:].decode("utf-16-le", "surrogatepass") if data[:2] == b"\xff\xfe"
                else data.decode("cp1252", "replace"))
        return ["  " + ("UTF-16 " if data[:2] == b"\xff\xfe" else "8-bit ") + "file:"] + [
            "    " + repr(l) for l in text.splitlines(keepends=True)]
    return ["  reg " + " ".join(quote_cmd(a) for a in c) for c in case["commands"]]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--tool", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--count", type=int, default=int(os.environ.get("QUENFOLD_REG_DIFF_COUNT", 300)))
    p.add_argument("--seed", type=int, default=int(os.environ.get("QUENFOLD_REG_DIFF_SEED", 1)))
    p.add_argument("--timeout", type=float, help="seconds for the whole run")
    args = p.parse_args()
    if not shutil.which("wine") or not shutil.which("wineserver"):
        print("Wine is not installed (scripts/deps.sh test installs it): skipped")
        return 77
    # A stop from outside still runs the clean-up of the Wine server below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped from outside"))
    started = time.monotonic()
    deadline = started + (args.timeout or 60 + 0.25 * args.count)
    work = os.path.abspath(args.work)
    shutil.rmtree(os.path.join(work, "cases"), ignore_errors=True)
    shutil.rmtree(os.path.join(work, "failed"), ignore_errors=True)
    os.makedirs(os.path.join(work, "cases"))

    cases = []
    for i in range(args.count):
        case_id = "c%05d" % i
        case = reg_cases.make_case(args.seed, i, TOP + "\\" + case_id)
        if "file" in case:
            with open(os.path.join(work, "cases", case_id + ".reg"), "wb") as f:
                f.write(case["file"])
        cases.append((case_id, case))

    our_status, our_trees = run_ours(args.tool, cases, work)
    wine_status, wine_trees = run_wine(cases, work, deadline)

    groups = [("Wine differs from Windows", WINE_DIFFERS),
              ("Windows unrecorded", WINDOWS_UNRECORDED),
              ("quenfold-reg departs", OURS_DEPARTS),
              ("to be fixed", TO_BE_FIXED)]
    listed = {tag: (group, why) for group, table in groups for tag, why in table.items()}
    expected, failures, agree = {}, [], 0
    for case_id, case in cases:
        ours = (our_status.get(case_id), our_trees.get(case_id))
        theirs = (wine_status.get(case_id), adapt_wine(case, wine_status.get(case_id),
                                                        wine_trees.get(case_id), ours[1]))
        if ours == theirs:
            agree += 1
            continue
        known = sorted(t for t in case["tags"] if t in listed)
        for t in known:
            counts = expected.setdefault(t, [0, 0])
            counts[0] += 1
            counts[1] += len(known) == 1
        if not known:
            failures.append((case_id, case, ours, theirs))

    print("%d cases (seed %d) in %.1f s: %d agree, %d differ as listed, %d differ otherwise"
          % (len(cases), args.seed, time.monotonic() - started, agree,
             len(cases) - agree - len(failures), len(failures)))
    print("Differences by listed construct: cases, and of them those with no other listed one")
    for tag in sorted(expected, key=lambda t: (listed[t][0], t)):
        print("  %-24s %4d %4d  %s: %s" % ((tag,) + tuple(expected[tag]) + listed[tag]))
    for tag in sorted(TO_BE_FIXED):
        if tag not in expected:
            print("  %s: to be fixed, but no difference seen in this run" % tag)
    if failures:
        os.makedirs(os.path.join(work, "failed"))
    for case_id, case, ours, theirs in failures[:40]:
        print("\n%s differs (tags: %s)" % (case_id, ", ".join(sorted(case["tags"]))))
        for line in describe(case):
            print(line)
        if "file" in case:
            print("  exit status: quenfold-reg %s, Wine %s" % (ours[0], theirs[0]))
        else:
            print("  exit statuses: quenfold-reg %s, Wine %s"
                  % ([e[0] for e in ours[0] or []], [e[0] for e in theirs[0] or []]))
            for (_, mine), (_, wine) in zip(ours[0] or [], theirs[0] or []):
                if mine != wine:
                    print("  query output of quenfold-reg:\n" + indent(mine))
                    print("  query output of Wine:\n" + indent(wine))
        mine, wine = show_tree(ours[1]), show_tree(theirs[1])
        for line in mine:
            if line not in wine:
                print("  quenfold-reg only:" + line)
        for line in wine:
            if line not in mine:
                print("  Wine only:        " + line)
        if "file" in case:
            shutil.copy(os.path.join(work, "cases", case_id + ".reg"),
                        os.path.join(work, "failed", case_id + ".reg"))
    if len(failures) > 40:
        print("\n... and %d more" % (len(failures) - 40))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
