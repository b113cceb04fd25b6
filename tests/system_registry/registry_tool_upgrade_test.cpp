// quenfold-reg on a store of the first format whose names meet once they
// compare in Unicode: everything stays readable, and the tool names the
// clash and resolves it.
#include <quenfold/registry.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/system_registry/registry_fixture.h"
#include "tests/support/test_support.h"

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new registry_test::Environment);

quenfold_test::ProgramRun tool(std::vector<std::string> args) {
  args.insert(args.begin(), QUENFOLD_REG_TOOL);
  quenfold_test::ProgramOptions options;
  options.workingFolder = "/";
  return quenfold_test::runProgram(args, options);
}

void sql(const std::string& file, const std::string& statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST(RegistryToolOnAnOlderStore, NamesThatNowMeetAreNamedAndResolved) {
  // The first format: ASCII-only folding, so "Ärger" and "ärger" (both
  // written by the tool in UTF-8) were two keys.
  sql(registry_test::storeFolder() + "/user.db",
      std::string(registry_test::kFirstFormatTables) +
          "INSERT INTO keys VALUES(1, NULL, x'', x'');"
          "INSERT INTO keys VALUES(2, 1, CAST('\xC3\x84rger' AS BLOB), CAST('\xC3\x84rger' AS "
          "BLOB));"
          "INSERT INTO keys VALUES(3, 1, CAST('\xC3\xA4rger' AS BLOB), CAST('\xC3\xA4rger' AS "
          "BLOB));"
          "INSERT INTO vals VALUES(2, CAST('v' AS BLOB), CAST('v' AS BLOB), 1, x'757000');"
          "INSERT INTO vals VALUES(3, CAST('v' AS BLOB), CAST('v' AS BLOB), 1, x'6c6f7700');"
          "INSERT INTO keys VALUES(4, 1, CAST('Other' AS BLOB), CAST('other' AS BLOB));"
          "PRAGMA user_version = 1;");

  // Other keys read and write as ever; the library reaches them too.
  quenfold_test::ProgramRun r = tool({"add", "HKCU\\Other", "/v", "n", "/d", "x", "/f"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("WARNING: HKEY_CURRENT_USER\\\xC3\x84rger and "
                       "HKEY_CURRENT_USER\\\xC3\xA4rger differ only in case"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Registry(Registry::CurrentUser, "Other").readString("n"), "x");

  // Each of the two under its own spelling.
  r = tool({"query", "HKCU\\\xC3\x84rger", "/v", "v"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("up"), std::string::npos) << r.out;
  r = tool({"query", "HKCU\\\xC3\xA4rger", "/v", "v"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("low"), std::string::npos) << r.out;

  // Deleting one resolves the clash; the other is then the key of any case.
  r = tool({"delete", "HKCU\\\xC3\xA4rger", "/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = tool({"query", "HKCU\\\xC3\xA4RGER", "/v", "v"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("up"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
}

// The reading commands leave a store of the first format as it is; add
// upgrades it.
TEST(RegistryToolOnAnOlderStore, ReadingCommandsChangeNothing) {
  const std::string file = registry_test::storeFolder() + "/machine.db";
  sql(file, std::string(registry_test::kFirstFormatTables) +
                "INSERT INTO keys VALUES(1, NULL, x'', x'');"
                "INSERT INTO keys VALUES(2, 1, CAST('K' AS BLOB), CAST('k' AS BLOB));"
                "INSERT INTO keys VALUES(3, 2, CAST('Gr\xC3\xBC\xC3\x9F"
                "e' AS BLOB), CAST('gr\xC3\xBC\xC3\x9F"
                "e' AS BLOB));"
                "INSERT INTO vals VALUES(3, CAST('\xC3\xB6' AS BLOB), CAST('\xC3\xB6' AS BLOB), 1,"
                " x'C3BC00');"
                "PRAGMA user_version = 1; PRAGMA journal_mode = WAL;");
  const std::string before = quenfold_test::readWholeFile(file);
  const std::string out = registry_test::storeFolder() + "/out.reg";
  const std::vector<std::vector<std::string>> reads = {
      {"query", "HKLM\\K", "/s"},
      {"query",
       "HKLM\\K\\GR\xC3\x9C\xC3\x9F"
       "E",
       "/v", "\xC3\xB6"},
      {"export", "HKLM\\K", out, "/y"},
      {"compare", "HKLM\\K",
       "HKLM\\K\\Gr\xC3\xBC\xC3\x9F"
       "e"},
  };
  for (const auto& args : reads) {
    SCOPED_TRACE(args[0]);
    quenfold_test::ProgramRun r = tool(args);
    EXPECT_NE(r.status, 1) << r.err;
    EXPECT_TRUE(quenfold_test::readWholeFile(file) == before);
    EXPECT_LE(std::filesystem::file_size(file + "-wal"), 32u);
  }
  quenfold_test::ProgramRun r = tool({"add", "HKLM\\K", "/v", "n", "/d", "x", "/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 3);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

// Names of a first-format store, as the tool finds them: every command by
// the store's one lookup, clashing keys each under its own spelling, and
// merges of a clashing pair named once.
TEST(RegistryToolOnAnOlderStore, EveryCommandFindsNamesAsTheStoreDoes) {
  const std::string folder = registry_test::makeTempFolder();
  quenfold_test::ScopedVariable store("QUENFOLD_REGISTRY_DIR", folder);
  quenfold_test::ScopedVariable page("QUENFOLD_ANSI_CODEPAGE", "1252");
  auto blob = [](const std::string& text) { return "CAST('" + text + "' AS BLOB)"; };
  auto key = [&](int id, int parent, const std::string& name, const std::string& folded) {
    return "INSERT INTO keys VALUES(" + std::to_string(id) + ", " + std::to_string(parent) + ", " +
           blob(name) + ", " + blob(folded) + ");";
  };
  auto value = [&](int id, const std::string& name, const std::string& data) {
    return "INSERT INTO vals VALUES(" + std::to_string(id) + ", " + blob(name) + ", " + blob(name) +
           ", 1, " + blob(data) + " || x'00');";
  };
  // The tool wrote names in UTF-8, the library the byte F6 for "ö" (1252).
  sql(folder + "/user.db",
      std::string(registry_test::kFirstFormatTables) +
          "INSERT INTO keys VALUES(1, NULL, x'', x'');" + key(2, 1, "P", "p") +
          key(3, 2, "\xC3\x84rger", "\xC3\x84rger") + key(4, 2, "\xC3\xA4rger", "\xC3\xA4rger") +
          key(5, 2, "Zebra", "zebra") + key(6, 2, "apfel", "apfel") + value(3, "v", "up") +
          value(4, "v", "low") + key(7, 1, "One", "one") + value(7, "\xC3\x96", "upper") +
          value(7, "\xC3\xB6", "lower") + key(8, 1, "Two", "two") + value(8, "\xC3\xB6", "lower") +
          key(9, 1, "Three", "three") +
          "INSERT INTO vals VALUES(9, x'F6', x'F6', 1, CAST('byte' AS BLOB) || x'00');"
          "PRAGMA user_version = 1; PRAGMA journal_mode = WAL;");

  quenfold_test::ProgramRun r = tool({"query", "HKCU\\One", "/v", "\xC3\xB6"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("lower"), std::string::npos) << r.out;
  r = tool({"query", "HKCU\\Three", "/v", "\xC3\xB6"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("byte"), std::string::npos) << r.out;
  r = tool({"compare", "HKCU\\One", "HKCU\\Two", "/v", "\xC3\xB6"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;

  // Sorted without regard to case, the first format's names among the rest.
  r = tool({"query", "HKCU\\P"});
  EXPECT_EQ(r.out,
            "\nHKEY_CURRENT_USER\\P\\apfel\nHKEY_CURRENT_USER\\P\\Zebra\n"
            "HKEY_CURRENT_USER\\P\\\xC3\x84rger\nHKEY_CURRENT_USER\\P\\\xC3\xA4rger\n");

  // Two keys of a clashing pair are two keys to compare and to copy.
  r = tool({"compare", "HKCU\\P\\\xC3\x84rger", "HKCU\\P\\\xC3\xA4rger"});
  EXPECT_EQ(r.status, 2) << r.err;
  r = tool({"copy", "HKCU\\P\\\xC3\xA4rger", "HKCU\\P\\\xC3\x84rger", "/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = tool({"query", "HKCU\\P\\\xC3\x84rger", "/v", "v"});
  EXPECT_NE(r.out.find("low"), std::string::npos) << r.out;

  // Merging the pair into one key says so, once.
  auto merges = [](const std::string& err, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + 1)) ++n;
    return n;
  };
  r = tool({"copy", "HKCU\\P", "HKCU\\Q", "/s", "/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(merges(r.err, "the copy merges them into one"), 1u) << r.err;
  EXPECT_NE(r.err.find("HKEY_CURRENT_USER\\P\\\xC3\x84rger and HKEY_CURRENT_USER\\P\\\xC3\xA4rger"),
            std::string::npos)
      << r.err;
  r = tool({"export", "HKCU\\P", folder + "/p.reg", "/y"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string other = registry_test::makeTempFolder();
  {
    quenfold_test::ScopedVariable elsewhere("QUENFOLD_REGISTRY_DIR", other);
    r = tool({"import", folder + "/p.reg"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(merges(r.err, "the import merges them into one"), 1u) << r.err;
  }
  std::filesystem::remove_all(other);
  std::filesystem::remove_all(folder);
}

}  // namespace
