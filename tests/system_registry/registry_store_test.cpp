// The POSIX registry store: its files, its names, and processes that share
// it, race on it or die while writing to it.
#include <quenfold/registry.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/posix/system_registry_sqlite.h"
#include "platform/posix/system_registry_sqlite_internal.h"
#include "tests/system_registry/read_only_store.h"
#include "tests/system_registry/registry_fixture.h"
#include "tests/support/test_support.h"

namespace {

using quenfold::platform::RegistryDatabase;
using quenfold::platform::RegistryRoot;
using Status = RegistryDatabase::Status;
using OpenError = RegistryDatabase::OpenError;
using Access = RegistryDatabase::Access;
using registry_test::makeTempFolder;
using registry_test::RawKey;
using registry_test::ReadOnlyStore;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new registry_test::Environment);

// Points the store at another folder for one test, and back afterwards.
class StoreFolder {
 public:
  explicit StoreFolder(const std::string& folder) {
    if (const char* old = std::getenv("QUENFOLD_REGISTRY_DIR")) old_ = old;
    setenv("QUENFOLD_REGISTRY_DIR", folder.c_str(), 1);
  }
  ~StoreFolder() { setenv("QUENFOLD_REGISTRY_DIR", old_.c_str(), 1); }

 private:
  std::string old_;
};

using ScopedEnv = quenfold_test::ScopedVariable;

std::string utf8(const std::string& ansi) {
  return quenfold::platform::narrowToNarrow(quenfold::platform::Narrow::ansi,
                                            quenfold::platform::Narrow::utf8, ansi.c_str(),
                                            ansi.size());
}

std::string ansi(const std::string& utf8) {
  return quenfold::platform::narrowToNarrow(quenfold::platform::Narrow::utf8,
                                            quenfold::platform::Narrow::ansi, utf8.c_str(),
                                            utf8.size());
}

// Runs `sql` on the SQLite file `file` directly; the first column of the
// last row of results, if any.
std::string sql(const std::string& file, const std::string& statements) {
  sqlite3* db = nullptr;
  std::string last;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  auto row = [](void* out, int n, char** values, char**) {
    if (n > 0) *static_cast<std::string*>(out) = values[0] ? values[0] : "";
    return 0;
  };
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statements.c_str(), row, &last, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
  return last;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFu;
}

TEST(RegistryStoreFiles, UserStoreIsPrivate) {
  const std::string root = makeTempFolder();
  StoreFolder folder(root + "/new/registry");
  mode_t old = ::umask(0);  // a permissive umask must not widen the modes
  {
    Registry r(Registry::CurrentUser, "SOFTWARE\\Quenfold");
    r.writeDWORD("n", 1);
    EXPECT_EQ(modeOf(root + "/new"), 0700u);
    EXPECT_EQ(modeOf(root + "/new/registry"), 0700u);
    EXPECT_EQ(modeOf(root + "/new/registry/user.db"), 0600u);
    EXPECT_EQ(modeOf(root + "/new/registry/user.db-wal"), 0600u);
    EXPECT_EQ(modeOf(root + "/new/registry/user.db-shm"), 0600u);
  }
  ::umask(old);
  std::filesystem::remove_all(root);
}

TEST(RegistryStoreFiles, DefaultPlaces) {
  ScopedEnv dir("QUENFOLD_REGISTRY_DIR", nullptr);
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/tmp/xdg");
    EXPECT_EQ(RegistryDatabase::fileOf(RegistryRoot::CurrentUser),
              "/tmp/xdg/quenfold/registry/user.db");
  }
  ScopedEnv home("HOME", "/home/someone");
  for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/config"}) {
    ScopedEnv unset("XDG_CONFIG_HOME", xdg);
    EXPECT_EQ(RegistryDatabase::fileOf(RegistryRoot::CurrentUser),
              "/home/someone/.config/quenfold/registry/user.db");
  }
  EXPECT_EQ(RegistryDatabase::fileOf(RegistryRoot::LocalMachine),
            "/var/lib/quenfold/registry/machine.db");
  ScopedEnv set("QUENFOLD_REGISTRY_DIR", "/srv/reg");
  EXPECT_EQ(RegistryDatabase::fileOf(RegistryRoot::LocalMachine), "/srv/reg/machine.db");
  EXPECT_EQ(RegistryDatabase::fileOf(RegistryRoot::CurrentUser), "/srv/reg/user.db");
}

TEST(RegistryStoreFiles, StoreThatCannotBeOpenedLeavesKeysUnopenedAndSaysWhy) {
  const std::string root = makeTempFolder();
  std::ofstream(root + "/file") << "x";
  std::filesystem::create_directories(root + "/garbage");
  std::ofstream(root + "/garbage/user.db") << std::string(4096, 'g');
  std::filesystem::create_directories(root + "/folder/user.db");
  std::filesystem::create_directories(root + "/newer");
  sql(root + "/newer/user.db",
      "CREATE TABLE t(x); PRAGMA application_id = 1363563079; PRAGMA user_version = 4");
  // Databases of other programs: neither may be changed in the least.
  std::filesystem::create_directories(root + "/numbered");
  sql(root + "/numbered/user.db", "CREATE TABLE t(x); PRAGMA user_version = 7");
  std::filesystem::create_directories(root + "/unnumbered");
  sql(root + "/unnumbered/user.db", "CREATE TABLE keys(x); INSERT INTO keys VALUES(1)");
  std::filesystem::create_directories(root + "/application");
  sql(root + "/application/user.db", "PRAGMA application_id = 42");

  const struct {
    std::string place;
    OpenError why;
  } cases[] = {
      {root + "/file/below", OpenError::NotAFolder}, {root + "/garbage", OpenError::Corrupt},
      {root + "/folder", OpenError::NotAFile},       {root + "/newer", OpenError::Newer},
      {root + "/numbered", OpenError::Foreign},      {root + "/unnumbered", OpenError::Foreign},
      {root + "/application", OpenError::Foreign},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    StoreFolder folder(c.place);
    const std::string file = c.place + "/user.db";
    const std::string schemaBefore =
        std::filesystem::is_regular_file(file) && c.why != OpenError::Corrupt
            ? sql(file, "SELECT group_concat(sql, ';') FROM sqlite_schema")
            : "";
    Registry r(Registry::CurrentUser, "SOFTWARE\\Quenfold");
    EXPECT_THROW(r.readString("v"), Registry::NotOpenedYet);
    for (Access access : {Access::ReadWrite, Access::Read}) {
      OpenError why = OpenError::None;
      EXPECT_FALSE(RegistryDatabase::forRoot(RegistryRoot::CurrentUser, access, &why));
      EXPECT_EQ(why, c.why);
    }
    if (c.why == OpenError::Foreign) {
      EXPECT_EQ(sql(file, "SELECT group_concat(sql, ';') FROM sqlite_schema"), schemaBefore);
      EXPECT_EQ(sql(file, "PRAGMA journal_mode"), "delete");
      EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
    }
  }
  std::filesystem::remove_all(root);
}

