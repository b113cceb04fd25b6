// The locale association table: the one read at load from this test's
// associations.txt, and tables read from files written here byte for byte.
#include <quenfold/locale.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "locale/associations.h"
#include "tests/support/test_support.h"

namespace {

using quenfold::LocaleAssociations;

// Built after the library's objects, so the table is already filled.
const std::string seenAtStart = getLocaleAssociation("greeting");

TEST(LoadedTable, AnswersByTheFileRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"greeting", "hello"},           // first of two lines with the key wins
      {"Greeting", "HELLO"},           // case-sensitive keys
      {"GREETING", ""},                // not a key
      {" spaced ", " value "},         // nothing trimmed, third field ignored
      {"spaced", ""},                  //
      {"", "value of the empty key"},  // the line ";v"
      {"no fields", ""},               // a line without ';'
      {"trailing", ""},                // "k;" has one field: ignored
      {"empty", ""},                   // "k;;w": an empty value
      {"three", "a"},                  // "k;v;w"
      {"lastkey", "k"},                // after a blank line
  };
  for (const auto& [key, value] : cases) EXPECT_EQ(getLocaleAssociation(key), value) << key;
  EXPECT_EQ(seenAtStart, "hello");
  // A view is looked up by its characters alone, and answers with the same object.
  const std::string_view view = std::string_view("greetings").substr(0, 8);
  EXPECT_EQ(&getLocaleAssociation(view), &getLocaleAssociation(std::string("greeting")));
}

TEST(LoadedTable, MissingKeysShareOneLastingEmptyString) {
  const std::string& missing = getLocaleAssociation("no such key");
  EXPECT_EQ(missing, "");
  EXPECT_EQ(&getLocaleAssociation("GREETING"), &missing);
  EXPECT_EQ(&getLocaleAssociation("trailing"), &missing);
  EXPECT_NE(&getLocaleAssociation("empty"), &missing);  // stored, though empty
  EXPECT_EQ(missing, "");
}

// A table read from a file that holds exactly `bytes`.
LocaleAssociations tableOf(const std::string& bytes) {
  const char* path = "associations_case.txt";
  quenfold_test::writeWholeFile(path, bytes);
  return LocaleAssociations(path);
}

TEST(FileTable, LineEnds) {
  const LocaleAssociations table = tableOf("a;1\r\nb;2\r\n\r\n\nc;3\rx\nlast;4");
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(table.find("a"), "1");  // the carriage return before a line feed goes
  EXPECT_EQ(table.find("b"), "2");
  EXPECT_EQ(table.find("c"), "3\rx");  // one elsewhere stays
  EXPECT_EQ(table.find("last"), "4");  // the last line needs no line end
}

TEST(FileTable, BytesAreKeptAsTheyAre) {
  const LocaleAssociations table = tableOf("\xEF\xBB\xBFkey;v\n\tt\t;\xC3\xA4 \n");
  EXPECT_EQ(table.find("key"), "");  // a byte-order mark is part of the first key
  EXPECT_EQ(table.find("\xEF\xBB\xBFkey"), "v");
  EXPECT_EQ(table.find("\tt\t"), "\xC3\xA4 ");
}

TEST(FileTable, MissingOrEmptyFileGivesAnEmptyTable) {
  const LocaleAssociations missing("no/such/associations.txt");
  EXPECT_EQ(missing.size(), 0u);
  EXPECT_EQ(&missing.find("a"), &getLocaleAssociation("no such key"));
  EXPECT_EQ(tableOf("").size(), 0u);
  EXPECT_EQ(tableOf("\n;\nk;\nk\n").size(), 0u);
}

TEST(FileTable, LongLinesAcrossReadBuffers) {
  const std::string key(10000, 'k');
  const std::string value(9000, 'v');
  const LocaleAssociations table =
      tableOf("x;1\n" + key + ";" + value + ";" + key + "\n" + key + ";no\n");
  EXPECT_EQ(table.find(key), value);
  EXPECT_EQ(table.find("x"), "1");
}

// Enough keys for the table to grow many times, each given twice (the
// second time far later, after the table has grown), with keys that are
// prefixes of one another, that differ only in their last byte or hold a
// zero byte, and look-ups of near misses.
TEST(FileTable, ManyKeysFirstLineWins) {
  constexpr int kKeys = 5000;
  const auto key = [](int i) {
    return "k" + std::to_string(i) + (i % 3 == 0 ? std::string("\0z", 2) : std::string());
  };
  std::string file;
  for (int i = 0; i < kKeys; ++i) file += key(i) + ";first " + std::to_string(i) + "\n";
  for (int i = kKeys; i-- > 0;) file += key(i) + ";second\n";
  const LocaleAssociations table = tableOf(file);
  ASSERT_EQ(table.size(), static_cast<std::size_t>(kKeys));
  const std::string& missing = LocaleAssociations::missing();
  for (int i = 0; i < kKeys; ++i) {
    ASSERT_EQ(table.find(key(i)), "first " + std::to_string(i)) << i;
    ASSERT_EQ(&table.find(key(i) + "x"), &missing) << i;
    ASSERT_EQ(&table.find(key(i).substr(0, key(i).size() - 1) + "q"), &missing) << i;
  }
  EXPECT_EQ(&table.find(""), &missing);
}

// Keys made to land in the first eight slots of the table they fill, found
// by trying std::hash (which libstdc++ does not seed) as an attacker would,
// some given twice: every lookup stays short, and the file's rules hold.
TEST(FileTable, CrowdedKeysKeepLookupsShort) {
  constexpr std::size_t kCrowded = 2000;  // a table of 4096 slots
  std::vector<std::string> keys;
  for (unsigned long i = 0; keys.size() < kCrowded; ++i) {
    std::string key = "c" + std::to_string(i);
    if ((std::hash<std::string_view>()(key) & 4095) < 8) keys.push_back(std::move(key));
  }
  std::string file = "plain;p\n";
  for (std::size_t i = 0; i < kCrowded; ++i) file += keys[i] + ";first " + std::to_string(i) + "\n";
  for (std::size_t i = 0; i < kCrowded; i += 3) file += keys[i] + ";second\nplain;q\n";
  const LocaleAssociations table = tableOf(file);
  ASSERT_EQ(table.size(), kCrowded + 1);
  EXPECT_LE(table.longestLookup(), 12u);  // log2(2001) + 1
  const std::string& missing = LocaleAssociations::missing();
  for (std::size_t i = 0; i < kCrowded; ++i) {
    ASSERT_EQ(table.find(keys[i]), "first " + std::to_string(i)) << keys[i];
    ASSERT_EQ(&table.find(keys[i] + "x"), &missing) << keys[i];
  }
  EXPECT_EQ(table.find("plain"), "p");
  EXPECT_EQ(&table.find(""), &missing);
  EXPECT_EQ(&table.find("c"), &missing);
}

}  // namespace
