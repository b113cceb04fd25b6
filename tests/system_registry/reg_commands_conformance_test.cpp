// quenfold-reg's commands against what Windows' reg.exe does with the same
// command lines: each case is a command line with the exit status, the
// standard output and the keys below HKCU\C that reg.exe leaves. Every case
// starts from an empty HKCU\C and the commands it is given first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry_hive.h"
#include "tests/system_registry/registry_fixture.h"
#include "tests/support/test_support.h"

namespace {

using quenfold::platform::RegistryHive;
using quenfold::platform::RegistryRoot;
using Status = RegistryHive::Status;

// The initializer of a namespace-scope variable runs before main, so the environment is registered
// before any test starts. GoogleTest takes ownership of the object and deletes it, so nothing here
// may do so.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new registry_test::Environment);

using Command = std::vector<std::string>;

// The tables fill this aggregate by position, so the order of the fields is part of every case,
// and a new field belongs at the end with a default. Refusals stop after `out` and leave `store`
// and `input` at their defaults. A case that is answered "n" and ends with status 1 passes {} for
// `store` merely to reach `input`.
struct Case {
  const char* what;
  std::vector<Command> given;  // each must succeed; {"=put", path, name, type, bytes} writes raw
  Command command;
  // 0 is success, 1 a refusal, a cancellation or a search without a match, and 2 a comparison that
  // found differences. check() ignores `store` when this is 1 and expects the keys to be as they
  // were before the command.
  int status;
  // Standard output exactly (a UTF-16 export decoded). "" with status 1: a
  // refusal, which writes nothing there and says why on standard error.
  const char* out;
  // HKCU\C afterwards, as dumpC() writes it.
  std::vector<std::string> store;
  // Each answer carries its own line feed, as in "n\n". The default is an empty input, so a case
  // that expects a question has to give the answer here.
  const char* input = "";  // the answers to questions
};

// Compared exactly, line feed included. Cases that ask something spell the sentence out instead,
// because it follows the question on the same line: the answer comes from a file and its line feed
// is not echoed.
const char* const kDone = "The operation completed successfully.\n";

// Data as the dump shows it: text types quoted with NULs as \0 and
// backslashes doubled, other types in hex.
std::string shown(std::uint32_t type, const std::string& data) {
  // 1, 2 and 7 are REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ. Numbers are shown as their stored
  // bytes, lowest first: a REG_DWORD of 42 gives 2a000000.
  if (type != 1 && type != 2 && type != 7) return quenfold_test::hex(data);
  // The closing NUL is part of the data and is shown too, so a string stored as one NUL appears as
  // "\0" while a value of no bytes at all appears as "".
  std::string out = "\"";
  // Doubling the backslash keeps a real backslash followed by a zero apart from a NUL. The strings
  // a and b\0c, split at #, are shown as a\0b\\0c\0\0, where only the doubled one was typed as a
  // backslash.
  for (char c : data)
    out += c == '\0' ? std::string("\\0") : c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out + "\"";
}

// HKCU\C and everything below it in the store's order: "[path]" for each
// key, then "name=type:data" for each of its values ("@" the default).
std::vector<std::string> dumpC() {
  std::vector<std::string> out;
  // The store is opened anew on each call, so the dump reads what the program run just before has
  // left rather than the state of an older handle.
  auto db = RegistryHive::open(RegistryRoot::CurrentUser);
  // A line that no key or value can produce, which tells a store that does not open from one that
  // merely has no key C.
  if (!db) return {"(no store)"};
  RegistryHive::KeyId top = 0;
  // Without a key C the dump is empty. A refused command on an empty store must leave it so, which
  // shows that it did not even create the key.
  if (db.findKey(RegistryHive::kHiveKey, "C", top) != Status::Ok) return out;
  // A stack of keys still to be written, each with its path from C down. It replaces recursion,
  // and the top entry is the next one in the dump.
  std::vector<std::pair<RegistryHive::KeyId, std::string>> todo{{top, "C"}};
  while (!todo.empty()) {
    // This has to be a copy: pop_back() destroys the entry, and the push_back() calls below may
    // move the others, while the path is still needed to build those of the sub-keys.
    auto [id, path] = todo.back();
    todo.pop_back();
    out.push_back("[" + path + "]");
    std::vector<RegistryHive::Value> values;
    std::vector<RegistryHive::SubKey> subKeys;
    db.listValues(id, values);
    db.listSubKeys(id, subKeys);
    for (const auto& v : values)
      out.push_back((v.name.empty() ? "@" : v.name) + "=" + std::to_string(v.type) + ":" +
                    shown(v.type, v.data));
    // Pushed last to first, so that the first sub-key is on top and its whole branch is written
    // before its next sibling. With S and T below K, T is pushed and then S, which gives K, S,
    // anything below S, and then T.
    for (auto s = subKeys.rbegin(); s != subKeys.rend(); ++s)
      todo.push_back({s->id, path + "\\" + s->name});
  }
  return out;
}

// Runs the program once with `args` and waits for its result: the exit status and what it wrote to
// standard output and standard error. The arguments stay a list of separate strings, so
// backslashes, % and # in the cases need no shell quoting.
quenfold_test::ProgramRun run(const Command& args, const std::string& input) {
  // argv[0] is the program itself; a case holds only what comes after it.
  Command argv{QUENFOLD_REG_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  quenfold_test::ProgramOptions options;
  // A fixed folder, so that no result depends on where the tests were started.
  options.workingFolder = "/";
  // One path serves every run and is rewritten before each, so runs that share a store folder must
  // follow one another and not overlap.
  const std::string answers = registry_test::storeFolder() + "/answers";
  quenfold_test::writeWholeFile(answers, input);
  options.input = answers;
  return quenfold_test::runProgram(argv, options);
}

// A .reg file on standard output as text: UTF-16LE after its BOM, read as
// the ASCII these cases use.
std::string asText(const std::string& out) {
  // Anything that does not begin with the BOM is returned unchanged, which lets check() pass every
  // command's output through here. An empty output is fine too: comparing from position 0 is valid
  // and finds a difference.
  if (out.compare(0, 2, "\xFF\xFE") != 0) return out;
  std::string text;
  // Takes the low byte of each unit: after the BOM, 5B 00 43 00 becomes "[C". The bound of i + 1
  // keeps the loop within the data if the length is odd. Carriage returns survive, which is why
  // the export cases expect \r\n.
  for (std::size_t i = 2; i + 1 < out.size(); i += 2) text += out[i];
  return text;
}

// Writes a value directly through RegistryHive, for data that the add command does not produce:
// {"=put", "C", "a", "1", ""} stores a REG_SZ of no bytes, where add would store a closing NUL.
// The path starts below HKCU, so it is "C" and not "HKCU\C". The function must return void because
// the ASSERT macros return from it.
void put(const Command& c) {
  auto db = RegistryHive::open(RegistryRoot::CurrentUser);
  ASSERT_TRUE(db);
  RegistryHive::KeyId id = 0;
  // The key may exist already. In the export case C holds the value b by now, and b has to stay,
  // ahead of the new value.
  ASSERT_EQ(db.createKey(RegistryHive::kHiveKey, c[1], id), Status::Ok);
  // The bytes are given in hex and written as they are, with no terminator added; a string that
  // should have one must include it as 00.
  const std::string data = quenfold_test::unhex(c[4]);
  ASSERT_EQ(db.writeValue(id, c[2], static_cast<std::uint32_t>(std::stoul(c[3])), data.data(),
                          data.size()),
            Status::Ok);
}

// Runs one case: clears the keys, applies the given commands, takes a dump, runs the command and
// compares status, output and keys. It returns void so that ASSERT_EQ can leave it, which ends
// this case but not the loop over its table.
void check(const Case& c) {
  // Adds the case's name to every failure reported until the function returns, those inside put()
  // included. Without it a failure would not tell which row of the table it belongs to.
  SCOPED_TRACE(c.what);
  // The result is not checked, since there may be no such key to delete. /f keeps the command from
  // asking.
  run({"delete", "HKCU\\C", "/f"}, "");
  // One comparison copies into HKLM\C. dumpC() reads HKCU only, so keys left there would affect
  // later cases without showing up in any dump.
  run({"delete", "HKLM\\C", "/f"}, "");
  for (const auto& g : c.given) {
    // Not a command of the program: it is handled in this process and must not reach run().
    if (g[0] == "=put") {
      put(g);
      continue;
    }
    // There are no answers for these commands, so those that could ask before overwriting or
    // deleting need /f.
    auto r = run(g, "");
    ASSERT_EQ(r.status, 0) << g[0] << " " << g[1] << ": " << r.err;
  }
  // Taken after the given commands, because those are the state that a failing command must
  // preserve. Which dump is compared at the end depends on the status the case expects, not on the
  // one the program returned.
  const std::vector<std::string> before = dumpC();
  auto r = run(c.command, c.input);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(asText(r.out), c.out);
  // rfind() from position 0 can match only at the start, so this tests a prefix. Status 1 with
  // some expected output is no refusal: a canceled question, or a search that ends with 0 matches,
  // has already said so on standard output.
  if (c.status == 1 && *c.out == '\0') EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << r.err;
  // A command that fails or is canceled leaves everything as it was.
  EXPECT_EQ(dumpC(), c.status == 1 ? before : c.store);
}

// Creates C and K on the way and gives K one REG_SZ value, v. As /v is named, K gets no default
// value, unlike with a plain add of the key. Both this and kAddSub must stay above the tables,
// which copy them during initialization, and that runs in the order of definition.
const Command kAddK = {"add", "HKCU\\C\\K", "/v", "v", "/d", "x", "/f"};
// Works without kAddK as well: K is then created on the way to S and has no values of its own,
// which one of the query cases relies on.
const Command kAddSub = {"add", "HKCU\\C\\K\\S", "/v", "w", "/d", "y", "/f"};

// Stored forms worth tracing: DeAdBeEf0DD has 11 digits, so a zero goes in front and six bytes
// result, 0d ea db ee f0 dd. REG_DWORD 0x10 becomes 10 00 00 00. For REG_MULTI_SZ the default
// separator is the two characters \0; each string gets its NUL and the list one more, so a\0b is
// stored as a, NUL, b, NUL, NUL, and a closing separator adds nothing. -1 is accepted for
// REG_QWORD as all ones but refused for REG_DWORD.
const Case kAdd[] = {
    {"add KEY leaves an empty default value",
     {},
     {"add", "HKCU\\C\\K", "/f"},
     0,
     kDone,
     {"[C]", "[C\\K]", "@=1:\"\\0\""}},
    {"add KEY /f replaces a default value with the empty one",
     {{"add", "HKCU\\C", "/ve", "/d", "old", "/f"}},
     {"add", "HKCU\\C", "/f"},
     0,
     kDone,
     {"[C]", "@=1:\"\\0\""}},
    {"/d alone sets the default value",
     {},
     {"add", "HKCU\\C", "/d", "x", "/f"},
     0,
     kDone,
     {"[C]", "@=1:\"x\\0\""}},
    {"/v without /d is an empty string",
     {},
     {"add", "HKCU\\C", "/v", "v", "/f"},
     0,
     kDone,
     {"[C]", "v=1:\"\\0\""}},
    {"one trailing backslash is taken",
     {},
     {"add", "HKCU\\C\\", "/v", "v", "/t", "REG_EXPAND_SZ", "/d", "%HOME%", "/f"},
     0,
     kDone,
     {"[C]", "v=2:\"%HOME%\\0\""}},
    {"REG_NONE holds its data as a UTF-16 string",
     {},
     {"add", "HKCU\\C", "/v", "n", "/t", "REG_NONE", "/d", "ab", "/f"},
     0,
     kDone,
     {"[C]", "n=0:610062000000"}},
    {"REG_DWORD_LITTLE_ENDIAN is REG_DWORD",
     {},
     {"add", "HKCU\\C", "/v", "n", "/t", "reg_dword_little_endian", "/d", "0x10", "/f"},
     0,
     kDone,
     {"[C]", "n=4:10000000"}},
    {"REG_DWORD up to 4294967295",
     {},
     {"add", "HKCU\\C", "/v", "n", "/t", "REG_DWORD", "/d", "4294967295", "/f"},
     0,
     kDone,
     {"[C]", "n=4:ffffffff"}},
    {"an odd number of hex digits has a leading zero",
     {},
     {"add", "HKCU\\C", "/v", "b", "/t", "REG_BINARY", "/d", "DeAdBeEf0DD", "/f"},
     0,
     kDone,
     {"[C]", "b=3:0deadbeef0dd"}},
    {"REG_BINARY without data is empty",
     {},
     {"add", "HKCU\\C", "/v", "b", "/t", "REG_BINARY", "/f"},
     0,
     kDone,
     {"[C]", "b=3:"}},
    {"REG_QWORD -1",
     {},
     {"add", "HKCU\\C", "/v", "q", "/t", "REG_QWORD", "/d", "-1", "/f"},
     0,
     kDone,
     {"[C]", "q=11:ffffffffffffffff"}},
    {"REG_QWORD in hex and at its largest",
     {{"add", "HKCU\\C", "/v", "h", "/t", "REG_QWORD", "/d", "0X1122334455667788", "/f"}},
     {"add", "HKCU\\C", "/v", "q", "/t", "REG_QWORD", "/d", "18446744073709551615", "/f"},
     0,
     kDone,
     {"[C]", "h=11:8877665544332211", "q=11:ffffffffffffffff"}},
    {"REG_MULTI_SZ strings",
     {},
     {"add", "HKCU\\C", "/v", "m", "/t", "REG_MULTI_SZ", "/d", "a\\0b", "/f"},
     0,
     kDone,
     {"[C]", "m=7:\"a\\0b\\0\\0\""}},
    {"REG_MULTI_SZ with a closing separator",
     {},
     {"add", "HKCU\\C", "/v", "m", "/t", "REG_MULTI_SZ", "/d", "a\\0", "/f"},
     0,
     kDone,
     {"[C]", "m=7:\"a\\0\\0\""}},
    {"REG_MULTI_SZ with a separator of its own",
     {},
     {"add", "HKCU\\C", "/v", "m", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "a#b\\0c#", "/f"},
     0,
     kDone,
     {"[C]", "m=7:\"a\\0b\\\\0c\\0\\0\""}},
    {"REG_QWORD without /d is 0",
     {},
     {"add", "HKCU\\C", "/v", "q", "/t", "REG_QWORD", "/f"},
     0,
     kDone,
     {"[C]", "q=11:0000000000000000"}},
    {"REG_MULTI_SZ of the separator alone",
     {{"add", "HKCU\\C", "/v", "n", "/t", "REG_MULTI_SZ", "/d", "\\0", "/f"}},
     {"add", "HKCU\\C", "/v", "m", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "#", "/f"},
     0,
     kDone,
     {"[C]", "n=7:\"\\0\\0\"", "m=7:\"\\0\\0\""}},
    {"a value's place is kept when it is rewritten",
     {{"add", "HKCU\\C", "/v", "b", "/f"}, {"add", "HKCU\\C", "/v", "a", "/f"}},
     {"add", "HKCU\\C", "/v", "B", "/d", "new", "/f"},
     0,
     kDone,
     {"[C]", "b=1:\"new\\0\"", "a=1:\"\\0\""}},
    {"overwriting asks; no keeps the value",
     {kAddK},
     {"add", "HKCU\\C\\K", "/v", "v", "/d", "new"},
     1,
     "Value v exists, overwrite(Yes/No)? The operation was canceled by the user.\n",
     {},
     "n\n"},
    {"overwriting asks; yes replaces the value",
     {kAddK},
     {"add", "HKCU\\C\\K", "/v", "v", "/d", "new"},
     0,
     "Value v exists, overwrite(Yes/No)? The operation completed successfully.\n",
     {"[C]", "[C\\K]", "v=1:\"new\\0\""},
     "yes\n"},
    // Refused, changing nothing.
    {"REG_DWORD without /d", {}, {"add", "HKCU\\C", "/v", "n", "/t", "REG_DWORD", "/f"}, 1, ""},
    {"REG_QWORD -0x1",
     {},
     {"add", "HKCU\\C", "/v", "n", "/t", "REG_QWORD", "/d", "-0x1", "/f"},
     1,
     ""},
    {"REG_DWORD -1", {}, {"add", "HKCU\\C", "/v", "n", "/t", "REG_DWORD", "/d", "-1", "/f"}, 1, ""},
    {"REG_DWORD beyond 32 bits",
     {},
     {"add", "HKCU\\C", "/v", "n", "/t", "REG_DWORD", "/d", "0x100000000", "/f"},
     1,
     ""},
    {"REG_QWORD that is no number",
     {},
     {"add", "HKCU\\C", "/v", "n", "/t", "REG_QWORD", "/d", "12a", "/f"},
     1,
     ""},
    {"REG_BINARY that is not hex",
     {},
     {"add", "HKCU\\C", "/v", "b", "/t", "REG_BINARY", "/d", "0g", "/f"},
     1,
     ""},
    {"REG_MULTI_SZ with an empty string first",
     {},
     {"add", "HKCU\\C", "/v", "m", "/t", "REG_MULTI_SZ", "/d", "\\0a", "/f"},
     1,
     ""},
    {"REG_MULTI_SZ with an empty string inside",
     {},
     {"add", "HKCU\\C", "/v", "m", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0b", "/f"},
     1,
     ""},
    {"a separator of two characters",
     {},
     {"add", "HKCU\\C", "/v", "m", "/t", "REG_MULTI_SZ", "/s", "##", "/d", "a##b", "/f"},
     1,
     ""},
    {"an unknown type", {}, {"add", "HKCU\\C", "/v", "n", "/t", "REG_FOO", "/f"}, 1, ""},
    {"a repeated switch", {}, {"add", "HKCU\\C", "/v", "a", "/v", "b", "/f"}, 1, ""},
    {"a repeated flag", {}, {"add", "HKCU\\C", "/v", "a", "/f", "-F"}, 1, ""},
    {"/v with /ve", {}, {"add", "HKCU\\C", "/v", "a", "/ve", "/f"}, 1, ""},
    {"two trailing backslashes", {}, {"add", "HKCU\\C\\\\", "/v", "a", "/f"}, 1, ""},
    {"a value on a hive", {}, {"add", "HKCU", "/v", "a", "/d", "x", "/f"}, 1, ""},
    {"a default value on a hive", {}, {"add", "HKEY_CURRENT_USER\\", "/f"}, 1, ""},
};

// Keys are found whatever their case but printed as stored: hkcu\c\k is shown as
// HKEY_CURRENT_USER\C\K. The unchanged keys are listed in `store` because a query must not alter
// them. To get a key with no values at all, one case adds a value to E and removes it with /va; a
// plain add would leave an empty default value, and E's block would not be empty.
const Case kQuery[] = {
    {"values, then sub-keys",
     {kAddK, kAddSub, {"add", "HKCU\\C\\K\\T", "/f"}},
     {"query", "hkcu\\c\\k"},
     0,
     "\nHKEY_CURRENT_USER\\C\\K\n"
     "    v    REG_SZ    x\n"
     "\n"
     "HKEY_CURRENT_USER\\C\\K\\S\n"
     "HKEY_CURRENT_USER\\C\\K\\T\n",
     {"[C]", "[C\\K]", "v=1:\"x\\0\"", "[C\\K\\S]", "w=1:\"y\\0\"", "[C\\K\\T]", "@=1:\"\\0\""}},
    {"a key without values lists only its sub-keys",
     {kAddSub},
     {"query", "HKCU\\C"},
     0,
     "\nHKEY_CURRENT_USER\\C\\K\n",
     {"[C]", "[C\\K]", "[C\\K\\S]", "w=1:\"y\\0\""}},
    {"every type in creation order",
     {{"add", "HKCU\\C", "/v", "s", "/f"},
      {"add", "HKCU\\C", "/v", "d", "/t", "REG_DWORD", "/d", "42", "/f"},
      {"add", "HKCU\\C", "/v", "q", "/t", "REG_QWORD", "/d", "0x100000000", "/f"},
      {"add", "HKCU\\C", "/v", "b", "/t", "REG_BINARY", "/d", "00ff", "/f"},
      {"add", "HKCU\\C", "/v", "m", "/t", "REG_MULTI_SZ", "/d", "a\\0b", "/f"},
      {"add", "HKCU\\C", "/v", "e", "/t", "REG_EXPAND_SZ", "/d", "%X%", "/f"},
      {"add", "HKCU\\C", "/v", "n", "/t", "REG_NONE", "/f"},
      {"add", "HKCU\\C", "/ve", "/d", "dflt", "/f"}},
     {"query", "HKCU\\C"},
     0,
     "\nHKEY_CURRENT_USER\\C\n"
     "    s    REG_SZ    \n"
     "    d    REG_DWORD    0x2a\n"
     "    q    REG_QWORD    0x100000000\n"
     "    b    REG_BINARY    00FF\n"
     "    m    REG_MULTI_SZ    a\\0b\n"
     "    e    REG_EXPAND_SZ    %X%\n"
     "    n    REG_NONE    0000\n"
     "    (Default)    REG_SZ    dflt\n"
     "\n",
     {"[C]", "s=1:\"\\0\"", "d=4:2a000000", "q=11:0000000001000000", "b=3:00ff",
      "m=7:\"a\\0b\\0\\0\"", "e=2:\"%X%\\0\"", "n=0:0000", "@=1:\"dflt\\0\""}},
    {"/s ends every key's block with a blank line",
     {kAddK, kAddSub, {"add", "HKCU\\C\\K\\S\\U", "/v", "u", "/f"}},
     {"query", "HKCU\\C\\K", "/s"},
     0,
     "\nHKEY_CURRENT_USER\\C\\K\n"
     "    v    REG_SZ    x\n"
     "\n"
     "HKEY_CURRENT_USER\\C\\K\\S\n"
     "    w    REG_SZ    y\n"
     "\n"
     "HKEY_CURRENT_USER\\C\\K\\S\\U\n"
     "    u    REG_SZ    \n"
     "\n",
     {"[C]", "[C\\K]", "v=1:\"x\\0\"", "[C\\K\\S]", "w=1:\"y\\0\"", "[C\\K\\S\\U]", "u=1:\"\\0\""}},
    {"/s shows the queried key only with values, its sub-keys always",
     {kAddSub,
      {"add", "HKCU\\C\\K\\S\\E", "/v", "u", "/f"},
      {"delete", "HKCU\\C\\K\\S\\E", "/va", "/f"}},
     {"query", "HKCU\\C\\K", "/s"},
     0,
     "\nHKEY_CURRENT_USER\\C\\K\\S\n"
     "    w    REG_SZ    y\n"
     "\n"
     "HKEY_CURRENT_USER\\C\\K\\S\\E\n"
     "\n",
     {"[C]", "[C\\K]", "[C\\K\\S]", "w=1:\"y\\0\"", "[C\\K\\S\\E]"}},
    {"/v NAME",
     {kAddK},
     {"query", "HKCU\\C\\K", "/v", "V"},
     0,
     "\nHKEY_CURRENT_USER\\C\\K\n    v    REG_SZ    x\n\n",
     {"[C]", "[C\\K]", "v=1:\"x\\0\""}},
    {"/ve without a default value",
     {kAddK},
     {"query", "HKCU\\C\\K", "/ve"},
     0,
     "\nHKEY_CURRENT_USER\\C\\K\n    (Default)    REG_SZ    (value not set)\n\n",
     {"[C]", "[C\\K]", "v=1:\"x\\0\""}},
    {"/v NAME /s searches the sub-keys",
     {kAddK, {"add", "HKCU\\C\\K\\S", "/v", "v", "/d", "z", "/f"}, {"add", "HKCU\\C\\K\\T", "/f"}},
     {"query", "HKCU\\C", "/v", "v", "/s"},
     0,
     "\nHKEY_CURRENT_USER\\C\\K\n"
     "    v    REG_SZ    x\n"
     "\n"
     "HKEY_CURRENT_USER\\C\\K\\S\n"
     "    v    REG_SZ    z\n"
     "\n"
     "End of search: 2 match(es) found.\n",
     {"[C]", "[C\\K]", "v=1:\"x\\0\"", "[C\\K\\S]", "v=1:\"z\\0\"", "[C\\K\\T]", "@=1:\"\\0\""}},
    {"/v NAME /s that finds nothing",
     {kAddK},
     {"query", "HKCU\\C", "/v", "nothing", "/s"},
     1,
     "\nEnd of search: 0 match(es) found.\n",
     {}},
    {"/v NAME that is missing", {kAddK}, {"query", "HKCU\\C\\K", "/v", "w"}, 1, ""},
    {"a key that is missing", {}, {"query", "HKCU\\C\\Missing"}, 1, ""},
    {"/v twice", {kAddK}, {"query", "HKCU\\C\\K", "/v", "v", "/v", "v"}, 1, ""},
};

// Deleting K leaves its parent, so [C] remains even when nothing is below it. /va removes K's
// values but neither K nor S. The unanswered cases use /f; the two without it check the exact
// question, which gives the key's full hive name even though HKCU was typed.
const Case kDelete[] = {
    {"a key with everything below it",
     {kAddK, kAddSub},
     {"delete", "HKCU\\C\\K", "/f"},
     0,
     kDone,
     {"[C]"}},
    {"a value",
     {kAddK, {"add", "HKCU\\C\\K", "/v", "w", "/f"}},
     {"delete", "HKCU\\C\\K", "/v", "V", "/f"},
     0,
     kDone,
     {"[C]", "[C\\K]", "w=1:\"\\0\""}},
    {"the default value",
     {kAddK, {"add", "HKCU\\C\\K", "/f"}},
     {"delete", "HKCU\\C\\K", "/ve", "/f"},
     0,
     kDone,
     {"[C]", "[C\\K]", "v=1:\"x\\0\""}},
    {"/va keeps the sub-keys",
     {kAddK, kAddSub},
     {"delete", "HKCU\\C\\K", "/va", "/f"},
     0,
     kDone,
     {"[C]", "[C\\K]", "[C\\K\\S]", "w=1:\"y\\0\""}},
    {"deleting a key asks; no keeps it",
     {kAddK},
     {"delete", "HKCU\\C\\K"},
     1,
     "Permanently delete the registry key HKEY_CURRENT_USER\\C\\K (Yes/No)? The operation "
     "was canceled by the user.\n",
     {},
     "n\n"},
    {"deleting a value asks; yes deletes it",
     {kAddK},
     {"delete", "HKCU\\C\\K", "/v", "v"},
     0,
     "Delete the registry value v (Yes/No)? The operation completed successfully.\n",
     {"[C]", "[C\\K]"},
     "y\n"},
    {"a value that is missing", {kAddK}, {"delete", "HKCU\\C\\K", "/v", "w", "/f"}, 1, ""},
    {"a hive", {kAddK}, {"delete", "HKCU", "/f"}, 1, ""},
    {"/va with /v", {kAddK}, {"delete", "HKCU\\C\\K", "/va", "/v", "v", "/f"}, 1, ""},
};

// Answering no skips that one value and is not a failure: v in New keeps its empty string, w is
// still copied, and the status is 0, so `store` is compared. Only v exists on both sides, hence a
// single question. Copying K into K\In is allowed for the values alone and refused with /s, where
// the target would lie within the branch being copied.
const Case kCopy[] = {
    {"the values only without /s",
     {kAddK, kAddSub},
     {"copy", "HKCU\\C\\K", "HKCU\\C\\New"},
     0,
     kDone,
     {"[C]", "[C\\K]", "v=1:\"x\\0\"", "[C\\K\\S]", "w=1:\"y\\0\"", "[C\\New]", "v=1:\"x\\0\""}},
    {"everything below with /s, in order",
     {{"add", "HKCU\\C\\K", "/v", "z", "/f"}, kAddK, kAddSub},
     {"copy", "HKCU\\C\\K", "HKCU\\C\\New", "/s"},
     0,
     kDone,
     {"[C]", "[C\\K]", "z=1:\"\\0\"", "v=1:\"x\\0\"", "[C\\K\\S]", "w=1:\"y\\0\"", "[C\\New]",
      "z=1:\"\\0\"", "v=1:\"x\\0\"", "[C\\New\\S]", "w=1:\"y\\0\""}},
    {"over values that exist, with /f",
     {kAddK, {"add", "HKCU\\C\\New", "/v", "v", "/d", "old", "/f"}},
     {"copy", "HKCU\\C\\K", "HKCU\\C\\New", "/f"},
     0,
     kDone,
     {"[C]", "[C\\K]", "v=1:\"x\\0\"", "[C\\New]", "v=1:\"x\\0\""}},
    {"over a value that exists, answered no",
     {kAddK, {"add", "HKCU\\C\\K", "/v", "w", "/f"}, {"add", "HKCU\\C\\New", "/v", "v", "/f"}},
     {"copy", "HKCU\\C\\K", "HKCU\\C\\New"},
     0,
     "Value v exists in HKEY_CURRENT_USER\\C\\New, overwrite(Yes/No/All)? "
     "The operation completed successfully.\n",
     {"[C]", "[C\\K]", "v=1:\"x\\0\"", "w=1:\"\\0\"", "[C\\New]", "v=1:\"\\0\"", "w=1:\"\\0\""},
     "n\n"},
    {"into a key of its own without /s",
     {kAddK},
     {"copy", "HKCU\\C\\K", "HKCU\\C\\K\\In"},
     0,
     kDone,
     {"[C]", "[C\\K]", "v=1:\"x\\0\"", "[C\\K\\In]", "v=1:\"x\\0\""}},
    {"onto itself", {kAddK}, {"copy", "HKCU\\C\\K", "hkcu\\c\\k\\", "/f"}, 1, ""},
    {"into itself with /s", {kAddK}, {"copy", "HKCU\\C\\K", "HKCU\\C\\k\\In", "/s", "/f"}, 1, ""},
    {"onto a hive", {kAddK}, {"copy", "HKCU\\C\\K", "HKLM", "/f"}, 1, ""},
    {"from a key that is missing", {}, {"copy", "HKCU\\C\\No", "HKCU\\C\\New", "/f"}, 1, ""},
    {"with one key", {kAddK}, {"copy", "HKCU\\C\\K", "/f"}, 1, ""},
};

// The whole output when no value lines come first, the leading blank line included. With /os or
// /oa equal values are listed ahead of it, so those cases write the text out.
const char* const kIdentical =
    "\nResult Compared: Identical\nThe operation completed successfully.\n";

// Status 2 means that the comparison worked and found a difference, so the keys are still checked
// against `store`. Lines begin with < for the first key, > for the second and = for equal values.
// By default only differences are listed; /oa adds the equal ones, /os lists only those and /on
// lists nothing. In the case across the hives, `store` shows the HKCU side alone, as dumpC() does
// not read HKLM.
const Case kCompare[] = {
    {"identical keys",
     {kAddK, {"copy", "HKCU\\C\\K", "HKCU\\C\\L", "/s", "/f"}},
     {"compare", "HKCU\\C\\K", "HKCU\\C\\L", "/s"},
     0,
     kIdentical,
     {"[C]", "[C\\K]", "v=1:\"x\\0\"", "[C\\L]", "v=1:\"x\\0\""}},
    {"values that differ, and one on one side",
     {kAddK,
      {"add", "HKCU\\C\\L", "/v", "v", "/d", "y", "/f"},
      {"add", "HKCU\\C\\L", "/v", "w", "/t", "REG_DWORD", "/d", "1", "/f"}},
     {"compare", "HKCU\\C\\K", "HKCU\\C\\L"},
     2,
     "< Value: HKEY_CURRENT_USER\\C\\K  v  REG_SZ  x\n"
     "> Value: HKEY_CURRENT_USER\\C\\L  v  REG_SZ  y\n"
     "> Value: HKEY_CURRENT_USER\\C\\L  w  REG_DWORD  0x1\n"
     "\nResult Compared: Different\nThe operation completed successfully.\n",
     {"[C]", "[C\\K]", "v=1:\"x\\0\"", "[C\\L]", "v=1:\"y\\0\"", "w=4:01000000"}},
    {"sub-keys count with /s only",
     {kAddK, kAddSub, {"copy", "HKCU\\C\\K", "HKCU\\C\\L", "/f"}},
     {"compare", "HKCU\\C\\K", "HKCU\\C\\L"},
     0,
     kIdentical,
     {"[C]", "[C\\K]", "v=1:\"x\\0\"", "[C\\K\\S]", "w=1:\"y\\0\"", "[C\\L]", "v=1:\"x\\0\""}},
    {"a sub-key on one side, with /s and /oa",
     {kAddK, kAddSub, {"copy", "HKCU\\C\\K", "HKCU\\C\\L", "/f"}},
     {"compare", "HKCU\\C\\K", "HKCU\\C\\L", "/s", "/oa"},
     2,
     "= Value: HKEY_CURRENT_USER\\C\\K  v  REG_SZ  x\n"
     "< Key: HKEY_CURRENT_USER\\C\\K\\S\n"
     "\nResult Compared: Different\nThe operation completed successfully.\n",
     {"[C]", "[C\\K]", "v=1:\"x\\0\"", "[C\\K\\S]", "w=1:\"y\\0\"", "[C\\L]", "v=1:\"x\\0\""}},
    {"one value, with /os",
     {kAddK, {"add", "HKCU\\C\\L", "/v", "v", "/d", "x", "/f"}, {"add", "HKCU\\C\\L", "/f"}},
     {"compare", "HKCU\\C\\K", "HKCU\\C\\L", "/v", "v", "/os"},
     0,
     "= Value: HKEY_CURRENT_USER\\C\\K  v  REG_SZ  x\n"
     "\nResult Compared: Identical\nThe operation completed successfully.\n",
     {"[C]", "[C\\K]", "v=1:\"x\\0\"", "[C\\L]", "v=1:\"x\\0\"", "@=1:\"\\0\""}},
    {"the default values, with /on",
     {{"add", "HKCU\\C\\K", "/f"}, {"add", "HKCU\\C\\L", "/d", "x", "/f"}},
     {"compare", "HKCU\\C\\K", "HKCU\\C\\L", "/ve", "/on"},
     2,
     "\nResult Compared: Different\nThe operation completed successfully.\n",
     {"[C]", "[C\\K]", "@=1:\"\\0\"", "[C\\L]", "@=1:\"x\\0\""}},
    {"across the hives",
     {kAddK, {"copy", "HKCU\\C\\K", "HKLM\\C\\K", "/f"}},
     {"compare", "HKCU\\C\\K", "HKLM\\C\\K"},
     0,
     kIdentical,
     {"[C]", "[C\\K]", "v=1:\"x\\0\""}},
    {"a key with itself", {kAddK}, {"compare", "HKCU\\C\\K", "HKEY_CURRENT_USER\\c\\K"}, 1, ""},
    {"a key that is missing", {kAddK}, {"compare", "HKCU\\C\\K", "HKCU\\C\\No"}, 1, ""},
    {"a value neither key has",
     {kAddK, {"add", "HKCU\\C\\L", "/f"}},
     {"compare", "HKCU\\C\\K", "HKCU\\C\\L", "/v", "none"},
     1,
     ""},
    {"two output switches", {kAddK}, {"compare", "HKCU\\C\\K", "HKCU\\C", "/oa", "/os"}, 1, ""},
};

// The file name - sends the export to standard output, so the expected text is the file alone,
// without the closing message of other commands. The values b, a, c show that creation order is
// kept and nothing is sorted. A REG_SZ of no bytes and one holding just a NUL both export as "",
// though the dump tells them apart. Switches are accepted only after the file name.
const Case kExport[] = {
    {"values in creation order, an empty string as \"\"",
     {{"add", "HKCU\\C", "/v", "b", "/d", "x", "/f"},
      {"=put", "C", "a", "1", ""},
      {"add", "HKCU\\C", "/v", "c", "/t", "REG_DWORD", "/d", "1", "/f"}},
     {"export", "HKCU\\C", "-"},
     0,
     "Windows Registry Editor Version 5.00\r\n\r\n"
     "[HKEY_CURRENT_USER\\C]\r\n"
     "\"b\"=\"x\"\r\n"
     "\"a\"=\"\"\r\n"
     "\"c\"=dword:00000001\r\n"
     "\r\n",
     {"[C]", "b=1:\"x\\0\"", "a=1:\"\"", "c=4:01000000"}},
    {"a switch after the file",
     {{"add", "HKCU\\C", "/f"}},
     {"export", "HKCU\\C", "-", "/Y"},
     0,
     "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\C]\r\n@=\"\"\r\n\r\n",
     {"[C]", "@=1:\"\\0\""}},
    {"a switch before the key",
     {{"add", "HKCU\\C", "/f"}},
     {"export", "/y", "HKCU\\C", "-"},
     1,
     ""},
    {"a switch before the file",
     {{"add", "HKCU\\C", "/f"}},
     {"export", "HKCU\\C", "/y", "-"},
     1,
     ""},
    {"/y twice", {{"add", "HKCU\\C", "/f"}}, {"export", "HKCU\\C", "-", "/y", "/y"}, 1, ""},
};

// Each table has its own test, and a failing case does not stop the rest, since every case clears
// the keys for itself.
TEST(RegCommands, Add) {
  for (const Case& c : kAdd) check(c);
}
TEST(RegCommands, Query) {
  for (const Case& c : kQuery) check(c);
}
TEST(RegCommands, Delete) {
  for (const Case& c : kDelete) check(c);
}
TEST(RegCommands, Copy) {
  for (const Case& c : kCopy) check(c);
}
TEST(RegCommands, Compare) {
  for (const Case& c : kCompare) check(c);
}
TEST(RegCommands, Export) {
  for (const Case& c : kExport) check(c);
}

// No run here names a key, so the test needs neither check() nor its clearing of the store. Help
// counts as asked for with / or -, with ? or h in either case, and alone or after an operation.
TEST(RegCommands, HelpIsAskedForAsOnWindows) {
  for (const Command& c : std::vector<Command>{{"/?"}, {"-?"}, {"/H"}, {"-h"}, {"add", "/?"}}) {
    auto r = run(c, "");
    EXPECT_EQ(r.status, 0) << c.back();
    // Only the beginning is fixed, the program's name and a space; the remaining help text can
    // change without breaking this.
    EXPECT_EQ(r.out.rfind("quenfold-reg ", 0), 0u) << r.out;
  }
  // An operation's help is its own.
  EXPECT_NE(run({"copy", "-H"}, "").out.find("KEY2 may be neither KEY1"), std::string::npos);
  // No arguments at all is an error, unlike a request for help, which ends with 0.
  EXPECT_EQ(run({}, "").status, 1);
  // Help with any other switch is a syntax error.
  for (const Command& c : std::vector<Command>{{"copy", "/?", "/f"}, {"query", "-s", "/?"}}) {
    auto r = run(c, "");
    EXPECT_EQ(r.status, 1) << c[1];
    // Empty output shows that the help was not printed before the command line was refused.
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