TEST(RegistryStoreFiles, ReadOnlyStoreServesReaders) {
  // As the library leaves a store, and as an older version left it, with
  // its WAL and shared-memory files removed when it closed.
  for (bool withWal : {true, false}) {
    SCOPED_TRACE(withWal);
    const std::string root = makeTempFolder();
    StoreFolder folder(root + "/store");
    Registry(Registry::CurrentUser, "SOFTWARE\\Quenfold").writeString("v", "kept");
    if (!withWal) {
      std::filesystem::remove(root + "/store/user.db-wal");
      std::filesystem::remove(root + "/store/user.db-shm");
    }
    {
      ReadOnlyStore readOnly(root + "/store");
      if (!readOnly.unavailable().empty()) GTEST_SKIP() << readOnly.unavailable();
      OpenError why = OpenError::None;
      EXPECT_FALSE(RegistryDatabase::forRoot(RegistryRoot::CurrentUser, Access::ReadWrite, &why));
      EXPECT_EQ(why, OpenError::Permission);
      EXPECT_THROW(Registry(Registry::CurrentUser, "SOFTWARE\\Quenfold").readString("v"),
                   Registry::NotOpenedYet);

      auto db = RegistryDatabase::forRoot(RegistryRoot::CurrentUser, Access::Read, &why);
      ASSERT_TRUE(db) << RegistryDatabase::describe(why);
      EXPECT_FALSE(db->writable());
      RegistryDatabase::KeyId id = 0;
      ASSERT_EQ(db->findKey(RegistryDatabase::kHiveKey, "software\\QUENFOLD", id), Status::Ok);
      std::uint32_t type = 0;
      std::string data;
      ASSERT_EQ(db->readValue(id, "V", nullptr, type, data), Status::Ok);
      EXPECT_EQ(data, std::string("kept", 5));
      RegistryDatabase::Transaction snapshot(*db);
      EXPECT_TRUE(snapshot.ok());
    }
    // Reading creates nothing where there is no store.
    StoreFolder none(root + "/none");
    OpenError why = OpenError::None;
    EXPECT_FALSE(RegistryDatabase::forRoot(RegistryRoot::CurrentUser, Access::Read, &why));
    EXPECT_EQ(why, OpenError::Missing);
    EXPECT_FALSE(std::filesystem::exists(root + "/none"));
    std::filesystem::remove_all(root);
  }
}

// The first format: no application_id, names and text as their writers gave
// them (the library ANSI, the tool UTF-8), ASCII-only folding.
void makeFirstFormatStore(const std::string& file, const std::string& rows) {
  sql(file, std::string(registry_test::kFirstFormatTables) +
                "INSERT INTO keys(id, parent, name, folded) VALUES(1, NULL, x'', x'');"
                "PRAGMA user_version = 1; PRAGMA journal_mode = WAL;" +
                rows);
}

TEST(RegistryStoreFiles, FirstFormatIsUpgradedWithoutChangingABit) {
  if (ansi("\xC3\x84") != "\xC4") GTEST_SKIP() << "the test's names need code page 1252";
  const std::string root = makeTempFolder();
  StoreFolder folder(root);
  // Key "Grüße" by the tool (UTF-8), key "Ärger" by the library (1252), each
  // with a string value, a multi-string and a binary value.
  makeFirstFormatStore(root + "/user.db",
                       "INSERT INTO keys VALUES(2, 1, CAST('Gr\xC3\xBC\xC3\x9F"
                       "e' AS BLOB), CAST('gr\xC3\xBC\xC3\x9F"
                       "e' AS BLOB));"
                       "INSERT INTO keys VALUES(3, 1, x'C472676572', x'E472676572');"
                       "INSERT INTO vals VALUES(2, CAST('Stra\xC3\x9F"
                       "e' AS BLOB), CAST('stra\xC3\x9F"
                       "e' AS BLOB), 1,"
                       "  CAST('M\xC3\xBCnchen' AS BLOB) || x'00');"
                       "INSERT INTO vals VALUES(3, x'F6', x'F6', 7, x'E400FC0000');"
                       "INSERT INTO vals VALUES(3, 'bin', 'bin', 3, x'C4FF');"
                       // "Ärger" by the tool too: the library finds its own.
                       "INSERT INTO keys VALUES(4, 1, x'C38472676572', x'C38472676572');"
                       "INSERT INTO vals VALUES(4, 'bin', 'bin', 3, x'00');");
  const std::string before = sql(root + "/user.db",
                                 "SELECT group_concat(hex(name) || hex(data), ',') FROM"
                                 " (SELECT name, data FROM vals ORDER BY hex(name))");
  // Names are found in any case; text reads as the library read it before:
  // the bytes as they were written.
  Registry tool(Registry::CurrentUser,
                "GR\xDC\xDF"
                "E");
  EXPECT_EQ(tool.readString("STRA\xDF"
                            "E"),
            "M\xC3\xBCnchen");
  Registry library(Registry::CurrentUser, "\xE4rger");
  EXPECT_EQ(library.readString("\xD6"), "\xE4");
  RawKey raw("\xC4rger");
  EXPECT_EQ(raw.read("\xF6").second, std::string("\xE4\0\xFC\0\0", 5));
  EXPECT_EQ(raw.read("bin"), std::make_pair(3u, std::string("\xC4\xFF")));
  EXPECT_EQ(RawKey("\xC3\x84rger").read("bin").second, std::string("\0", 1));
  EXPECT_EQ(sql(root + "/user.db",
                "SELECT group_concat(hex(name) || hex(data), ',') FROM"
                " (SELECT name, data FROM vals ORDER BY hex(name))"),
            before);
  // Reading changed nothing; the first write upgrades, to a number that
  // versions which would misread the first-format names refuse.
  EXPECT_EQ(sql(root + "/user.db", "PRAGMA user_version"), "1");
  // A value written anew replaces the old one, name and all, in Unicode.
  library.writeString("\xD6", "\xFC");
  EXPECT_EQ(sql(root + "/user.db", "PRAGMA user_version"), "3");
  EXPECT_EQ(library.readString("\xF6"), "\xFC");
  EXPECT_EQ(sql(root + "/user.db",
                "SELECT count(*) || type || hex(data) FROM vals WHERE key = 3"
                " AND name = x'F6'"),
            "11C3BC00");
  std::filesystem::remove_all(root);
}

