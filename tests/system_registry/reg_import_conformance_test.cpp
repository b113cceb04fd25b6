// "quenfold-reg import" against what Windows' reg import and regedit do with
// the same .reg texts: each case is a file, the exit status and the store it
// leaves, and the lines the import reports as skipped.
#include <quenfold/registry.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/registry_hive.h"
#include "tests/system_registry/registry_fixture.h"
#include "tests/support/test_support.h"

namespace {

using quenfold::platform::RegistryHive;
using quenfold::platform::RegistryRoot;
using Status = RegistryHive::Status;

using ScopedEnv = quenfold_test::ScopedVariable;

// Runs the quenfold-reg binary and hands back its exit status and output. The argument list is
// taken by value, so putting the program's path in front leaves the caller's list alone. The tests
// set the store folder and the code page in the environment before they call this.
quenfold_test::ProgramRun tool(std::vector<std::string> args) {
  args.insert(args.begin(), QUENFOLD_REG_TOOL);
  quenfold_test::ProgramOptions options;
  // A relative file name would be looked up from the root folder, so both tests pass the .reg file
  // by its path inside their temporary folder.
  options.workingFolder = "/";
  return quenfold_test::runProgram(args, options);
}

using quenfold_test::hex;

// The store below the hive: "[path]" for each key, "path\name=type:bytes"
// for each value, names as stored (UTF-8).
void dumpKey(const RegistryHive& db, RegistryHive::KeyId id, const std::string& path,
             std::vector<std::string>& out) {
  std::vector<RegistryHive::Value> values;
  std::vector<RegistryHive::SubKey> subKeys;
  // A failed ASSERT returns from this call alone: the key is left out, the test is marked as
  // failed, and the callers further up go on with their remaining sub-keys. ASSERT also needs a
  // function that returns void, which is why the lines are collected through `out`.
  ASSERT_EQ(db.listValues(id, values), Status::Ok);
  ASSERT_EQ(db.listSubKeys(id, subKeys), Status::Ok);
  // The hive itself has the empty path and gets no line. Its sub-keys are named "" + "\\" + name,
  // so each printed path starts with a backslash, as in "[\T]".
  if (!path.empty()) out.push_back("[" + path + "]");
  // Values keep the order listValues gives them, and the tests compare whole vectors, so that
  // order is part of what is checked. A dword 2a prints as "\T\d=4:2a000000" (type 4, low byte
  // first), and a value of no bytes ends right after the colon.
  for (const auto& v : values)
    out.push_back(path + "\\" + v.name + "=" + std::to_string(v.type) + ":" + hex(v.data));
  // Depth first: a key's own line, its values, then each sub-key with everything below it.
  // Expected lists must be written in that order.
  for (const auto& s : subKeys) dumpKey(db, s.id, path + "\\" + s.name, out);
}

// Collects the lines of one hive. If the hive cannot be opened the result is empty and nothing
// fails here, so a store that was never made and a hive without keys look the same. The cases that
// expect {} accept either.
std::vector<std::string> dump(RegistryRoot root) {
  std::vector<std::string> out;
  RegistryHive::OpenError why{};
  auto db = RegistryHive::open(root, RegistryHive::Access::Read, &why);
  if (db) dumpKey(db, RegistryHive::kHiveKey, "", out);
  return out;
}

// The line numbers named in "WARNING: FILE, line N: ..." lines.
std::vector<int> skippedLines(const std::string& err) {
  std::vector<int> lines;
  for (std::size_t at = err.find(", line "); at != std::string::npos;
       at = err.find(", line ", at + 1))
    lines.push_back(std::atoi(err.c_str() + at + 7));
  return lines;
}

// A UTF-16LE file with its byte-order mark.
std::string utf16(const std::u16string& text) {
  std::string out = "\xFF\xFE";
  // Works on single code units, low byte first, and checks nothing, so an unpaired 0xD800 goes out
  // as 00 D8. The two-character list keeps zero bytes: 'W' becomes 57 00.
  for (char16_t c : text)
    out += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return out;
}

const std::string kV5 =
    "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\T]\r\n";  // lines 1 to 3
const std::string kV4 = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\T]\r\n";

