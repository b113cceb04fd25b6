// quenfold-reg, run as a program from a folder without the library's data,
// against the test's own store.
#include <quenfold/registry.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/registry_hive.h"
#include "tests/system_registry/read_only_store.h"
#include "tests/system_registry/registry_fixture.h"
#include "tests/support/test_support.h"

namespace {

using quenfold::platform::RegistryHive;
using quenfold::platform::RegistryRoot;
using Status = RegistryHive::Status;

// Runs during static initialization, before `main` starts the tests, so the environment is
// registered in time. GoogleTest takes ownership of the object; the constant exists just to give
// the call an initializer to run in.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new registry_test::Environment);

using ToolRun = quenfold_test::ProgramRun;
using quenfold_test::readWholeFile;

// Runs the tool in "/", where ../../data/i18n/language.txt does not exist;
// `inChild` runs in the child just before the tool starts (limits, say).
ToolRun tool(const std::vector<std::string>& args, const std::function<void()>& inChild = {}) {
  // The tool's own path goes first because it becomes `argv[0]`; the arguments of the test follow
  // it unchanged, with no shell in between that would split or unquote them.
  std::vector<std::string> argv{QUENFOLD_REG_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  quenfold_test::ProgramOptions options;
  options.workingFolder = "/";
  options.inChild = inChild;
  return quenfold_test::runProgram(argv, options);
}

// Everything in a hive: "path" -> "name" -> (type, bytes), with stored names.
using Dump = std::map<std::string, std::map<std::string, std::pair<std::uint32_t, std::string>>>;

// Fills `out` depth first. Paths start with a backslash because the hive itself has the path "",
// so its child is "\SOFTWARE". Ids are left out and the maps sort by name, so two stores compare
// equal when their contents do, whatever ids or listing order they have. A failed ASSERT leaves
// just this call, with the rest of the walk going on.
void dumpKey(const RegistryHive& db, RegistryHive::KeyId id, const std::string& path, Dump& out) {
  std::vector<RegistryHive::Value> values;
  std::vector<RegistryHive::SubKey> subKeys;
  ASSERT_EQ(db.listValues(id, values), Status::Ok);
  ASSERT_EQ(db.listSubKeys(id, subKeys), Status::Ok);
  // Indexing the map creates the entry even for a key without values, so empty keys take part in
  // every comparison of dumps.
  auto& here = out[path];
  for (auto& v : values) here[v.name] = {v.type, v.data};
  // One stack frame per level: a dump suits the shallow trees of these tests, and none is taken
  // while the chain of 3000 keys exists.
  for (auto& s : subKeys) dumpKey(db, s.id, path + "\\" + s.name, out);
}

// Uses EXPECT and not ASSERT because ASSERT needs a function that returns void. If the store
// cannot be opened, the failure is recorded and an empty dump comes back. With the default
// argument a comparison covers the current user's hive and says nothing of the machine's.
Dump dump(RegistryRoot root = RegistryRoot::CurrentUser) {
  Dump out;
  auto db = RegistryHive::open(root);
  EXPECT_TRUE(db);
  if (db) dumpKey(db, RegistryHive::kHiveKey, "", out);
  return out;
}

// Points the library in this process, and the programs started from it, at another store for the
// length of a scope, then puts the former folder back. Objects that nest must end in reverse
// order, as locals do, or the wrong folder is restored.
class StoreFolder {
 public:
  // The old value is copied into a string before `setenv`, which may invalidate the pointer that
  // `getenv` returned. The variable must already be set when the object is made, since a string
  // cannot be built from a null pointer.
  explicit StoreFolder(const std::string& folder) : old_(std::getenv("QUENFOLD_REGISTRY_DIR")) {
    setenv("QUENFOLD_REGISTRY_DIR", folder.c_str(), 1);
  }
  ~StoreFolder() { setenv("QUENFOLD_REGISTRY_DIR", old_.c_str(), 1); }

 private:
  std::string old_;
};

// Creates the missing levels of `path` or finds the existing key, so repeated calls with one path
// add values to the same key. `data` is stored byte for byte: a caller who wants a terminating NUL
// has to include it. A failed ASSERT ends this helper but not the test that called it.
void put(const RegistryHive& db, const std::string& path, const std::string& name,
         std::uint32_t type, const std::string& data) {
  RegistryHive::KeyId id = 0;
  ASSERT_EQ(db.createKey(RegistryHive::kHiveKey, path, id), Status::Ok);
  ASSERT_EQ(db.writeValue(id, name, type, data.data(), data.size()), Status::Ok);
}

// Puts the byte order mark FF FE first and gives each character a zero high byte, which is right
// for ASCII and nothing else: "v" becomes FF FE 76 00. The result has 2 + 2n bytes; a caller
// looking for text in the middle of a file has to drop the first two.
std::string utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

TEST(RegistryTool, ExportThenImportGivesTheSameStore) {
  const std::string source = registry_test::makeTempFolder(),
                    target = registry_test::makeTempFolder();
  const std::string file = source + "/all.reg";
  std::mt19937 random(7);
  // The generator has a fixed seed, so a failure repeats with the same 200 KiB of data.
  std::string binary(200 * 1024, '\0');
  for (char& c : binary) c = static_cast<char>(random());
  Dump before;
  {
    StoreFolder folder(source);
    auto db = RegistryHive::open(RegistryRoot::CurrentUser);
    ASSERT_TRUE(db);
    const std::string k = "SOFTWARE\\Round Trip";
    // The lengths are given because a string built from the bare literal would stop at the first
    // NUL: "default" is 7 bytes and its NUL the eighth. The stored NUL is part of what the round
    // trip has to preserve.
    put(db, k, "", 1, std::string("default\0", 8));
    put(db, k, "plain", 1, std::string("hello\0", 6));
    put(db, k, "quotes \"and\" \\slashes\\", 1, std::string("a \"quoted\" \\path\\\0", 18));
    // The literal is split before the "e" because a hex escape takes every hex digit that follows,
    // so \x9Fe would be read as one escape. The 13 bytes are G, r, two for the u-umlaut, two for
    // the sharp s, e, a space, four for the emoji and the NUL.
    put(db, k, "utf-8 \xC3\xBC", 1,
        std::string("Gr\xC3\xBC\xC3\x9F"
                    "e \xF0\x9F\x98\x80\0",
                    13));
    // Neither the name nor the data is valid UTF-8: C0 and FF never occur in it, 80 is a
    // continuation byte with nothing to continue, and ED A0 80 would encode a surrogate. The bytes
    // still have to come back exactly.
    put(db, k, "not utf-8 \xFF", 1, std::string("\xC0\xFF\x80\xED\xA0\x80\0", 7));
    // Comes back as three bytes without a NUL, since `before` is not adjusted for it. A plain
    // quoted line would not do, because importing "x" stores a NUL after the text.
    put(db, k, "no nul", 1, "abc");
    put(db, k, "inner nul", 1, std::string("a\0b\0", 4));
    put(db, k, "line break", 1, std::string("one\r\ntwo\0", 9));
    put(db, k, "empty", 1, "");
    put(db, k, "expand", 2, std::string("%HOME%\\x\0", 9));
    put(db, k, "multi", 7, std::string("a\0b\xC3\xA9\0\0", 7));
    put(db, k, "dword", 4, std::string("\x78\x56\x34\x12", 4));
    // Three bytes under the 32-bit type, fewer than a dword stands for; both the type and the odd
    // size must survive.
    put(db, k, "short dword", 4, std::string("\1\2\3", 3));
    put(db, k, "qword", 11, std::string("\1\2\3\4\5\6\7\x08", 8));
    put(db, k, "binary", 3, binary);
    put(db, k, "none", 0, "");
    put(db, k, "odd type", 0x12345678, "xyz");
    put(db, k + "\\Sub\\Deeper", "n", 4, std::string("\0\0\0\0", 4));
    put(db, k + "\\K\xC3\xA9y [with] \"marks\"", "v", 1, std::string("x\0", 2));
    // Names that look like the file's own syntax.
    put(db, k, "@", 1, std::string("not the default\0", 16));
    put(db, k, "; =[x]\\\"", 4, std::string("\1\0\0\0", 4));
    put(db, k + "\\ -lead ]", "  spaced  ", 1, std::string("y\0", 2));
    RegistryHive::KeyId id = 0;
    // Created without a value, so that the export has to write a key line with nothing below it. A
    // dump shows the key by its empty entry.
    ASSERT_EQ(db.createKey(RegistryHive::kHiveKey, k + "\\Empty Key", id), Status::Ok);
    before = dump();
    // A string of no bytes is written as "", as regedit writes it, and so
    // comes back as the empty string with its NUL.
    before["\\SOFTWARE\\Round Trip"]["empty"] = {1, std::string(1, '\0')};
    // The path is given in lower case, yet the dumps compare names by their exact bytes. The round
    // trip therefore succeeds only if the export writes the names as the store spells them.
    ToolRun r = tool({"export", "HKCU\\software\\round trip", file, "/y"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string bytes = readWholeFile(file);
  // The header line has 36 characters, which makes 72 bytes in UTF-16 after the two of the byte
  // order mark.
  EXPECT_EQ(bytes.substr(0, 2 + 2 * 36), utf16le("Windows Registry Editor Version 5.00"));
  {
    // The target starts as an empty folder, so equality shows both that nothing was lost and that
    // the import added nothing of its own.
    StoreFolder folder(target);
    ToolRun r = tool({"import", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dump(), before);
  }
  std::filesystem::remove_all(source);
  std::filesystem::remove_all(target);
}

TEST(RegistryTool, ImportReadsRegeditFiles) {
  // Has to stay pure ASCII: the loop below widens it to UTF-16 byte by byte, and the last of the
  // three encodings is the text as it stands. The order of lines matters too, since "Gone" and
  // "Doomed" are first made and then deleted by later lines.
  const std::string body =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_CURRENT_USER\\SOFTWARE\\Imported]\r\n"
      "@=\"the default\"\r\n"
      "\"Text\"=\"C:\\\\Program Files\\\\\\\"Q\\\"\"\r\n"
      "\"Number\"=dword:0000002a\r\n"
      "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
      "\"Expand\"=hex(2):25,00,58,00,25,00,00,00\r\n"
      "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\r\n"
      "  17,18\r\n"
      "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
      "\"Gone\"=\"soon\"\r\n"
      "\"Gone\"=-\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\SOFTWARE\\Imported\\Doomed]\r\n"
      "\"x\"=\"y\"\r\n"
      "[-HKEY_CURRENT_USER\\SOFTWARE\\Imported\\Doomed]\r\n"
      "\r\n"
      "[HKLM\\SOFTWARE\\Imported]\r\n"
      "\"Machine\"=\"wide\"\r\n";
  std::string utf16 = "\xFF\xFE";
  for (char c : body) utf16 += std::string{c, '\0'};
  const std::vector<std::pair<const char*, std::string>> encodings = {
      {"UTF-16LE", utf16}, {"UTF-8 with BOM", "\xEF\xBB\xBF" + body}, {"ASCII", body}};
  for (const auto& [what, bytes] : encodings) {
    SCOPED_TRACE(what);
    // A fresh store for each encoding; in a shared one the values of the first import would
    // satisfy the checks of the next two.
    const std::string store = registry_test::makeTempFolder();
    StoreFolder folder(store);
    const std::string file = store + "/in.reg";
    quenfold_test::writeWholeFile(file, bytes);
    ToolRun r = tool({"import", file});
    ASSERT_EQ(r.status, 0) << r.err;
    // Reads through the library in this process what the tool wrote in another, so the check also
    // covers that both find the same store through the environment variable.
    Registry k(Registry::CurrentUser, "SOFTWARE\\Imported");
    EXPECT_EQ(k.readString(""), "the default");
    // In the file each backslash and each inner quote has a backslash before it. Undoing that
    // leaves C:\Program Files\"Q", with a single backslash before the quote.
    EXPECT_EQ(k.readString("text"), "C:\\Program Files\\\"Q\"");
    EXPECT_EQ(k.readDWORD("Number"), 42u);
    EXPECT_EQ(k.readString("Multi"), "a");  // a multi-string reads as its first string
    EXPECT_THROW(k.readString("Expand"), Registry::WrongValueType);
    EXPECT_THROW(k.readDWORD("Q"), Registry::WrongValueType);  // an 8-byte number
    EXPECT_THROW(k.readString("Gone"), Registry::ValueQueryError);
    EXPECT_THROW(k.deleteKey("Doomed"), Registry::KeyDeleteError);  // already deleted
    Dump d = dump();
    // The file's ten bytes are UTF-16: 61 00, 00 00, 62 00, 00 00, 00 00. They are stored as five
    // one-byte characters: a, NUL, b, NUL, NUL.
    EXPECT_EQ(d["\\SOFTWARE\\Imported"]["Multi"].second, std::string("a\0b\0\0", 5));
    EXPECT_EQ(d["\\SOFTWARE\\Imported"]["Expand"].second, std::string("%X%\0", 4));
    // The first line holds the bytes 00 to 16 in hex, which are 23, and the line continued after
    // the backslash adds 17 and 18, so 25 in total.
    EXPECT_EQ(d["\\SOFTWARE\\Imported"]["Long"].second.size(), 25u);
    EXPECT_EQ(Registry(Registry::LocalMachine, "SOFTWARE\\Imported").readString("machine"), "wide");
    std::filesystem::remove_all(store);
  }
}

// What an import says of a file is bounded whatever the file holds: no
// control character reaches the terminal, a line is quoted to 200 bytes, and
// 100 warnings are followed by the count of the rest.
TEST(RegistryTool, ImportWarningsAreBounded) {
  const std::string header =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\W]\r\n";
  std::string many = header;
  // Each line names a hive that does not exist, with terminal control sequences inside the name.
  // Without /strict such a line costs a warning and the import goes on, hence the expected status
  // of 0.
  for (int i = 0; i < 150; ++i) many += "[HKEY_CURRENT_USER\x1B]0;owned\x07\x1B[2J\r\n";
  const std::string file = registry_test::storeFolder() + "/warn.reg";
  quenfold_test::writeWholeFile(file, many);
  ToolRun r = tool({"import", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find_first_of("\x1B\x07"), std::string::npos);
  EXPECT_NE(r.err.find("\\x1B]0;owned\\x07\\x1B[2J"), std::string::npos) << r.err.substr(0, 500);
  // 100 warnings and one line for the rest make 101 line ends; the 150 bad lines leave 50 for that
  // last count.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 101) << r.err.substr(0, 500);
  EXPECT_NE(r.err.find("50 more warnings were not shown"), std::string::npos);

  // One line without a line end, longer than any reasonable buffer: 5 MiB are 5242880 characters,
  // and the four of "v"= before them give the 5242884 that the message must state. The size of the
  // whole message stays below 600 bytes all the same.
  quenfold_test::writeWholeFile(file, header + "\"v\"=" + std::string(5 << 20, 'x'));
  r = tool({"import", file});
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(r.err.size(), 600u) << r.err.substr(0, 600);
  EXPECT_NE(r.err.find("(5242884 bytes)"), std::string::npos) << r.err.substr(0, 600);
}

// The import reads its file as a stream: a file of 16 MB imports within a
// data limit of 48 MB, which a whole file in memory with its lines and
// operations would pass several times over. Sanitizers reserve their shadow
// memory as data and cannot run under such a limit.
TEST(RegistryTool, ImportMemoryStaysBounded) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit a data limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit a data limit";
#endif
#endif
  const std::string file = registry_test::storeFolder() + "/large.reg";
  std::size_t keys = 0;
  std::string bytes;
  // Sixteen bytes in hex. The loop below ends the line with a backslash and puts three more bytes
  // on the next, so continued lines are part of what is streamed.
  for (int i = 0; i < 16; ++i) bytes += "5a,";
  {
    std::ofstream out(file, std::ios::binary);
    out << "Windows Registry Editor Version 5.00\r\n\r\n";
    // `size` grows in the body and `keys` in the loop header, so after the loop `keys` is the
    // count of keys written and the last of them is K followed by `keys - 1`.
    for (std::size_t size = 0; size < (16u << 20); ++keys) {
      const std::string text = "[HKEY_CURRENT_USER\\SOFTWARE\\Large\\K" + std::to_string(keys) +
                               "]\r\n\"s\"=\"" + std::string(40, 'x') +
                               "\"\r\n\"d\"=dword:0000002a\r\n\"b\"=hex:" + bytes +
                               "\\\r\n  01,02,03\r\n\r\n";
      out << text;
      size += text.size();
    }
  }
  // The limit is set in the child, so the test process keeps its own memory. Soft and hard limit
  // are equal, which keeps an unprivileged tool from raising it again.
  ToolRun r = tool({"import", file}, [] {
    struct rlimit limit {
      48u << 20, 48u << 20
    };
    ::setrlimit(RLIMIT_DATA, &limit);
  });
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
  EXPECT_EQ(r.err, "");
  // The last key of the file is the one to look at: finding it shows that the import read to the
  // end and did not stop early without a message.
  Registry last(Registry::CurrentUser, "SOFTWARE\\Large\\K" + std::to_string(keys - 1));
  EXPECT_EQ(last.readDWORD("d"), 42u);
  std::filesystem::remove(file);
  // The tests after this one walk the whole store; 16 MB of keys would make
  // each walk take seconds.
  EXPECT_EQ(tool({"delete", "HKCU\\SOFTWARE\\Large", "/f"}).status, 0);
}

// /strict keeps an import all or nothing: a file with a malformed line
// changes nothing.
TEST(RegistryTool, BadInputChangesNothing) {
  Registry(Registry::CurrentUser, "SOFTWARE\\Kept").writeString("v", "original");
  const Dump before = dump();
  // Valid lines that change "v" and add "w". They come before the bad line in most of the files,
  // so an import that applied lines as it read them would show up in the dump.
  const std::string good =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Kept]\r\n"
      "\"v\"=\"changed\"\r\n\"w\"=dword:00000001\r\n";
  // The NUL case gives its length, 11, because the literal would otherwise end at the NUL; the
  // bytes are five for the quoted name, one for the equals sign, three for the data and two for
  // the line end.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"unknown hive", good + "[HKEY_CLASSES_ROOT\\x]\r\n"},
      {"malformed line", good + "this is not a registry line\r\n"},
      {"dword that is not a number", good + "\"n\"=dword:xyz\r\n"},
      {"dword too long", good + "\"n\"=dword:123456789\r\n"},
      {"bad hex byte", good + "\"b\"=hex:01,0g\r\n"},
      {"unterminated string", good + "\"s\"=\"open\r\n"},
      {"missing header", "[HKEY_CURRENT_USER\\SOFTWARE\\Kept]\r\n\"v\"=\"changed\"\r\n"},
      {"value before any key", "Windows Registry Editor Version 5.00\r\n\"v\"=\"x\"\r\n"},
      {"key line without bracket", good + "[HKEY_CURRENT_USER\\SOFTWARE\\Kept\r\n"},
      // Names no export could write back.
      {"NUL in a value name", good + std::string("\"a\0b\"=\"x\"\r\n", 11)},
      {"carriage return in a key name", good + "[HKEY_CURRENT_USER\\SOFTWARE\\a\rb]\r\n"},
  };
  const std::string file = registry_test::storeFolder() + "/bad.reg";
  for (const auto& [what, text] : files) {
    SCOPED_TRACE(what);
    quenfold_test::writeWholeFile(file, text);
    ToolRun r = tool({"import", file, "/strict"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("line "), std::string::npos) << r.err;
    EXPECT_EQ(dump(), before);
  }
  // Each entry needs at least two words, since the trace below prints the first two. 4294967296 is
  // one more than 32 bits hold, and "0x" has a prefix but no digit. A folder and /proc/self/mem
  // both open for reading and fail at the first read, unlike the file that does not exist.
  const std::vector<std::vector<std::string>> commands = {
      {"add", "HKCU\\SOFTWARE\\Kept", "/v", "n", "/t", "REG_DWORD", "/d", "abc", "/f"},
      {"add", "HKCU\\SOFTWARE\\Kept", "/v", "n", "/t", "REG_DWORD", "/d", "4294967296", "/f"},
      {"add", "HKCU\\SOFTWARE\\Kept", "/v", "n", "/t", "REG_DWORD", "/d", "-1", "/f"},
      {"add", "HKCU\\SOFTWARE\\Kept", "/v", "n", "/t", "REG_QWORD", "/d", "0x", "/f"},
      {"add", "HKCU\\SOFTWARE\\Kept", "/v", "b", "/t", "REG_BINARY", "/d", "abx", "/f"},
      {"add", "HKCU\\SOFTWARE\\Kept", "/v", "b", "/t", "REG_FOO", "/f"},
      {"add", "HKXX\\SOFTWARE\\Kept", "/v", "n", "/d", "x", "/f"},
      {"add", "HKCU\\SOFTWARE\\\\Kept", "/v", "n", "/f"},
      {"add", "HKCU\\SOFTWARE\\Kept", "/v"},
      {"query", "HKEY_USERS\\x"},
      {"delete", "HKCU", "/f"},
      {"frobnicate", "HKCU"},
      {"import", "/nonexistent/file.reg"},
      // Read errors of the input, past a successful opening.
      {"import", registry_test::storeFolder()},
      {"import", "/proc/self/mem"},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c[0] + " " + c[1]);
    ToolRun r = tool(c);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR"), std::string::npos) << r.err;
    EXPECT_EQ(dump(), before);
  }
}

TEST(RegistryTool, AddQueryDelete) {
  const std::string key = "HKCU\\SOFTWARE\\Cli";
  ASSERT_EQ(tool({"add", key, "/v", "Name", "/d", "hello world", "/f"}).status, 0);
  ASSERT_EQ(tool({"add", key, "/v", "Num", "/t", "REG_DWORD", "/d", "0xffffffff", "/f"}).status, 0);
  ASSERT_EQ(tool({"add", key, "/v", "Dec", "/t", "reg_dword", "/d", "42", "/f"}).status, 0);
  // The argument holds a backslash and the digit 0, not a NUL byte, which no program argument
  // could carry. The tool splits the text there, and so the library reads "first" from the value.
  ASSERT_EQ(
      tool({"add", key, "/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "first\\0second", "/f"}).status,
      0);
  ASSERT_EQ(tool({"add", key, "/v", "Q", "/t", "REG_QWORD", "/d", "5", "/f"}).status, 0);
  ASSERT_EQ(tool({"add", key, "/v", "Bin", "/t", "REG_BINARY", "/d", "00ff10", "/f"}).status, 0);
  ASSERT_EQ(tool({"add", key, "/ve", "/d", "dflt", "/f"}).status, 0);
  ASSERT_EQ(tool({"add", key + "\\Child"}).status, 0);

  // This handle stays open while the tool changes the key from other processes, so each later
  // check through it reads what the tool has just committed, down to the deletion of the key
  // itself.
  Registry k(Registry::CurrentUser, "SOFTWARE\\Cli");
  EXPECT_EQ(k.readString("name"), "hello world");
  EXPECT_EQ(k.readDWORD("Num"), 4294967295u);
  EXPECT_EQ(k.readDWORD("Dec"), 42u);
  EXPECT_EQ(k.readString("Multi"), "first");
  EXPECT_THROW(k.readDWORD("Q"), Registry::WrongValueType);
  EXPECT_EQ(k.readString(""), "dflt");

  ToolRun q = tool({"query", "hkey_current_user\\software\\cli"});
  ASSERT_EQ(q.status, 0) << q.err;
  // Values appear in the order they were added, not sorted, and names in their stored spelling
  // although the query was in lower case. Numbers have no leading zeros, so 42 is 0x2a, and binary
  // data turns to upper case. The sub-key has no values and shows as its path alone.
  EXPECT_EQ(q.out,
            "\nHKEY_CURRENT_USER\\SOFTWARE\\Cli\n"
            "    Name    REG_SZ    hello world\n"
            "    Num    REG_DWORD    0xffffffff\n"
            "    Dec    REG_DWORD    0x2a\n"
            "    Multi    REG_MULTI_SZ    first\\0second\n"
            "    Q    REG_QWORD    0x5\n"
            "    Bin    REG_BINARY    00FF10\n"
            "    (Default)    REG_SZ    dflt\n"
            "\n"
            "HKEY_CURRENT_USER\\SOFTWARE\\Cli\\Child\n");
  // With /v the output is the one matching value, found without regard to case, and the sub-key is
  // not listed.
  ToolRun v = tool({"query", key, "/v", "num"});
  EXPECT_EQ(v.out, "\nHKEY_CURRENT_USER\\SOFTWARE\\Cli\n    Num    REG_DWORD    0xffffffff\n\n");
  EXPECT_NE(tool({"query", key, "/v", "missing"}).status, 0);

  // Without /f the tool asks; with no answer on its input nothing changes.
  EXPECT_NE(tool({"add", key, "/v", "Name", "/d", "other"}).status, 0);
  EXPECT_NE(tool({"delete", key, "/v", "Name"}).status, 0);
  EXPECT_NE(tool({"delete", key}).status, 0);
  EXPECT_EQ(k.readString("name"), "hello world");

  EXPECT_EQ(tool({"delete", key, "/v", "NAME", "/f"}).status, 0);
  EXPECT_THROW(k.readString("name"), Registry::ValueQueryError);
  EXPECT_NE(tool({"delete", key, "/v", "NAME", "/f"}).status, 0);
  EXPECT_EQ(tool({"delete", key, "/va", "/f"}).status, 0);
  EXPECT_THROW(k.readDWORD("Num"), Registry::ValueQueryError);
  // The key outlives /va, which removes its values alone, so a sub-key can still be opened through
  // the old handle. The child gets a value so that the read after the deletion fails because of
  // the key and not for want of data.
  Registry child(k, "Child");
  child.writeDWORD("n", 1);
  // Deleting a key takes its sub-keys along, and handles to them die.
  EXPECT_EQ(tool({"delete", key, "/f"}).status, 0);
  EXPECT_THROW(child.readDWORD("n"), Registry::ValueQueryError);
  EXPECT_THROW(k.writeDWORD("n", 1), Registry::ValueSetError);
  EXPECT_NE(tool({"query", key}).status, 0);
}

// Sorted because a directory iterator promises no order. Tests compare the result with a complete
// list, which catches a temporary file left behind under whatever name.
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Uses `lstat`, so a symbolic link reports itself and not the file it leads to. A missing file
// gives 0, which passes for no file type in the S_IS tests.
mode_t modeOf(const std::string& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 ? st.st_mode : 0;
}

const std::string kExportStart = utf16le("Windows Registry Editor Version 5.00");

TEST(RegistryTool, AddAndImportHoldToWin32Limits) {
  // The path starts with two levels, so counting begins at 2: `levels(512)` appends 510 times "\d"
  // and `levels(513)` one more.
  auto levels = [](int n) {
    std::string path = "SOFTWARE\\Limits";
    for (int i = 2; i < n; ++i) path += "\\d";
    return path;
  };
  std::string twoByteName;
  for (int i = 0; i < 255; ++i) twoByteName += "\xC3\xA9";  // 255 characters, 510 bytes
  struct Case {
    const char* what;
    std::string path, name;
    const char* refusal;  // part of the message, or null when accepted
  };
  // The limits come in pairs, the last length accepted and the first refused. The name of two-byte
  // characters tells a limit in characters from one in bytes: it is 510 bytes long and must pass.
  const std::vector<Case> cases = {
      {"key name of 255 characters", "SOFTWARE\\Limits\\" + std::string(255, 'k'), "v", nullptr},
      {"key name of 255 two-byte characters", "SOFTWARE\\Limits\\" + twoByteName, "v", nullptr},
      {"key name of 256 characters", "SOFTWARE\\Limits\\" + std::string(256, 'k'), "v",
       "at most 255"},
      {"value name of 16383 characters", "SOFTWARE\\Limits", std::string(16383, 'v'), nullptr},
      {"value name of 16384 characters", "SOFTWARE\\Limits", std::string(16384, 'v'),
       "at most 16383"},
      {"512 levels", levels(512), "v", nullptr},
      {"513 levels", levels(513), "v", "at most 512 levels"},
      {"an empty level", "\\SOFTWARE\\Limits", "v", "empty level"},
      {"an empty level inside", "SOFTWARE\\\\Limits", "v", "empty level"},
  };
  const std::string file = registry_test::storeFolder() + "/limits.reg";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\" << c.path << "]\r\n\""
        << c.name << "\"=\"x\"\r\n";
    // One case goes through both commands, so that they cannot drift apart in what they accept.
    // The import runs with /strict because a refused line would otherwise be a warning with status
    // 0.
    const std::vector<std::vector<std::string>> runs = {
        {"add", "HKCU\\" + c.path, "/v", c.name, "/d", "x", "/f"}, {"import", file, "/strict"}};
    for (const auto& run : runs) {
      SCOPED_TRACE(run[0]);
      const Dump before = dump();
      ToolRun r = tool(run);
      if (!c.refusal) {
        EXPECT_EQ(r.status, 0) << r.err;
        // The platform layer takes names in the ANSI code page, the tool UTF-8.
        using quenfold::platform::Narrow;
        registry_test::RawKey key(quenfold::platform::narrowToNarrow(
            Narrow::utf8, Narrow::ansi, c.path.c_str(), c.path.size()));
        EXPECT_EQ(key.read(c.name).second, std::string("x\0", 2));
        // Removes the key before the import's turn; otherwise the value left by `add` would
        // satisfy the check whether or not the import wrote anything.
        EXPECT_EQ(tool({"delete", "HKCU\\SOFTWARE\\Limits", "/f"}).status, 0);
        continue;
      }
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("HKEY_CURRENT_USER or"), std::string::npos) << r.err;  // not the hive
      EXPECT_EQ(dump(), before);
    }
  }
}

// A store from before depth was limited: a chain of keys far deeper than
// 512 levels, written into the database directly. Reading it must not take
// stack or memory per level; the tool runs with a small stack to show it.
TEST(RegistryTool, VeryDeepKeysAreWalkedWithoutRecursion) {
  constexpr int kLevels = 3000;
  {
    auto db = RegistryHive::open(RegistryRoot::CurrentUser);
    ASSERT_TRUE(db);
    RegistryHive::KeyId top = 0;
    // The top of the chain is made in the regular way, which yields a real id for the first
    // inserted row to hang on.
    ASSERT_EQ(db.createKey(RegistryHive::kHiveKey, "SOFTWARE\\Deep", top), Status::Ok);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((registry_test::storeFolder() + "/user.db").c_str(), &raw), SQLITE_OK);
    sqlite3_busy_timeout(raw, 10000);
    const std::string base = "1000000";
    // Row i gets the id 1000000 + i and the row before it as its parent: 1000001 hangs on the top
    // key, 1000002 on 1000001, and so on to 1003000. These ids must be unused in the store. x'6b'
    // is the letter k, stored both as the name and as its folded form.
    const std::string sql =
        "WITH RECURSIVE chain(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM chain WHERE i < " +
        std::to_string(kLevels) + ") INSERT INTO keys(id, parent, name, folded) SELECT " + base +
        " + i, CASE i WHEN 1 THEN " + std::to_string(top) + " ELSE " + base +
        " + i - 1 END, x'6b', x'6b' FROM chain";
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
    sqlite3_close(raw);
  }
  // 256 KiB over 3000 levels leave about 87 bytes for each, too little for a stack frame per level
  // with any real content.
  auto smallStack = [] {
    struct rlimit limit {
      256 * 1024, 256 * 1024
    };
    ::setrlimit(RLIMIT_STACK, &limit);
  };
  ToolRun q = tool({"query", "HKCU\\SOFTWARE\\Deep", "/s"}, smallStack);
  ASSERT_EQ(q.status, 0) << q.err.substr(0, 2000);
  std::istringstream lines(q.out);
  std::string line, last;
  int keys = 0;
  // `rfind` with position 0 looks at the start of the line and nowhere else, so it tests for a
  // prefix. A key line counts and is remembered, so after the loop `last` holds the deepest path.
  while (std::getline(lines, line))
    if (line.rfind("HKEY_CURRENT_USER\\", 0) == 0) ++keys, last = line;
  EXPECT_EQ(keys, kLevels);  // the queried key, which has no values, has no line
  std::string deepest = "HKEY_CURRENT_USER\\SOFTWARE\\Deep";
  for (int i = 0; i < kLevels; ++i) deepest += "\\k";
  EXPECT_EQ(last, deepest);
  // Each level against the one below it: the deepest has no partner.
  ToolRun c =
      tool({"compare", "HKCU\\SOFTWARE\\Deep", "HKCU\\SOFTWARE\\Deep\\k", "/s"}, smallStack);
  // Status 2 means that the trees differ, as opposed to 1 for an error. The left tree has 3000
  // levels below its top and the right one 2999, so one key is found on the left alone.
  EXPECT_EQ(c.status, 2) << c.err.substr(0, 2000);
  EXPECT_NE(c.out.find("< Key: " + deepest + "\n"), std::string::npos);