// The reader of FirstFormatUpgradedElsewhereReadsAsBefore, run by it in a
// process of its own under code page 1251.
TEST(RegistryStoreFiles, FirstFormatReaderIn1251) {
  const char* store = std::getenv("QUENFOLD_TEST_FIRST_FORMAT_STORE");
  if (!store) GTEST_SKIP() << "run by FirstFormatUpgradedElsewhereReadsAsBefore";
  StoreFolder folder(store);
  Registry key(Registry::CurrentUser, "\xCA\xEB\xFE\xF7");                        // Ключ
  EXPECT_EQ(key.readString("\xC8\xEC\xFF"), "\xC7\xED\xE0\xF7\xE5\xED\xE8\xE5");  // Имя, Значение
  EXPECT_EQ(Registry(Registry::CurrentUser, "\xEA\xEB\xFE\xF7").readString("\xE8\xEC\xFF"),
            "\xC7\xED\xE0\xF7\xE5\xED\xE8\xE5");  // in any case
  key.writeString("\xC8\xEC\xFF", "\xCD\xEE\xE2\xEE\xE5");
  EXPECT_EQ(key.readString("\xC8\xEC\xFF"), "\xCD\xEE\xE2\xEE\xE5");
  EXPECT_EQ(Registry(Registry::CurrentUser, "Other").readString("x"), "y");
}

TEST(RegistryStoreFiles, FirstFormatUpgradedElsewhereReadsAsBefore) {
  if (ansi("\xD0\x9A") == "\xCA") GTEST_SKIP() << "the upgrade must run under another page";
  const std::string root = makeTempFolder();
  // Written by the library under 1251.
  makeFirstFormatStore(root + "/user.db",
                       "INSERT INTO keys VALUES(2, 1, x'CAEBFEF7', x'CAEBFEF7');"
                       "INSERT INTO vals VALUES(2, x'C8ECFF', x'C8ECFF', 1,"
                       "  x'C7EDE0F7E5EDE8E500');");
  {
    // Upgraded, and written to, by this process and its page.
    StoreFolder folder(root);
    Registry(Registry::CurrentUser, "Other").writeString("x", "y");
    EXPECT_EQ(sql(root + "/user.db", "PRAGMA user_version"), "3");
  }
  ScopedEnv store("QUENFOLD_TEST_FIRST_FORMAT_STORE", root.c_str());
  ScopedEnv page("QUENFOLD_ANSI_CODEPAGE", "1251");
  const quenfold_test::ProgramRun reader = quenfold_test::runProgram(
      {"/proc/self/exe", "--gtest_filter=RegistryStoreFiles.FirstFormatReaderIn1251"});
  EXPECT_EQ(reader.status, 0) << reader.out << reader.err;
  EXPECT_NE(reader.out.find("[  PASSED  ] 1 test"), std::string::npos) << reader.out;
  std::filesystem::remove_all(root);
}

TEST(RegistryStoreFiles, FirstFormatNamesThatNowMeetStayApart) {
  const std::string root = makeTempFolder();
  StoreFolder folder(root);
  makeFirstFormatStore(
      root + "/user.db",
      "INSERT INTO keys VALUES(2, 1, CAST('\xC3\x84rger' AS BLOB), CAST('\xC3\x84rger' AS BLOB));"
      "INSERT INTO keys VALUES(3, 1, CAST('\xC3\xA4rger' AS BLOB), CAST('\xC3\xA4rger' AS BLOB));"
      "INSERT INTO keys VALUES(4, 1, 'Other', 'other');"
      "INSERT INTO vals VALUES(4, CAST('\xC3\x9C' AS BLOB), CAST('\xC3\x9C' AS BLOB), 4,"
      "  x'01000000');"
      "INSERT INTO vals VALUES(4, CAST('\xC3\xBC' AS BLOB), CAST('\xC3\xBC' AS BLOB), 4,"
      "  x'02000000');");
  auto db = RegistryDatabase::forRoot(RegistryRoot::CurrentUser);
  ASSERT_TRUE(db);
  RegistryDatabase::KeyId upper = 0, lower = 0, other = 0;
  ASSERT_EQ(db->findKey(RegistryDatabase::kHiveKey, "\xC3\x84rger", upper), Status::Ok);
  ASSERT_EQ(db->findKey(RegistryDatabase::kHiveKey, "\xC3\xA4RGER", lower), Status::Ok);
  EXPECT_EQ(upper, 2);
  EXPECT_EQ(lower, 3);
  ASSERT_EQ(db->createKey(RegistryDatabase::kHiveKey, "OTHER\\New", other), Status::Ok);
  std::uint32_t type = 0;
  std::string data;
  ASSERT_EQ(db->readValue(4, "\xC3\xBC", nullptr, type, data), Status::Ok);
  EXPECT_EQ(data, std::string("\2\0\0\0", 4));
  std::vector<RegistryDatabase::NameClash> clashes;
  ASSERT_EQ(db->nameClashes(clashes), Status::Ok);
  ASSERT_EQ(clashes.size(), 2u);
  EXPECT_EQ(clashes[0].keyPath, "");
  EXPECT_FALSE(clashes[0].values);
  EXPECT_EQ(clashes[0].names, (std::vector<std::string>{"\xC3\x84rger", "\xC3\xA4rger"}));
  EXPECT_EQ(clashes[1].keyPath, "Other");
  EXPECT_TRUE(clashes[1].values);
  EXPECT_EQ(clashes[1].names, (std::vector<std::string>{"\xC3\x9C", "\xC3\xBC"}));
  // Resolved by deleting one: the other is then the one name, in any case.
  ASSERT_EQ(db->deleteKey(RegistryDatabase::kHiveKey, "\xC3\xA4rger"), Status::Ok);
  ASSERT_EQ(db->deleteValue(4, "\xC3\x9C"), Status::Ok);
  clashes.clear();
  ASSERT_EQ(db->nameClashes(clashes), Status::Ok);
  EXPECT_TRUE(clashes.empty());
  ASSERT_EQ(db->findKey(RegistryDatabase::kHiveKey, "\xC3\xA4rger", lower), Status::Ok);
  EXPECT_EQ(lower, 2);
  ASSERT_EQ(db->readValue(4, "\xC3\x9C", nullptr, type, data), Status::Ok);
  EXPECT_EQ(data, std::string("\2\0\0\0", 4));
  db.reset();
  std::filesystem::remove_all(root);
}