// Rows fill these fields by position, so a new field belongs at the end with a default. A row that
// sets `warning` has to spell out all the fields before it.
struct Case {
  const char* what;
  std::string file;
  // Skipped lines alone still give 0. With /strict the same malformed line gives 1 and nothing is
  // imported.
  int status;
  // The whole hive in dump's order, so a key or value too many fails the case as surely as a
  // missing one.
  std::vector<std::string> user;       // the CurrentUser hive afterwards
  std::vector<int> skipped = {};       // line numbers reported as skipped
  std::vector<std::string> args = {};  // after the file name
  const char* ansiPage = "1252";
  // Empty unless given, so the other cases also check that nothing reached the LocalMachine hive.
  std::vector<std::string> machine = {};
  const char* warning = nullptr;  // a part of standard error
};

// String types appear here as the UTF-8 the store holds, not as the file's bytes. In a Version
// 5.00 file hex(2):25,00,50,00 is two UTF-16 units without a terminator, so it is stored as 25 50
// and an added 00. In a REGEDIT4 file hex(2):e9 is one character of page 1252, stored as c3 a9 00.
// Binary data, type 3, keeps its bytes.
const std::vector<Case> kCases = {
    // What regedit reads.
    {"comment after a continuation backslash",
     kV5 + "\"v\"=hex:63,6f,6e,\\;comment\r\n  74\r\n",
     0,
     {"[\\T]", "\\T\\v=3:636f6e74"}},
    {"trailing comma after the last byte",
     kV5 + "\"v\"=hex:01,02,\r\n",
     0,
     {"[\\T]", "\\T\\v=3:0102"}},
    {"comment after dword:",
     kV5 + "\"v\"=dword:0000002a ;the answer\r\n",
     0,
     {"[\\T]", "\\T\\v=4:2a000000"}},
    {"comment after the last byte",
     kV5 + "\"v\"=hex:01,02 ; two\r\n",
     0,
     {"[\\T]", "\\T\\v=3:0102"}},
    {"blank and comment lines inside continued hex data",
     kV5 + "\"v\"=hex:01,\\\r\n\r\n; between\r\n  02\r\n",
     0,
     {"[\\T]", "\\T\\v=3:0102"}},
    {"hex data whose last line ends in \\ at the end of the file",
     kV5 + "\"v\"=hex:01,02,\\",
     0,
     {"[\\T]", "\\T\\v=3:0102"}},
    {"# lines are comments", kV5 + "# a comment\r\n\"v\"=\"x\"\r\n", 0, {"[\\T]", "\\T\\v=1:7800"}},
    {"the two escapes and a comment after a string",
     kV5 + "\"a\\\\b\"=\"say \\\"hi\\\" \\\\\" ; c\r\n",
     0,
     {"[\\T]", "\\T\\a\\b=1:" + hex(std::string("say \"hi\" \\\0", 11))}},
    {"a key name with brackets",
     kV5 + "[HKEY_CURRENT_USER\\T\\[x] y]\r\n",
     0,
     {"[\\T]", "[\\T\\[x] y]"}},
    {"a deleted key's values are ignored",
     kV5 + "[-HKEY_CURRENT_USER\\T\\Gone]\r\n\"x\"=\"y\"\r\n",
     0,
     {"[\\T]"}},

    // What regedit refuses, line by line; the rest of the file is imported.
    {"continuation line that begins with the comma",
     kV5 + "\"v\"=hex:01,\\\r\n,02\r\n\"w\"=\"ok\"\r\n",
     0,
     {"[\\T]", "\\T\\w=1:6f6b00"},
     {4}},
    {"a line holding only \\ inside hex data",
     kV5 + "\"v\"=hex:01,\\\r\n  \\\r\n  02\r\n\"w\"=\"ok\"\r\n",
     0,
     {"[\\T]", "\\T\\w=1:6f6b00"},
     {4, 6}},
    {"\\0 is no escape",
     kV5 + "\"v\"=\"\\0\"\r\n\"w\"=\"ok\"\r\n",
     0,
     {"[\\T]", "\\T\\w=1:6f6b00"},
     {4}},
    {"a line that is no registry line",
     kV5 + "\"a\"=\"1\"\r\ngarbage\r\n\"b\"=\"2\"\r\n",
     0,
     {"[\\T]", "\\T\\a=1:3100", "\\T\\b=1:3200"},
     {5}},
    {"malformed values",
     kV5 + "\"s\"=\"open\r\n\"d\"=dword:123456789\r\n\"h\"=hex:0g\r\n",
     0,
     {"[\\T]"},
     {4, 5, 6}},
    {"an unknown hive and its values",
     kV5 + "[HKEY_CLASSES_ROOT\\x]\r\n\"c\"=\"3\"\r\n[HKEY_CURRENT_USER\\T]\r\n\"d\"=\"4\"\r\n",
     0,
     {"[\\T]", "\\T\\d=1:3400"},
     {4}},
    {"a value before any key",
     "Windows Registry Editor Version 5.00\r\n\"v\"=\"x\"\r\n[HKEY_CURRENT_USER\\T]\r\n",
     0,
     {"[\\T]"},
     {2}},
    {"a hive cannot be deleted", kV5 + "[-HKEY_CURRENT_USER]\r\n", 0, {"[\\T]"}, {4}},
    {"a key name beyond Win32's limit",
     kV5 + "[HKEY_CURRENT_USER\\T\\" + std::string(256, 'k') + "]\r\n\"v\"=\"x\"\r\n",
     0,
     {"[\\T]"},
     {4}},

    // A value never lands under a key the file did not name for it.
    {"hex data open before a key line: that key and its values are left out",
     kV5 + "\"v\"=hex:01,\\\r\n[HKEY_CURRENT_USER\\T\\S]\r\n\"x\"=\"1\"\r\n\"k\"=-\r\n"
           "[HKEY_CURRENT_USER\\T\\U]\r\n\"z\"=\"2\"\r\n",
     0,
     {"[\\T]", "[\\T\\U]", "\\T\\U\\z=1:3200"},
     {4},
     {},
     "1252",
     {},
     "line 4 (and the 3 lines below it"},
    {"hex data open before a key line behind a no-break space",
     kV5 + "\"v\"=hex:01,\\\r\n\xC2\xA0[HKEY_CURRENT_USER\\T\\S]\r\n\"x\"=\"1\"\r\n",
     0,
     {"[\\T]"},
     {4}},
    {"a key line without its ']' hands nothing to the key above",
     kV5 + "[HKEY_CURRENT_USER\\T\\S\r\n\"x\"=\"1\"\r\n\r\n\"y\"=\"2\"\r\n[HKEY_CURRENT_USER\\T\\U]"
           "\r\n"
           "\"z\"=\"3\"\r\n",
     0,
     {"[\\T]", "[\\T\\U]", "\\T\\U\\z=1:3300"},
     {4},
     {},
     "1252",
     {},
     "line 4 (and the 3 lines below it"},
    {"key lines behind a BOM, a NUL or a no-break space, or without their '['",
     kV5 + "\xEF\xBB\xBF[HKEY_CURRENT_USER\\T\\S]\r\n\"w\"=\"1\"\r\n" + std::string(1, '\0') +
         "[HKEY_CURRENT_USER\\T\\S]\r\n\"x\"=\"2\"\r\n" +
         "\xC2\xA0[HKEY_CURRENT_USER\\T\\S]\r\n\"y\"=\"3\"\r\n"
         "HKEY_CURRENT_USER\\T\\S]\r\n\"z\"=\"4\"\r\n",
     0,
     {"[\\T]"},
     {4, 6, 8, 10}},
    {"an unknown hive's values stay out of the key above",
     kV5 + "[HKEY_USERS\\x]\r\n\"c\"=\"3\"\r\n",
     0,
     {"[\\T]"},
     {4}},

    // Inside open hex data.
    {"a value line is read as data: both values are lost",
     kV5 + "\"v\"=hex:01,\\\r\n\"w\"=\"x\"\r\n\"k\"=\"ok\"\r\n",
     0,
     {"[\\T]", "\\T\\k=1:6f6b00"},
     {4}},
    {"a # line ends the value, and the next line is read afresh",
     kV5 + "\"v\"=hex:01,\\\r\n# note\r\n\"w\"=\"x\"\r\n",
     0,
     {"[\\T]", "\\T\\w=1:7800"},
     {4}},
    {"a \\ that does not follow a comma drops the value at once",
     kV5 + "\"v\"=hex:01,20\\\r\n\"w\"=\"x\"\r\n",
     0,
     {"[\\T]", "\\T\\w=1:7800"},
     {4}},

    // String data given as hex, dword: with blanks.
    {"hex(2) and hex(7) data get the NUL they lack, hex(1) data does not",
     kV5 + "\"e\"=hex(2):25,00,50,00\r\n\"m\"=hex(7):61,00\r\n\"s\"=hex(1):61,00\r\n"
           "\"t\"=hex(2):61,00,00,00\r\n",
     0,
     {"[\\T]", "\\T\\e=2:255000", "\\T\\m=7:6100", "\\T\\s=1:61", "\\T\\t=2:6100"}},
    {"REGEDIT4 hex(2) data gets its NUL before the conversion",
     kV4 + "\"p\"=hex(2):25,50,41,54,48,25\r\n\"q\"=hex(2):e9\r\n",
     0,
     {"[\\T]", "\\T\\p=2:25504154482500", "\\T\\q=2:c3a900"}},
    {"empty hex data of every type is a value of no bytes",
     kV5 + "\"s\"=hex(1):\r\n\"e\"=hex(2):\r\n\"m\"=hex(7):\r\n\"b\"=hex:\r\n",
     0,
     {"[\\T]", "\\T\\s=1:", "\\T\\e=2:", "\\T\\m=7:", "\\T\\b=3:"}},
    {"dword: with blanks before its digits",
     kV5 + "\"d\"=dword: \t2a\r\n",
     0,
     {"[\\T]", "\\T\\d=4:2a000000"}},

    // Line ends.
    {"lines that end in a lone CR",
     "Windows Registry Editor Version 5.00\r\r[HKEY_CURRENT_USER\\T]\r\"v\"=\"x\"\r",
     0,
     {"[\\T]", "\\T\\v=1:7800"}},
    {"lines that end in CR CR LF",
     "Windows Registry Editor Version "
     "5.00\r\r\n\r\r\n[HKEY_CURRENT_USER\\T]\r\r\n\"v\"=\"x\"\r\r\n",
     0,
     {"[\\T]", "\\T\\v=1:7800"}},
    {"a UTF-16 file with lone CRs",
     utf16(u"Windows Registry Editor Version 5.00\r\r[HKEY_CURRENT_USER\\T]\r\"v\"=\"x\"\r"),
     0,
     {"[\\T]", "\\T\\v=1:7800"}},

    // Unpaired surrogates of UTF-16 files stay what they are.
    {"unpaired surrogates",
     utf16(
         u"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\T]\r\n\"a\xD800\"=\"1\"\r\n"
         u"\"a\xD801\"=\"2\"\r\n\"b\xDC00\"=\"\xDBFFz\"\r\n"),
     0,
     {"[\\T]", "\\T\\a\xED\xA0\x80=1:3100", "\\T\\a\xED\xA0\x81=1:3200",
      "\\T\\b\xED\xB0\x80=1:" + hex("\xED\xAF\xBFz") + "00"}},

    // Headers.
    {"REGEDIT imports nothing",
     "REGEDIT\r\n\r\n[HKEY_CURRENT_USER\\T]\r\n\"v\"=\"x\"\r\n",
     0,
     {},
     {1}},
    {"REGEDIT3 imports nothing", "REGEDIT3\r\n\r\n[HKEY_CURRENT_USER\\T]\r\n", 0, {}, {1}},
    {"REGEDIT4 FOO imports nothing", "REGEDIT4 FOO\r\n\r\n[HKEY_CURRENT_USER\\T]\r\n", 0, {}, {1}},
    {"Version 4.00 is no header",
     "Windows Registry Editor Version 4.00\r\n\r\n[HKEY_CURRENT_USER\\T]\r\n",
     1,
     {}},
    {"Version 5 is no header",
     "Windows Registry Editor Version 5\r\n\r\n[HKEY_CURRENT_USER\\T]\r\n",
     1,
     {}},
    {"the header in another case",
     "Windows Registry Editor version 5.00\r\n\r\n[HKEY_CURRENT_USER\\T]\r\n",
     1,
     {}},
    {"a blank line before the header", "\r\n" + kV5, 1, {}},
    {"no header", "[HKEY_CURRENT_USER\\T]\r\n", 1, {}},
    {"an empty file", "", 1, {}},

    // REGEDIT4 files are ANSI text.
    {"REGEDIT4 names and strings in 1252",
     kV4 + "[HKEY_CURRENT_USER\\T\\Caf\xE9]\r\n\"caf\xE9\"=\"cr\xE8me\"\r\n",
     0,
     {"[\\T]", "[\\T\\Caf\xC3\xA9]",
      "\\T\\Caf\xC3\xA9\\caf\xC3\xA9=1:" + hex("cr\xC3\xA8me") + "00"}},
    {"REGEDIT4 names and strings in 1251",
     kV4 + "\"\xCA\xEB\xFE\xF7\"=\"\xC7\xED\xE0\xF7\xE5\xED\xE8\xE5\"\r\n",
     0,
     {"[\\T]", "\\T\\\xD0\x9A\xD0\xBB\xD1\x8E\xD1\x87=1:" +
                   hex("\xD0\x97\xD0\xBD\xD0\xB0\xD1\x87\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5") + "00"},
     {},
     {},
     "1251"},
    {"REGEDIT4 hex(2) and hex(7) data in the ANSI page",
     kV4 + "\"e\"=hex(2):25,e9,25,00\r\n\"m\"=hex(7):e9,00,61,00,00\r\n",
     0,
     {"[\\T]", "\\T\\e=2:25c3a92500", "\\T\\m=7:c3a900610000"}},
    {"Version 5.00 hex(2) data is UTF-16",
     kV5 + "\"e\"=hex(2):e9,00,00,00\r\n",
     0,
     {"[\\T]", "\\T\\e=2:c3a900"}},

    {"a Version 5.00 file that is not UTF-8 is read in the ANSI page",
     kV5 + "[HKEY_CURRENT_USER\\T\\Caf\xE9]\r\n\"caf\xE9\"=\"cr\xE8me\"\r\n",
     0,
     {"[\\T]", "[\\T\\Caf\xC3\xA9]",
      "\\T\\Caf\xC3\xA9\\caf\xC3\xA9=1:" + hex("cr\xC3\xA8me") + "00"},
     {},
     {},
     "1252",
     {},
     "in.reg: this file is not UTF-8 (line 4); it is read in the ANSI code page, code page 1252"},
    {"/strict refuses a Version 5.00 file that is not UTF-8",
     kV5 + "\"caf\xE9\"=\"x\"\r\n",
     1,
     {},
     {},
     {"/strict"}},
    {"a REGEDIT4 file that looks like UTF-8 is still read in the ANSI page",
     kV4 + "\"caf\xC3\xA9\"=\"x\"\r\n",
     0,
     {"[\\T]", "\\T\\caf\xC3\x83\xC2\xA9=1:7800"},
     {},
     {},
     "1252",
     {},
     "in.reg: this file looks like UTF-8; REGEDIT4 files are read in the ANSI code page, code "
     "page 1252"},

    // /strict: all or nothing.
    {"/strict refuses a file with a malformed line",
     kV5 + "\"a\"=\"1\"\r\ngarbage\r\n\"b\"=\"2\"\r\n",
     1,
     {},
     {},
     {"/strict"}},
    {"/strict refuses another header", "REGEDIT4 FOO\r\n\r\n", 1, {}, {}, {"/strict"}},
    {"/strict imports a clean file",
     kV5 + "\"a\"=\"1\"\r\n",
     0,
     {"[\\T]", "\\T\\a=1:3100"},
     {},
     {"/strict"}},

    // Both hives, with lines skipped in between: one transaction.
    {"both hives",
     kV5 + "bad\r\n[HKEY_LOCAL_MACHINE\\M]\r\n\"m\"=dword:1\r\n",
     0,
     {"[\\T]"},
     {4},
     {},
     "1252",
     {"[\\M]", "\\M\\m=4:01000000"}},
};