  // An export could not be imported back: refused, naming the depth.
  const std::string file = registry_test::storeFolder() + "/deep.reg";
  ToolRun e = tool({"export", "HKCU\\SOFTWARE\\Deep", file, "/y"}, smallStack);
  EXPECT_EQ(e.status, 1);
  EXPECT_NE(e.err.find("512 levels deep"), std::string::npos) << e.err.substr(0, 2000);
  EXPECT_FALSE(std::filesystem::exists(file));
  // Also clears the way for later tests, whose dumps recurse once per level.
  EXPECT_EQ(tool({"delete", "HKCU\\SOFTWARE\\Deep", "/f"}).status, 0);
}

TEST(RegistryTool, ExportWritesThroughWhatIsNoRegularFile) {
  ASSERT_EQ(tool({"add", "HKCU\\SOFTWARE\\Out", "/v", "v", "/d", "x", "/f"}).status, 0);
  const std::string dir = registry_test::makeTempFolder();
  auto exportTo = [](const std::string& target) {
    return tool({"export", "HKCU\\SOFTWARE\\Out", target, "/y"});
  };

  // A regular file is replaced whole, in its own mode; a user's file of the
  // name a fixed temporary name would take stays as it is.
  const std::string out = dir + "/out.reg";
  std::ofstream(out) << "old";
  ::chmod(out.c_str(), 0640);
  std::ofstream(out + ".tmp") << "mine";
  ToolRun r = exportTo(out);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string exported = readWholeFile(out);
  EXPECT_EQ(exported.substr(0, kExportStart.size()), kExportStart);
  // The mask drops the file type and keeps the permission bits, which a newly created file would
  // take from the umask instead of from the file it replaces.
  EXPECT_EQ(modeOf(out) & 07777, 0640u);
  EXPECT_EQ(readWholeFile(out + ".tmp"), "mine");

  // Symbolic links stay; the files they lead to, present or not, get the export.
  std::filesystem::create_symlink("real.reg", dir + "/link.reg");
  std::ofstream(dir + "/real.reg") << "old";
  std::filesystem::create_symlink("new.reg", dir + "/dangling.reg");
  for (const char* link : {"/link.reg", "/dangling.reg"}) {
    SCOPED_TRACE(link);
    ASSERT_EQ(exportTo(dir + link).status, 0);
    EXPECT_TRUE(S_ISLNK(modeOf(dir + link)));
    EXPECT_EQ(readWholeFile(dir + link), exported);
  }
  // The complete list shows two things: the dangling link led to a new file beside it, and no
  // temporary file of the exports remains.
  EXPECT_EQ(folderEntries(dir), (std::vector<std::string>{"dangling.reg", "link.reg", "new.reg",
                                                          "out.reg", "out.reg.tmp", "real.reg"}));

  // A FIFO is written into, and stays one.
  const std::string fifo = dir + "/pipe.reg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reading end is opened first, or the writer would find nobody at the other end. O_NONBLOCK
  // lets this open return without a writer. Reading starts after the tool has ended, so the export
  // must fit into the pipe's buffer, as this one with its single short value does.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(exportTo(fifo).status, 0);
  // One byte more than expected, so that an export that is too long would show in the comparison
  // and not be cut to the right size.
  std::string received(exported.size() + 1, '\0');
  // A failed read returns -1, which `max` turns into 0; converted to an unsigned size it would ask
  // for an enormous string.
  received.resize(static_cast<std::size_t>(
      std::max<ssize_t>(0, ::read(reader, received.data(), received.size()))));
  ::close(reader);
  EXPECT_EQ(received, exported);
  EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));

  // Standard output, as "-" or by a name of its own; the report then goes
  // to standard error, out of the export's way.
  for (const char* name : {"-", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    ToolRun s = exportTo(name);
    EXPECT_EQ(s.status, 0) << s.err;
    // The output must equal the file byte for byte, so a single line of the report mixed into it
    // would fail here.
    EXPECT_EQ(s.out, exported);
    EXPECT_NE(s.err.find("completed successfully"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

TEST(RegistryTool, ExportNeverReplacesTheStoreOrAFolder) {
  ASSERT_EQ(tool({"add", "HKCU\\SOFTWARE\\Out", "/v", "v", "/d", "x", "/f"}).status, 0);
  const std::string store = registry_test::storeFolder();
  // Creating a link over an existing one throws, so a leftover from an interrupted run is removed
  // first; removing what is not there is no error.
  std::filesystem::remove(store + "/db-link");
  std::filesystem::create_symlink("user.db", store + "/db-link");
  const Dump before = dump();
  // Besides the databases, the list names SQLite's companion files, which belong to the store
  // while it is open, and a link that leads into it. The empty entry is the store's folder itself
  // and gets a different message.
  for (const char* target :
       {"/user.db", "/user.db-wal", "/user.db-shm", "/machine.db", "/db-link", ""}) {
    SCOPED_TRACE(target);
    ToolRun r = tool({"export", "HKCU\\SOFTWARE\\Out", store + target, "/y"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(*target ? "registry store" : "folder"), std::string::npos) << r.err;
    EXPECT_EQ(dump(), before);
  }
  // Looks at the file without SQLite: it still begins with the signature of a database and not
  // with the text of an export.
  EXPECT_EQ(readWholeFile(store + "/user.db").substr(0, 15), "SQLite format 3");
  std::filesystem::remove(store + "/db-link");
}

// RLIMIT_FSIZE makes a disk full for the tool alone, without privileges.
TEST(RegistryTool, ExportOnAFullDiskLeavesTheOldFile) {
  // In the export each byte takes two hex digits and a comma in UTF-16, six bytes in all, so 200
  // KiB become about 1.2 MB. The limit of 64 KiB is thus reached in the middle of writing.
  std::string big(200 * 1024, '\x5a');
  registry_test::RawKey("SOFTWARE\\Big").write("blob", 3, big);
  const std::string dir = registry_test::makeTempFolder();
  const std::string out = dir + "/out.reg";
  std::ofstream(out) << "old";
  ::chmod(out.c_str(), 0600);
  ToolRun r = tool({"export", "HKCU\\SOFTWARE\\Big", out, "/y"}, [] {
    struct rlimit limit {
      64 * 1024, 64 * 1024
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR: Cannot write"), std::string::npos) << r.err;
  EXPECT_EQ(readWholeFile(out), "old");
  // The partly written output must be gone as well, whatever its name was.
  EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"out.reg"});
  std::filesystem::remove_all(dir);
}

TEST(RegistryTool, ExportRefusesNamesAFileCannotCarry) {
  const std::string dir = registry_test::makeTempFolder();
  const std::string out = dir + "/out.reg";
  struct Case {
    const char* what;
    std::string path, name;
  };
  const std::vector<Case> cases = {
      {"line feed in a value name", "SOFTWARE\\Names1", "line\nfeed"},
      {"carriage return in a value name", "SOFTWARE\\Names2", "carriage\rreturn"},
      {"line feed in a key name", "SOFTWARE\\Names3\\line\nfeed", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The names are written through the platform layer because the tool would not accept them.
    // Each case has a key of its own, so the name from one case cannot cause the refusal expected
    // in another.
    registry_test::RawKey(c.path).write(c.name, 1, std::string("x\0", 2));
    // Position 8 is the backslash after SOFTWARE, so the search from 9 finds the second one, if
    // any. The third case is cut to SOFTWARE\Names3, which puts the bad name in a sub-key of the
    // exported key; the other two have no second backslash and stay whole.
    const std::string top = "HKCU\\" + c.path.substr(0, c.path.find('\\', 9));
    std::ofstream(out, std::ios::trunc) << "old";
    ToolRun r = tool({"export", top, out, "/y"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line end"), std::string::npos) << r.err;
    EXPECT_EQ(readWholeFile(out), "old");
    ToolRun s = tool({"export", top, "-"});
    EXPECT_EQ(s.status, 1);
    // An empty output means that the names were checked before the first byte was written; on a
    // stream, unlike a file, nothing can be taken back.
    EXPECT_EQ(s.out, "");
  }
  EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"out.reg"});
  std::filesystem::remove_all(dir);
}

// The tool's UTF-8 and the library's ANSI code page meet in one Unicode
// store, whose names ignore case for all of Unicode.
TEST(RegistryTool, MeetsTheLibraryInUnicode) {
  const std::string key =
      "HKCU\\SOFTWARE\\Gr\xC3\xBC\xC3\x9F"
      "e";
  ASSERT_EQ(tool({"add", key, "/v", "\xC3\x84rger", "/d", "M\xC3\xBCnchen", "/f"}).status, 0);
  // Asks with the other case of the umlauts in both the key and the value name. The answer must
  // carry the spelling under which they were added.
  ToolRun q = tool({"query",
                    "HKCU\\SOFTWARE\\GR\xC3\x9C\xC3\x9F"
                    "E",
                    "/v", "\xC3\xA4RGER"});
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(q.out,
            "\nHKEY_CURRENT_USER\\SOFTWARE\\Gr\xC3\xBC\xC3\x9F"
            "e\n    \xC3\x84rger    REG_SZ    M\xC3\xBCnchen\n\n");
  // FC is the u-umlaut in code page 1252. Where the ANSI code page differs, the byte strings below
  // would mean other characters, so the test stops here, with the UTF-8 half already checked.
  const std::string page = quenfold::platform::narrowToNarrow(
      quenfold::platform::Narrow::utf8, quenfold::platform::Narrow::ansi, "\xC3\xBC", 2);
  if (page != "\xFC") GTEST_SKIP() << "the library's names here need code page 1252";
  Registry k(Registry::CurrentUser,
             "SOFTWARE\\gr\xFC\xDF"
             "e");
  EXPECT_EQ(k.readString("\xE4rger"), "M\xFCnchen");
  // The opposite direction: the library writes in its code page, and the tool has to find the name
  // in another case and print both name and data as UTF-8.
  k.writeString(
      "Stra\xDF"
      "e",
      "\xC4");
  ToolRun v = tool({"query", key, "/v",
                    "STRA\xC3\x9F"
                    "E"});
  EXPECT_NE(v.out.find("Stra\xC3\x9F"
                       "e    REG_SZ    \xC3\x84\n"),
            std::string::npos)
      << v.out;
}

// The HKCU part of an import commits, the large HKLM part cannot (a file
// size limit stands in for a full disk, SIGXFSZ at its default action):
// neither hive keeps any of it.
TEST(RegistryTool, ImportOfBothHivesIsAllOrNothingOnAFullDisk) {
  const std::string store = registry_test::makeTempFolder();
  StoreFolder folder(store);
  // Both stores are made before the limit applies, so that the import fails while writing its data
  // and not while creating a database.
  Registry(Registry::LocalMachine, "SOFTWARE\\Quenfold").writeDWORD("n", 1);
  Registry(Registry::CurrentUser, "SOFTWARE\\Quenfold").writeDWORD("n", 1);
  std::string large;
  // 1048576 bytes in hex. The value alone is twice the file size limit of 512 KiB, while the
  // current user's part, a single "x", fits easily.
  for (int i = 0; i < 1024 * 1024; ++i) large += i ? ",5a" : "5a";
  const std::string file = store + "/both.reg";
  std::ofstream(file, std::ios::binary)
      << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Both]\r\n"
         "\"small\"=\"x\"\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Both]\r\n\"large\"=hex:"
      << large << "\r\n";
  ToolRun r = tool({"import", file}, [] {
    ::signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit {
      512 * 1024, 512 * 1024
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  // Status 1 with a message shows that the tool lived to report the error, although the signal's
  // default action, set in the child, would end the process.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Nothing was imported"), std::string::npos) << r.err;
  // Counts the key and not just its value, so an empty key left behind would also fail the test.
  EXPECT_EQ(dump(RegistryRoot::CurrentUser).count("\\SOFTWARE\\Both"), 0u);
  EXPECT_EQ(dump(RegistryRoot::LocalMachine).count("\\SOFTWARE\\Both"), 0u);
  // Without the limit the same file imports whole.
  r = tool({"import", file});
  // Repeating the import on the same store also shows that the failed attempt left nothing that
  // stands in the way of a later one.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dump(RegistryRoot::CurrentUser)["\\SOFTWARE\\Both"]["small"].second,
            std::string("x\0", 2));
  EXPECT_EQ(dump(RegistryRoot::LocalMachine)["\\SOFTWARE\\Both"]["large"].second.size(),
            1024u * 1024u);
  std::filesystem::remove_all(store);
}

// query and export read a store they may not write; add says why it cannot.
TEST(RegistryTool, ReadingCommandsServeAReadOnlyStore) {
  const std::string root = registry_test::makeTempFolder();
  {
    StoreFolder folder(root + "/store");
    // Written while the store is still writable; it also creates the store that the next line
    // makes read-only.
    Registry(Registry::LocalMachine, "SOFTWARE\\Shared").writeString("v", "for everyone");
    registry_test::ReadOnlyStore readOnly(root + "/store");
    if (!readOnly.unavailable().empty()) GTEST_SKIP() << readOnly.unavailable();
    ToolRun q = tool({"query", "HKLM\\SOFTWARE\\Shared", "/v", "v"});
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_NE(q.out.find("for everyone"), std::string::npos) << q.out;
    ToolRun e = tool({"export", "HKLM\\SOFTWARE\\Shared", root + "/shared.reg", "/y"});
    EXPECT_EQ(e.status, 0) << e.err;
    // The two bytes of the byte order mark are cut off, because the line is searched for in the
    // middle of the file, where no mark occurs.
    EXPECT_NE(readWholeFile(root + "/shared.reg").find(utf16le("\"v\"=\"for everyone\"").substr(2)),
              std::string::npos);
    ToolRun a = tool({"add", "HKLM\\SOFTWARE\\Shared", "/v", "w", "/d", "x", "/f"});
    EXPECT_EQ(a.status, 1);
    EXPECT_NE(a.err.find("permission denied"), std::string::npos) << a.err;
  }
  std::filesystem::remove_all(root);
}

// A process that rewrites every string value the store holds when it starts
// in one transaction after another, until it is stopped or `seconds` have
// passed: in every state it commits, each of them holds the same data.
// Stopped and reaped on destruction.
class Rewriter {
 public:
  Rewriter(const std::string& file, int seconds) {
    // The parent leaves the constructor with the child's id. The child never leaves it: it runs
    // the loop below and ends in `_exit`, so it neither goes on with the test nor runs the exit
    // handlers and flushes the buffers inherited from the parent.
    pid_ = ::fork();
    if (pid_ != 0) return;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) _exit(1);
    sqlite3_busy_timeout(db, 10000);
    // Commits do not wait for the disk, so more of them fall into the time a tool needs to read
    // the store.
    sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    // The highest key id at the start. The updates stop at this id so that copies made later keep
    // the data they were written with; rewriting them too would hide a copy mixed from two states.
    std::string last;
    sqlite3_exec(
        db, "SELECT max(id) FROM keys",
        [](void* out, int, char** row, char**) {
          *static_cast<std::string*>(out) = row[0];
          return 0;
        },
        &last, nullptr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
      // Writes the round's number as text with a NUL into the string values, so after round 17
      // each of them holds "17" and its NUL. The first committed round is no different, as the
      // test starts them all at "0".
      const std::string update = "UPDATE vals SET data = CAST('" + std::to_string(i) +
                                 "' AS BLOB) || x'00' WHERE type = 1 AND key <= " + last;
      // BEGIN IMMEDIATE takes the write lock at once, so waiting for other writers happens here
      // under the busy timeout and not halfway through the transaction.
      sqlite3_exec(db, ("BEGIN IMMEDIATE;" + update + ";COMMIT").c_str(), nullptr, nullptr,
                   nullptr);
      // A pause, or the writers that wait on the lock would never get it.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    sqlite3_close(db);
    _exit(0);
  }
  ~Rewriter() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and reap the same process a second time.
  Rewriter(const Rewriter&) = delete;
  Rewriter& operator=(const Rewriter&) = delete;

 private:
  pid_t pid_;
};

// compare and copy /s read one state of the store while another process
// writes to it (for at most ten seconds): two trees that are identical in
// every committed state
// compare as identical, and a copy holds one state of its source.
TEST(RegistryTool, CompareAndCopyReadOneStateWhileAnotherProcessWrites) {
  const std::string store = registry_test::makeTempFolder();
  StoreFolder folder(store);
  {
    auto db = RegistryHive::open(RegistryRoot::CurrentUser);
    ASSERT_TRUE(db);
    // Two trees of 120 keys with 5 values each, 1200 values in all, large enough that commits can
    // fall between the reads of one run.
    for (const char* tree : {"Race\\A", "Race\\B"})
      for (int k = 0; k < 120; ++k)
        for (int v = 0; v < 5; ++v)
          put(db, std::string(tree) + "\\k" + std::to_string(k), "v" + std::to_string(v), 1,
              std::string("0\0", 2));
  }
  int different = 0, mixed = 0;
  {
    Rewriter writer(store + "/user.db", 10);
    for (int run = 0; run < 15; ++run) {
      ToolRun c = tool({"compare", "HKCU\\Race\\A", "HKCU\\Race\\B", "/s"});
      EXPECT_NE(c.status, 1) << c.err;
      // Status 2 reports a difference. Reading one tree before a commit and the other after it
      // would yield one, for example "17" against "18", although no committed state contains it.
      different += c.status == 2;
      const std::string copy = "HKCU\\Copies\\c" + std::to_string(run);
      ToolRun r = tool({"copy", "HKCU\\Race\\A", copy, "/s", "/f"});
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
  // The copies as they were written: every value of one copy alike.
  ToolRun e = tool({"export", "HKCU\\Copies", store + "/copies.reg", "/y"});
  EXPECT_EQ(e.status, 0) << e.err;
  // In the export: per copy, the set of distinct data.
  std::map<std::string, std::set<std::string>> dataOf;
  {
    const std::string bytes = readWholeFile(store + "/copies.reg");
    std::string text;
    // Starts after the byte order mark and keeps the low byte of each unit, which restores the
    // text because it is ASCII.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];
    std::istringstream lines(text);
    std::string line, copy;
    while (std::getline(lines, line)) {
      // The prefix ends at index 26 and the copy's number starts at 27, so searching from 28 finds
      // the backslash after it for one digit as well as for two. What is kept names the copy
      // without the key below it, which groups the values of its 120 keys.
      if (line.rfind("[HKEY_CURRENT_USER\\Copies\\c", 0) == 0)
        copy = line.substr(0, line.find('\\', 28));
      else if (line.rfind("\"v", 0) == 0)
        dataOf[copy].insert(line.substr(line.find('=')));
    }
  }
  // Guards the check after it: without values in the export nothing would count as mixed, and the
  // test would pass on nothing.
  EXPECT_EQ(dataOf.size(), 15u);
  for (const auto& [copy, data] : dataOf) mixed += data.size() > 1;
  EXPECT_EQ(different, 0);
  EXPECT_EQ(mixed, 0);
  std::filesystem::remove_all(store);
}

// A store that cannot be opened at all: every command names the reason.
TEST(RegistryTool, StoreThatCannotBeOpenedIsReportedWithItsReason) {
  const std::string root = registry_test::makeTempFolder();
  std::filesystem::create_directories(root + "/foreign");
  {
    sqlite3* db = nullptr;
    // A sound SQLite database with someone else's table, so opening it works and the refusal has
    // to come from looking at its contents.
    ASSERT_EQ(sqlite3_open((root + "/foreign/user.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  std::filesystem::create_directories(root + "/garbage");
  std::ofstream(root + "/garbage/user.db") << std::string(4096, 'g');
  std::filesystem::create_directories(root + "/folder/user.db");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"foreign", "not a registry store"},
      {"garbage", "damaged or not a database"},
      {"folder", "not a regular file"},
  };
  for (const auto& [place, reason] : cases) {
    SCOPED_TRACE(place);
    StoreFolder folder(root + "/" + place);
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"query", "HKCU\\SOFTWARE"}, {"add", "HKCU\\SOFTWARE\\New", "/f"}}) {
      ToolRun r = tool(command);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    }
  }
  // The foreign database must not have been switched to write-ahead logging or otherwise written
  // to before it was refused.
  EXPECT_FALSE(std::filesystem::exists(root + "/foreign/user.db-wal"));
  std::filesystem::remove_all(root);
}

// A full disk, where the test may mount a small file system (as root).
TEST(RegistryTool, StoreOnAFullDiskIsReportedSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string root = registry_test::makeTempFolder();
  if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no tmpfs mount: " << std::strerror(errno);
  {
    std::ofstream fill(root + "/fill", std::ios::binary);
    const std::string block(4096, 'f');
    // Writes until the stream fails, which happens when the file system has no room left; the
    // destructor then closes the file, which stays and keeps the space taken.
    while (fill.write(block.data(), block.size())) {
    }
  }
  StoreFolder folder(root);
  ToolRun r = tool({"add", "HKCU\\SOFTWARE\\New", "/f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the disk is full"), std::string::npos) << r.err;
  ::umount(root.c_str());
  std::filesystem::remove_all(root);
}

// A store made while there was room, without its WAL files (as a last
// connection leaves it), opened for writing once the disk is full.
TEST(RegistryTool, ExistingStoreOnAFullDiskIsReportedSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string root = registry_test::makeTempFolder();
  if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "no tmpfs mount: " << std::strerror(errno);
  StoreFolder folder(root);
  ASSERT_EQ(tool({"add", "HKCU\\SOFTWARE\\Old", "/v", "v", "/d", "x", "/f"}).status, 0);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root + "/user.db").c_str(), &db), SQLITE_OK);
    // Moves what the log still holds into the database and empties the log, so that removing the
    // two companion files afterwards loses nothing.
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  std::filesystem::remove(root + "/user.db-wal");
  std::filesystem::remove(root + "/user.db-shm");
  // Has to be written before the disk is filled, as there would be no room for it afterwards.
  quenfold_test::writeWholeFile(root + "/in.reg",
                                "Windows Registry Editor Version 5.00\r\n\r\n"
                                "[HKEY_CURRENT_USER\\SOFTWARE\\New]\r\n\"v\"=\"x\"\r\n");
  {
    std::ofstream fill(root + "/fill", std::ios::binary);
    const std::string block(1024, 'f');
    while (fill.write(block.data(), block.size())) {
    }
  }
  // Both commands need to write to the store, and each must name the full disk as the reason
  // rather than a general failure to open it.
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"add", "HKCU\\SOFTWARE\\New", "/f"}, {"import", root + "/in.reg"}}) {
    ToolRun r = tool(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the disk is full"), std::string::npos) << r.err;
  }
  ::umount(root.c_str());
  std::filesystem::remove_all(root);
}

}  // namespace