TEST(RegistryStoreNames, CasePreservedAndAnyBytes) {
  auto db = RegistryDatabase::forRoot(RegistryRoot::CurrentUser);
  ASSERT_TRUE(db);
  RegistryDatabase::KeyId id = 0;
  const std::string base = registry_test::testKey();
  ASSERT_EQ(db->createKey(RegistryDatabase::kHiveKey, base + "\\KeyCase", id),
            RegistryDatabase::Status::Ok);
  RegistryDatabase::KeyId same = 0;
  ASSERT_EQ(db->createKey(RegistryDatabase::kHiveKey, base + "\\KEYCASE", same),
            RegistryDatabase::Status::Ok);
  EXPECT_EQ(id, same);

  // Names reach SQL only as parameters, so none of these is special.
  const std::vector<std::string> names = {
      "MixedCase", "x'); DROP TABLE vals; --", "a\\b", "\"quoted\"", "\xFF\xFE\x80", "%", "_", ""};
  Registry r(Registry::CurrentUser, base + "\\keycase");
  for (const auto& n : names) r.writeString(n, "value of " + n);
  r.writeString("MIXEDCASE", "again");  // replaces, keeps the first spelling
  std::vector<RegistryDatabase::Value> values;
  ASSERT_EQ(db->listValues(id, values), RegistryDatabase::Status::Ok);
  // Held as Unicode: the ANSI names as UTF-8.
  std::set<std::string> stored, expected;
  for (const auto& v : values) stored.insert(v.name);
  for (const auto& n : names) expected.insert(utf8(n));
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(r.readString("mixedcase"), "again");
  EXPECT_EQ(r.readString("%"), "value of %");  // no pattern matching either

  std::vector<RegistryDatabase::SubKey> subKeys;
  RegistryDatabase::KeyId parent = 0;
  ASSERT_EQ(db->findKey(RegistryDatabase::kHiveKey, base, parent), RegistryDatabase::Status::Ok);
  ASSERT_EQ(db->listSubKeys(parent, subKeys), RegistryDatabase::Status::Ok);
  ASSERT_EQ(subKeys.size(), 1u);
  EXPECT_EQ(subKeys[0].name, "KeyCase");
}

TEST(RegistryStoreNames, HiveCannotBeDeleted) {
  Registry hive(Registry::CurrentUser, "");
  EXPECT_THROW(hive.deleteKey(""), Registry::KeyDeleteError);
}

// The library speaks the ANSI code page, the store (and so the tool) UTF-8;
// the text of string values is converted, other data keep their bytes.
TEST(RegistryStoreNames, LibraryAndStoreMeetInUnicode) {
  if (ansi("M\xC3\xBCnchen") != "M\xFCnchen")
    GTEST_SKIP() << "the test's names need code page 1252";
  auto db = RegistryDatabase::forRoot(RegistryRoot::CurrentUser);
  ASSERT_TRUE(db);
  const std::string base = registry_test::testKey();
  RegistryDatabase::KeyId id = 0;
  ASSERT_EQ(db->createKey(RegistryDatabase::kHiveKey,
                          base + "\\Gr\xC3\xBC\xC3\x9F"
                                 "e",
                          id),
            Status::Ok);
  ASSERT_EQ(db->writeValue(id, "Stadt", 1, "M\xC3\xBCnchen", 9), Status::Ok);
  ASSERT_EQ(db->writeValue(id, "Liste", 7, "\xC3\xA4\0\xD0\x96\0\0", 7), Status::Ok);
  ASSERT_EQ(db->writeValue(id, "Bytes", 3, "\xC3\xA4", 2), Status::Ok);

  Registry r(Registry::CurrentUser, base +
                                        "\\GR\xDC\xDF"
                                        "E");  // the same key, in ANSI
  EXPECT_EQ(r.readString("stadt"), "M\xFCnchen");
  RawKey raw(base +
             "\\Gr\xFC\xDF"
             "e");
  // A character the code page lacks comes out as Win32 gives it: '?'.
  EXPECT_EQ(raw.read("Liste"), std::make_pair(7u, std::string("\xE4\0?\0\0", 5)));
  EXPECT_EQ(raw.read("Bytes"), std::make_pair(3u, std::string("\xC3\xA4")));

  r.writeString("\xC4rger", "\xE9t\xE9");
  r.writeString("\xE4RGER", "\xE9t\xE9!");  // one name for all of Unicode's cases
  std::vector<RegistryDatabase::Value> values;
  ASSERT_EQ(db->listValues(id, values), Status::Ok);
  ASSERT_EQ(values.size(), 4u);
  std::uint32_t type = 0;
  std::string data;
  ASSERT_EQ(db->readValue(id, "\xC3\xA4rger", nullptr, type, data), Status::Ok);
  EXPECT_EQ(data, std::string("\xC3\xA9t\xC3\xA9!", 7));
  EXPECT_EQ(
      sql(db->file(), "SELECT hex(name) FROM vals WHERE folded = CAST('\xC3\xA4rger' AS BLOB)"),
      "C38472676572");  // as first written
}

// The system registry's limits, as the tool sees them: a status of their own.
TEST(RegistryStoreNames, LimitsAreRefusedWithTheirOwnStatus) {
  auto db = RegistryDatabase::forRoot(RegistryRoot::CurrentUser);
  ASSERT_TRUE(db);
  RegistryDatabase::KeyId base = 0, id = 0;
  ASSERT_EQ(db->createKey(RegistryDatabase::kHiveKey, "Limits", base), Status::Ok);
  // 255 characters of two UTF-8 bytes each are within the limit.
  std::string longest;
  for (int i = 0; i < 255; ++i) longest += "\xC3\xA4";
  EXPECT_EQ(db->createKey(base, longest, id), Status::Ok);
  EXPECT_EQ(db->createKey(base, longest + "a", id), Status::TooLong);
  EXPECT_EQ(db->createKey(base, "\xF0\x9F\x98\x80" + std::string(254, 'a'), id),
            Status::TooLong);  // a surrogate pair
  EXPECT_EQ(db->writeValue(base, std::string(16383, 'v'), 4, "\0\0\0\0", 4), Status::Ok);
  EXPECT_EQ(db->writeValue(base, std::string(16384, 'v'), 4, "\0\0\0\0", 4), Status::TooLong);
  std::string deep;
  for (int i = 1; i < 512; ++i) deep += "k\\";  // below Limits: 511 levels, 512 in all
  EXPECT_EQ(db->createKey(base, deep, id), Status::Ok);
  EXPECT_EQ(db->createKey(id, "one more", id), Status::TooLong);
  EXPECT_EQ(db->createKey(RegistryDatabase::kHiveKey, "Limits\\" + deep + "k", id),
            Status::TooLong);
}