// Each case gets its own folder, so nothing imported by one can show up in the next. Most checks
// are EXPECTs, which lets the remaining cases run after a mismatch.
TEST(RegImportConformance, AsWindowsImports) {
  for (const Case& c : kCases) {
    // All cases share one test, so this label is what tells which of them failed.
    SCOPED_TRACE(c.what);
    const std::string folder = registry_test::makeTempFolder();
    // Must be set before the tool runs and stay set until both dumps are done, because the tool
    // and this process have to look at the same store.
    ScopedEnv store("QUENFOLD_REGISTRY_DIR", folder.c_str());
    ScopedEnv page("QUENFOLD_ANSI_CODEPAGE", c.ansiPage);
    const std::string file = folder + "/in.reg";
    ASSERT_TRUE(quenfold_test::writeWholeFile(file, c.file));
    std::vector<std::string> args = {"import", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const quenfold_test::ProgramRun r = tool(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Ties the word to the exit status in both directions: a failed import must print "ERROR", and
    // a successful one must not, even when it warns about skipped lines.
    EXPECT_EQ(r.status == 0, r.err.find("ERROR") == std::string::npos) << r.err;
    EXPECT_EQ(dump(RegistryRoot::CurrentUser), c.user);
    EXPECT_EQ(dump(RegistryRoot::LocalMachine), c.machine);
    // Refused files leave `skipped` empty in the table whatever lines their messages name, so the
    // numbers are compared for successful imports only.
    if (c.status == 0) {
      EXPECT_EQ(skippedLines(r.err), c.skipped) << r.err;
    }
    if (c.warning) EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    // Comes last because the folder holds the store that the dumps read.
    std::filesystem::remove_all(folder);
  }
}

// The library, in the code page the file was written in, finds what a
// REGEDIT4 file names and reads its strings back as written.
TEST(RegImportConformance, Regedit4TextReachesTheLibrary) {
  using quenfold::platform::Narrow;
  // The Registry calls below convert in this process, so its own page matters, not just the
  // tool's. The bytes C3 A9 are one UTF-8 character that page 1252 holds as E9; under a page that
  // gives anything else the expected strings would not match. It is asked before the variable is
  // set below.
  if (quenfold::platform::narrowToNarrow(Narrow::utf8, Narrow::ansi, "\xC3\xA9", 2) != "\xE9")
    GTEST_SKIP() << "the test's names need code page 1252";
  const std::string folder = registry_test::makeTempFolder();
  ScopedEnv store("QUENFOLD_REGISTRY_DIR", folder.c_str());
  ScopedEnv page("QUENFOLD_ANSI_CODEPAGE", "1252");
  ASSERT_TRUE(quenfold_test::writeWholeFile(
      folder + "/in.reg", kV4 + "[HKEY_CURRENT_USER\\T\\Caf\xE9]\r\n\"caf\xE9\"=\"cr\xE8me\"\r\n"));
  // Stops here on failure, since reading a value that was not imported would throw and hide the
  // cause.
  ASSERT_EQ(tool({"import", folder + "/in.reg"}).status, 0);
  // The file names the key with E9 and this asks for C9, the capital of the same letter in page
  // 1252, so the lookup must ignore case beyond ASCII. The string comes back with the file's byte
  // E8, although the store holds it as C3 A8.
  EXPECT_EQ(Registry(Registry::CurrentUser, "T\\CAF\xC9").readString("caf\xE9"), "cr\xE8me");
  std::filesystem::remove_all(folder);
}

}  // namespace