// Runs `child` in a forked process that ends with its result as exit status.
pid_t spawn(const std::function<int()>& child) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(child());
  return pid;
}

int exitStatus(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In a child: a file size limit of `bytes`, SIGXFSZ at its default action
// (which ends the process) and, with `callerBlocks`, blocked by the caller
// itself, as a thread of the application's may have it.
void limitFileSize(rlim_t bytes, bool callerBlocks) {
  ::signal(SIGXFSZ, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGXFSZ);
  ::pthread_sigmask(callerBlocks ? SIG_BLOCK : SIG_UNBLOCK, &only, nullptr);
  const struct rlimit limit { bytes, bytes };
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// In a child after limitFileSize: whether the library left a SIGXFSZ of its
// writes pending (then the caller's block alone keeps it from ending the
// process), or the signal blocked where the caller had not blocked it.
bool fileSizeSignalLeft(bool callerBlocks) {
  sigset_t pending, mask;
  ::sigpending(&pending);
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&pending, SIGXFSZ) == 1 || (sigismember(&mask, SIGXFSZ) == 1) != callerBlocks;
}

// A value larger than the file size limit: the write fails as documented and
// the process lives on, its later writes taken, nothing of the signal left.
TEST(RegistryStoreProcesses, WriteBeyondTheFileSizeLimitFailsWithoutTheSignal) {
  const std::string root = makeTempFolder();
  StoreFolder folder(root);  // made by the first child
  for (bool callerBlocks : {false, true}) {
    SCOPED_TRACE(callerBlocks ? "the caller blocks SIGXFSZ" : "SIGXFSZ not blocked");
    pid_t child = spawn([callerBlocks] {
      limitFileSize(512 * 1024, callerBlocks);
      Registry key(Registry::CurrentUser, "SOFTWARE\\Quenfold\\Limit");
      try {
        key.writeString("large", std::string(1024 * 1024, 'x'));
        return 3;
      } catch (const Registry::ValueSetError&) {
      }
      key.writeDWORD("after", 2);
      return fileSizeSignalLeft(callerBlocks) ? 4 : 0;
    });
    EXPECT_EQ(exitStatus(child), 0);
  }
  Registry key(Registry::CurrentUser, "SOFTWARE\\Quenfold\\Limit");
  EXPECT_EQ(key.readDWORD("after"), 2u);
  EXPECT_THROW(key.readString("large"), Registry::ValueQueryError);
  std::filesystem::remove_all(root);
}

// The parent keeps no connection to the store the children use: a SQLite
// connection is not to be carried across fork().
// The names of a key's values as the store lists them.
std::vector<std::string> valueNames(RegistryDatabase& db, const std::string& path) {
  RegistryDatabase::KeyId id = 0;
  std::vector<RegistryDatabase::Value> values;
  EXPECT_EQ(db.findKey(RegistryDatabase::kHiveKey, path, id), Status::Ok);
  EXPECT_EQ(db.listValues(id, values), Status::Ok);
  std::vector<std::string> names;
  for (const auto& v : values) names.push_back(v.name);
  return names;
}

TEST(RegistryStoreNames, ValuesListInTheOrderOfTheirCreation) {
  const std::string root = makeTempFolder();
  StoreFolder folder(root);
  auto write = [](RegistryDatabase& db, const std::vector<std::string>& names) {
    RegistryDatabase::KeyId id = 0;
    ASSERT_EQ(db.createKey(RegistryDatabase::kHiveKey, "K", id), Status::Ok);
    for (const auto& n : names) ASSERT_EQ(db.writeValue(id, n, 4, "\1\0\0\0", 4), Status::Ok);
  };
  {
    auto db = RegistryDatabase::forRoot(RegistryRoot::CurrentUser);
    ASSERT_TRUE(db);
    write(*db, {"b", "C", "a", "B"});  // "B" rewrites "b", which keeps its place
    EXPECT_EQ(valueNames(*db, "K"), (std::vector<std::string>{"b", "C", "a"}));
  }
  // A store of the same format from before the order was kept: read-only it
  // lists by name; the first writer keeps the order from then on.
  sql(root + "/user.db", "DROP TRIGGER vals_rank; ALTER TABLE vals DROP COLUMN seq");
  {
    const std::string copy = makeTempFolder();
    std::filesystem::copy(root, copy);
    {
      StoreFolder readFolder(copy);
      ReadOnlyStore readOnly(copy);
      if (readOnly.unavailable().empty()) {
        auto db = RegistryDatabase::forRoot(RegistryRoot::CurrentUser, Access::Read);
        ASSERT_TRUE(db);
        EXPECT_EQ(valueNames(*db, "K"), (std::vector<std::string>{"a", "b", "C"}));
      }
    }
    std::filesystem::remove_all(copy);
    std::filesystem::remove_all(copy + ".content");
  }
  {
    auto db = RegistryDatabase::forRoot(RegistryRoot::CurrentUser);
    ASSERT_TRUE(db);
    write(*db, {"z", "0", "A"});
    EXPECT_EQ(valueNames(*db, "K"), (std::vector<std::string>{"a", "b", "C", "z", "0"}));
  }
  std::filesystem::remove_all(root);
}

// ----- stores shared with earlier versions -----

// Reading a store of an earlier version, through the library's calls, leaves
// its file as it was; the first write brings it up to date.
TEST(RegistryStoreFormats, ReadingChangesNoStore) {
  const std::string root = makeTempFolder();
  StoreFolder folder(root);
  const struct {
    const char* what;
    std::function<void()> make;
    const char* upgraded;  // user_version after the first write
  } cases[] = {
      {"first format",
       [&] {
         makeFirstFormatStore(root + "/user.db",
                              "INSERT INTO keys VALUES(2, 1, 'K', 'k');"
                              "INSERT INTO keys VALUES(3, 2, CAST('Gr\xC3\xBC\xC3\x9F"
                              "e' AS BLOB), CAST('gr\xC3\xBC\xC3\x9F"
                              "e' AS BLOB));"
                              "INSERT INTO vals VALUES(2, 'v', 'v', 4, x'07000000');");
       },
       "3"},
      {"values without their order",
       [&] {
         Registry(Registry::CurrentUser, "K\\Sub").writeDWORD("other", 1);
         Registry(Registry::CurrentUser, "K").writeDWORD("v", 7);
         sql(root + "/user.db", "DROP TRIGGER vals_rank; ALTER TABLE vals DROP COLUMN seq");
       },
       "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const std::string before = quenfold_test::readWholeFile(root + "/user.db");
    {
      Registry key(Registry::CurrentUser, "k");
      EXPECT_EQ(key.readDWORD("V"), 7u);
      EXPECT_EQ(key.valueNames(), std::vector<std::string>{"v"});
      EXPECT_EQ(key.subKeyNames().size(), 1u);
      EXPECT_THROW(key.readDWORD("missing"), Registry::ValueQueryError);
      Registry again(key);
      Registry sub(key, key.subKeyNames()[0]);
      EXPECT_TRUE(sub.valueNames().size() < 2);
    }
    // Closed: a change would now be in the file, checkpointed from the WAL.
    EXPECT_TRUE(quenfold_test::readWholeFile(root + "/user.db") == before);
    EXPECT_LE(std::filesystem::file_size(root + "/user.db-wal"), 32u);
    Registry(Registry::CurrentUser, "K").writeDWORD("w", 8);
    EXPECT_EQ(sql(root + "/user.db", "PRAGMA user_version"), c.upgraded);
    EXPECT_EQ(Registry(Registry::CurrentUser, "K").valueNames(),
              (std::vector<std::string>{"v", "w"}));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  }
  std::filesystem::remove_all(root);
}

// The versions before this one, as they decided whether to read a store and
// looked names up in it. The first read user_version 1 alone. Those of
// Unicode names read every store of the application id up to 2 (taking the
// names in it to be of the Unicode form) and refused a higher number.
enum class Earlier { FirstFormat, UnicodeNames };

// What a version of `reader` finds of the value `name` of the key `path`
// (one level below the hive): "refused" where it refuses the store, else
// the value's type and data in hex, or "missing".
std::string earlierVersionReads(Earlier reader, const std::string& file, const std::string& path,
                                const std::string& name) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return "cannot open";
  auto number = [db](const char* pragma) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, pragma, -1, &s, nullptr);
    const std::int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
  };
  const std::int64_t id = number("PRAGMA application_id"), version = number("PRAGMA user_version");
  const bool reads =
      reader == Earlier::FirstFormat ? version == 1 : id == 0x51465247 && version <= 2;
  std::string found = reads ? "missing" : "refused";
  if (reads) {
    namespace rs = quenfold::platform::registry_sqlite;
    auto fold = [reader](const std::string& n) {
      if (reader == Earlier::FirstFormat) return rs::asciiFolded(n);
      const rs::Folded f(n);
      return std::string(f.data(), static_cast<std::size_t>(f.size()));
    };
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT type, hex(data) FROM vals WHERE folded = ?2 AND key ="
                       " (SELECT id FROM keys WHERE parent = 1 AND folded = ?1)",
                       -1, &s, nullptr);
    const std::string key = fold(path), value = fold(name);
    sqlite3_bind_blob(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(s, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    if (sqlite3_step(s) == SQLITE_ROW)
      found = std::to_string(sqlite3_column_int64(s, 0)) + " " +
              reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return found;
}

// A store this version has written to, read by a process of each earlier
// version while this one keeps it open: refused wherever it would be
// misread, read right wherever it is not refused.
TEST(RegistryStoreFormats, EarlierVersionsRefuseWhatTheyWouldMisread) {
  const std::string root = makeTempFolder();
  StoreFolder folder(root);
  const std::string file = root + "/user.db", key =
                                                  "Gr\xC3\xBC\xC3\x9F"
                                                  "e";
  // Key "Grüße" with the string "ü" as "Name", as the tool wrote them.
  const std::string firstFormatRows =
      "INSERT INTO keys VALUES(2, 1, CAST('Gr\xC3\xBC\xC3\x9F"
      "e' AS BLOB),"
      " CAST('gr\xC3\xBC\xC3\x9F"
      "e' AS BLOB));"
      "INSERT INTO vals VALUES(2, 'Name', 'name', 1, x'C3BC00');";
  const struct {
    const char* what;
    std::function<void()> make;
    std::string firstFormat, unicodeNames;  // what each earlier version reads
  } cases[] = {
      {"first format, upgraded with its own bytes",
       [&] { makeFirstFormatStore(file, firstFormatRows); }, "refused", "refused"},
      {"first format of ASCII alone",
       [&] {
         makeFirstFormatStore(file,
                              "INSERT INTO keys VALUES(2, 1, 'Plain', 'plain');"
                              "INSERT INTO vals VALUES(2, 'Name', 'name', 1, x'7800');");
       },
       "refused", "1 7800"},
      {"made by this version",
       [&] {
         auto db = RegistryDatabase::forRoot(RegistryRoot::CurrentUser);
         RegistryDatabase::KeyId id = 0;
         ASSERT_EQ(db->createKey(RegistryDatabase::kHiveKey, key, id), Status::Ok);
         ASSERT_EQ(db->writeValue(id, "Name", 1, "\xC3\xBC", 3), Status::Ok);
       },
       "refused", "1 C3BC00"},
      {"upgraded by a version that kept the number",
       [&] {
         makeFirstFormatStore(file, firstFormatRows);
         Registry(Registry::CurrentUser, "Other").writeDWORD("n", 1);
         sql(file, "DROP TRIGGER vals_rank; PRAGMA user_version = 2");
       },
       "refused", "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    // This version writes, and keeps the store open.
    Registry other(Registry::CurrentUser, "Other");
    other.writeDWORD("n", 2);
    const std::string readKey =
        std::string(c.what).find("ASCII") != std::string::npos ? std::string("Plain") : key;
    for (auto [reader, expected] : {std::pair{Earlier::FirstFormat, c.firstFormat},
                                    std::pair{Earlier::UnicodeNames, c.unicodeNames}}) {
      int report[2];
      ASSERT_EQ(::pipe(report), 0);
      pid_t child = spawn([&, reader = reader] {
        const std::string found = earlierVersionReads(reader, file, readKey, "NAME");
        return ::write(report[1], found.data(), found.size()) == static_cast<ssize_t>(found.size())
                   ? 0
                   : 1;
      });
      ::close(report[1]);
      std::string found(64, '\0');
      const ssize_t n = ::read(report[0], found.data(), found.size());
      found.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      ::close(report[0]);
      EXPECT_EQ(exitStatus(child), 0);
      EXPECT_EQ(found, expected) << (reader == Earlier::FirstFormat ? "first" : "unicode");
    }
    // And this version still reads it all.
    EXPECT_EQ(RawKey(readKey == key ? ansi(key) : readKey).read("name").first, 1u);
    other = Registry();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  }
  std::filesystem::remove_all(root);
}

// A version from before the order inserts a value without its rank, while
// this one has the store open: the value still lists in its place.
TEST(RegistryStoreFormats, ValueOfAnOlderWriterListsInTheOrderOfCreation) {
  const std::string root = makeTempFolder();
  StoreFolder folder(root);
  Registry key(Registry::CurrentUser, "K");
  key.writeDWORD("b first", 1);
  // The older version's statement, in a process of its own.
  pid_t child = spawn([&] {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((root + "/user.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK)
      return 1;
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO vals(key, name, folded, type, data) VALUES((SELECT id FROM"
                       " keys WHERE parent = 1 AND folded = ?1), ?2, ?3, 4, x'02000000')"
                       " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type,"
                       " data = excluded.data",
                       -1, &s, nullptr);
    int failed = 0;
    for (const char* name : {"a second", "b first"}) {
      sqlite3_bind_blob(s, 1, "k", 1, SQLITE_STATIC);
      sqlite3_bind_blob(s, 2, name, static_cast<int>(std::strlen(name)), SQLITE_STATIC);
      sqlite3_bind_blob(s, 3, name, static_cast<int>(std::strlen(name)), SQLITE_STATIC);
      failed += sqlite3_step(s) != SQLITE_DONE;
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return failed;
  });
  ASSERT_EQ(exitStatus(child), 0);
  key.writeDWORD("0 third", 3);
  EXPECT_EQ(key.valueNames(), (std::vector<std::string>{"b first", "a second", "0 third"}));
  EXPECT_EQ(key.readDWORD("b first"), 2u);
  std::filesystem::remove_all(root);
}

TEST(RegistryStoreProcesses, ConcurrentWritersLoseNothing) {
  constexpr int kProcesses = 6, kValues = 30;
  const std::string root = makeTempFolder();
  StoreFolder folder(root);  // a new store: the children also race to create it
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(spawn([p] {
      try {
        Registry r(Registry::CurrentUser, "SOFTWARE\\Quenfold\\Shared");
        for (int i = 0; i < kValues; ++i) {
          r.writeDWORD("p" + std::to_string(p) + "n" + std::to_string(i),
                       static_cast<std::uint32_t>(p * 1000 + i));
          r.writeString("p" + std::to_string(p) + "s" + std::to_string(i),
                        std::string(100 + i, 'a' + p));
        }
        return 0;
      } catch (const std::exception&) {
        return 1;
      }
    }));
  }
  for (pid_t c : children) EXPECT_EQ(exitStatus(c), 0);
  Registry r(Registry::CurrentUser, "SOFTWARE\\Quenfold\\Shared");
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kValues; ++i) {
      EXPECT_EQ(r.readDWORD("p" + std::to_string(p) + "n" + std::to_string(i)),
                static_cast<std::uint32_t>(p * 1000 + i));
      EXPECT_EQ(r.readString("p" + std::to_string(p) + "s" + std::to_string(i)),
                std::string(100 + i, 'a' + p));
    }
  }
  std::filesystem::remove_all(root);
}

TEST(RegistryStoreProcesses, WriterKilledMidWayLosesNoReturnedWrite) {
  const std::string root = makeTempFolder();
  StoreFolder folder(root);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // Large values, so that the kill is likely to land inside a write.
  auto data = [](int i) {
    return std::string(48 * 1024, static_cast<char>('A' + i % 26)) + std::to_string(i);
  };
  pid_t writer = spawn([&] {
    ::close(report[0]);
    Registry r(Registry::CurrentUser, "SOFTWARE\\Quenfold\\Crash");
    for (int i = 0;; ++i) {
      r.writeString("v" + std::to_string(i), data(i));
      if (::write(report[1], &i, sizeof i) != sizeof i) return 1;  // this write returned
    }
  });
  ::close(report[1]);
  std::vector<int> returned;
  int i = 0;
  while (returned.size() < 40 && ::read(report[0], &i, sizeof i) == sizeof i) returned.push_back(i);
  ::kill(writer, SIGKILL);
  EXPECT_EQ(exitStatus(writer), 128 + SIGKILL);
  while (::read(report[0], &i, sizeof i) == sizeof i) returned.push_back(i);
  ::close(report[0]);
  ASSERT_GE(returned.size(), 40u);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root + "/user.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);

  Registry r(Registry::CurrentUser, "SOFTWARE\\Quenfold\\Crash");
  for (int v : returned) EXPECT_EQ(r.readString("v" + std::to_string(v)), data(v)) << v;
  r.writeString("after", "the store still takes writes");
  std::filesystem::remove_all(root);
}

// ----- changes of both hives -----

// A change of both hives, as an import of a .reg file makes it: keys and a
// value of `userSize` bytes in user.db, of `machineSize` in machine.db, and
// a value replaced and one deleted in user.db (which the undo restores).
// Run in a child process; the exit status says whether it committed.
int changeBothHives(std::size_t userSize, std::size_t machineSize) {
  RegistryDatabase::OpenError why{};
  auto machine = RegistryDatabase::forRoot(RegistryRoot::LocalMachine, Access::ReadWrite, &why);
  auto user = RegistryDatabase::forRoot(RegistryRoot::CurrentUser, Access::ReadWrite, &why);
  if (!machine || !user) return 2;
  RegistryDatabase::PairedTransaction tx(*machine, *user);
  if (!tx.ok()) return 2;
  RegistryDatabase::KeyId id = 0, old = 0;
  for (auto [db, size] : {std::pair{user.get(), userSize}, std::pair{machine.get(), machineSize}}) {
    const std::string data(size, 'd');
    if (db->createKey(RegistryDatabase::kHiveKey, "Software\\Imported\\Deep", id) != Status::Ok ||
        db->writeValue(id, "data", 3, data.data(), data.size()) != Status::Ok)
      return 2;
  }
  if (user->findKey(RegistryDatabase::kHiveKey, "Software\\Before", old) != Status::Ok ||
      user->writeValue(old, "replaced", 1, "new", 4) != Status::Ok ||
      user->deleteValue(old, "deleted") != Status::Ok)
    return 2;
  return tx.commit() ? 0 : 1;
}

// What a hive holds of the change: 1 all, 0 none, -1 a part.
int imported(RegistryRoot root, std::size_t size) {
  auto db = RegistryDatabase::forRoot(root);
  if (!db) return -2;
  RegistryDatabase::KeyId id = 0;
  std::uint32_t type = 0;
  std::string data;
  int keys = db->findKey(RegistryDatabase::kHiveKey, "Software\\Imported", id) == Status::Ok;
  int value =
      db->findKey(RegistryDatabase::kHiveKey, "Software\\Imported\\Deep", id) == Status::Ok &&
      db->readValue(id, "data", nullptr, type, data) == Status::Ok &&
      data == std::string(size, 'd');
  if (root == RegistryRoot::CurrentUser) {
    RegistryDatabase::KeyId old = 0;
    if (db->findKey(RegistryDatabase::kHiveKey, "Software\\Before", old) != Status::Ok) return -3;
    const bool deleted = db->readValue(old, "deleted", nullptr, type, data) == Status::NotFound;
    const bool replaced = db->readValue(old, "replaced", nullptr, type, data) == Status::Ok &&
                          data == std::string("new", 4);
    if (deleted != replaced || deleted != static_cast<bool>(value)) return -1;
  }
  return keys == value ? value : -1;
}

// A fresh store in a folder of its own, with the values the change alters.
std::string storeBeforeTheChange(const std::string& root, int run) {
  const std::string folder = root + "/run" + std::to_string(run);
  StoreFolder place(folder);
  Registry before(Registry::CurrentUser, "Software\\Before");
  before.writeString("replaced", "old");
  before.writeString("deleted", "still here");
  Registry(Registry::LocalMachine, "Software").writeDWORD("n", 1);
  return folder;
}

// Both hives hold all of the change or none of it, once reopened.
void expectAllOrNothing(const std::string& folder, std::size_t userSize, std::size_t machineSize,
                        int expected = -9) {
  StoreFolder place(folder);
  // The user's store first: its opening settles an interrupted change.
  const int user = imported(RegistryRoot::CurrentUser, userSize);
  const int machine = imported(RegistryRoot::LocalMachine, machineSize);
  EXPECT_GE(user, 0);
  EXPECT_EQ(user, machine);
  if (expected != -9) {
    EXPECT_EQ(user, expected);
  }
  EXPECT_EQ(sql(folder + "/user.db", "SELECT count(*) FROM pending"), "0");
}

pid_t spawnIn(const std::string& folder, const std::function<int()>& child) {
  return spawn([&] {
    setenv("QUENFOLD_REGISTRY_DIR", folder.c_str(), 1);
    return child();
  });
}

TEST(RegistryStorePairs, DeathBetweenTheCommitsUndoesTheFirst) {
  const std::string root = makeTempFolder();
  const std::string folder = storeBeforeTheChange(root, 0);
  pid_t child = spawnIn(folder, [] {
    RegistryDatabase::PairedTransaction::betweenCommitsForTesting = [] { ::_exit(42); };
    return changeBothHives(1000, 1000);
  });
  ASSERT_EQ(exitStatus(child), 42);
  // The user's change is on disk, waiting for the machine's decision.
  EXPECT_EQ(sql(folder + "/user.db", "SELECT count(*) FROM pending"), "1");
  {
    // A reader's opening (quenfold-reg query) settles it too, where it may write.
    StoreFolder place(folder);
    ASSERT_TRUE(RegistryDatabase::forRoot(RegistryRoot::CurrentUser, Access::Read));
    EXPECT_EQ(sql(folder + "/user.db", "SELECT count(*) FROM pending"), "0");
  }
  expectAllOrNothing(folder, 1000, 1000, 0);

  // The same change, not interrupted: all of it, and nothing left pending.
  const std::string again = storeBeforeTheChange(root, 1);
  ASSERT_EQ(exitStatus(spawnIn(again, [] { return changeBothHives(1000, 1000); })), 0);
  expectAllOrNothing(again, 1000, 1000, 1);
  EXPECT_EQ(sql(again + "/machine.db", "SELECT count(*) FROM committed"), "0");
  std::filesystem::remove_all(root);
}

// A full disk, as a file size limit (SIGXFSZ at its default action): the
// large part of the change cannot be committed, in either hive.
TEST(RegistryStorePairs, FullDiskCommitsNothing) {
  constexpr std::size_t kLimit = 512 * 1024, kLarge = 1024 * 1024, kSmall = 1000;
  const std::string root = makeTempFolder();
  const struct {
    std::size_t user, machine;
    bool callerBlocks;
    int status;
  } cases[] = {{kSmall, kLarge, false, 1},
               {kLarge, kSmall, false, 1},
               {kLarge, kSmall, true, 1},
               {kSmall, kSmall, false, 0}};
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.user) + " + " + std::to_string(c.machine) +
                 (c.callerBlocks ? ", the caller blocks SIGXFSZ" : ""));
    const std::string folder = storeBeforeTheChange(root, run++);
    pid_t child = spawnIn(folder, [&] {
      limitFileSize(kLimit, c.callerBlocks);
      const int status = changeBothHives(c.user, c.machine);
      return fileSizeSignalLeft(c.callerBlocks) ? 4 : status;
    });
    EXPECT_EQ(exitStatus(child), c.status);
    expectAllOrNothing(folder, c.user, c.machine, c.status == 0 ? 1 : 0);
  }
  std::filesystem::remove_all(root);
}

// A process killed at moments spread over the whole change, its commits
// and the checkpoint at its exit: every time, the next opening shows all of
// it or none of it.
TEST(RegistryStorePairs, KilledAtAnyMomentCommitsAllOrNothing) {
  constexpr std::size_t kUser = 256 * 1024, kMachine = 2 * 1024 * 1024;
  constexpr int kKills = 30;
  const std::string root = makeTempFolder();
  // How long the change takes here, from the fork on.
  const std::string timing = storeBeforeTheChange(root, 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(exitStatus(spawnIn(timing, [] { return changeBothHives(kUser, kMachine); })), 0);
  const auto duration = std::chrono::steady_clock::now() - start;
  expectAllOrNothing(timing, kUser, kMachine, 1);

  int none = 0, all = 0;
  for (int i = 0; i < kKills; ++i) {
    SCOPED_TRACE(i);
    const std::string folder = storeBeforeTheChange(root, i + 1);
    pid_t child = spawnIn(folder, [] { return changeBothHives(kUser, kMachine); });
    // Denser early on: the change commits well before the child's exit,
    // which still checkpoints the WAL into the database.
    const double at = static_cast<double>(i + 1) / (kKills + 1);
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::nanoseconds>(duration * at * at));
    ::kill(child, SIGKILL);
    exitStatus(child);
    StoreFolder place(folder);
    const int state = imported(RegistryRoot::CurrentUser, kUser);
    EXPECT_EQ(state, imported(RegistryRoot::LocalMachine, kMachine));
    (state == 1 ? all : none) += state >= 0;
    std::filesystem::remove_all(folder);
  }
  // Not asserted (timing varies), but seen: kills before and after the end.
  std::cout << "killed " << kKills << " times: " << none << " with none, " << all
            << " with all of it\n";
  std::filesystem::remove_all(root);
}

}  // namespace
