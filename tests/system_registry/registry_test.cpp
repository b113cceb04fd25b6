// Registry over the platform's registry: the system registry on Win32 (Wine's
// under Wine), the SQLite store on POSIX. The same expectations hold on both.
#include <quenfold/registry.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "tests/system_registry/registry_fixture.h"
#include "tests/support/test_support.h"

namespace {

using registry_test::RawKey;
using registry_test::testKey;
namespace store = quenfold::platform;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new registry_test::Environment);

const std::string kMulti("a\0b\0\0", 5);

// Where two byte strings part, in one line even for a mebibyte ("" when they
// are equal): the sizes, the first byte that differs and its values in hex.
std::string firstDifference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  const auto parted = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  const auto at = static_cast<std::size_t>(parted.first - got.begin());
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at byte " + std::to_string(at) + ": " +
         (at < got.size() ? quenfold_test::hex(got.substr(at, 1)) : "end") + " instead of " +
         (at < want.size() ? quenfold_test::hex(want.substr(at, 1)) : "end");
}

TEST(RegistryExceptions, TextsAreFixed) {
  EXPECT_STREQ(Registry::NotOpenedYet().what(), "Registry does not opened yet");
  EXPECT_STREQ(Registry::ValueQueryError().what(), "Error in value getting");
  EXPECT_STREQ(Registry::WrongValueType().what(), "Wrong type of value requested");
  EXPECT_STREQ(Registry::ValueSetError().what(), "Error in value setting");
  EXPECT_STREQ(Registry::ValueDeleteError().what(), "Error in value deletion");
  EXPECT_STREQ(Registry::KeyDeleteError().what(), "Error in key deletion");
}

// Every operation of an unopened object throws NotOpenedYet, and so does
// opening a sub-key of it.
void expectUnopened(Registry& r) {
  EXPECT_THROW(r.readString("v"), Registry::NotOpenedYet);
  EXPECT_THROW(r.readDWORD("v"), Registry::NotOpenedYet);
  EXPECT_THROW(r.writeString("v", "x"), Registry::NotOpenedYet);
  EXPECT_THROW(r.writeDWORD("v", 1), Registry::NotOpenedYet);
  EXPECT_THROW(r.deleteValue("v"), Registry::NotOpenedYet);
  EXPECT_THROW(r.deleteKey("k"), Registry::NotOpenedYet);
  EXPECT_THROW(Registry(r, "sub"), Registry::NotOpenedYet);
}

TEST(RegistryOpening, DefaultConstructedIsUnopened) {
  Registry r;
  expectUnopened(r);
  Registry copy(r);
  expectUnopened(copy);
}

TEST(RegistryOpening, MissingPathIsCreated) {
  Registry deep(Registry::CurrentUser, testKey() + "\\a\\b\\c");
  deep.writeDWORD("n", 7);
  // The same key, reached level by level and in another case.
  Registry top(Registry::CurrentUser, testKey());
  Registry again(top, "A\\B");
  EXPECT_EQ(Registry(again, "C").readDWORD("N"), 7u);
}

TEST(RegistryOpening, PathForms) {
  Registry base(Registry::CurrentUser, testKey());
  base.writeDWORD("here", 1);
  // "" is the key itself; empty levels after the first and a trailing
  // backslash are skipped; a leading backslash names no key.
  EXPECT_EQ(Registry(base, "").readDWORD("here"), 1u);
  Registry(base, "x\\y").writeDWORD("v", 2);
  EXPECT_EQ(Registry(base, "x\\\\y").readDWORD("v"), 2u);
  EXPECT_EQ(Registry(base, "x\\y\\").readDWORD("v"), 2u);
  Registry leading(base, "\\x");
  EXPECT_THROW(leading.readDWORD("v"), Registry::NotOpenedYet);
}

TEST(RegistryValues, StringsAndNumbersRoundTrip) {
  Registry r(Registry::CurrentUser, testKey());
  for (std::uint32_t n : {0u, 1u, 0x12345678u, 4294967295u}) {
    r.writeDWORD("n", n);
    EXPECT_EQ(r.readDWORD("n"), n);
  }
  for (const std::string& s :
       {std::string("abc"), std::string(), std::string(1000, 'x'), std::string("\xC0\xE9\xFF")}) {
    r.writeString("s", s);
    EXPECT_EQ(r.readString("s"), s);
  }
  // Names are compared without regard to case.
  r.writeString("MixedCase", "m");
  EXPECT_EQ(r.readString("mixedCASE"), "m");
  // The empty name is the default value.
  r.writeString("", "default");
  EXPECT_EQ(r.readString(""), "default");
}

TEST(RegistryValues, WriteStringStoresTextAndOneNul) {
  Registry(Registry::CurrentUser, testKey()).writeString("s", "abc");
  RawKey raw(testKey());
  EXPECT_EQ(raw.read("s"), std::make_pair(store::kRegistryString, std::string("abc", 4)));
  Registry(Registry::CurrentUser, testKey()).writeDWORD("n", 0x01020304);
  EXPECT_EQ(raw.read("n"),
            std::make_pair(store::kRegistryNumber32, std::string("\x04\x03\x02\x01")));
}

TEST(RegistryValues, WriteReplacesAValueOfAnyType) {
  Registry r(Registry::CurrentUser, testKey());
  r.writeDWORD("v", 5);
  r.writeString("v", "text");
  EXPECT_EQ(r.readString("v"), "text");
  EXPECT_THROW(r.readDWORD("v"), Registry::WrongValueType);
  r.writeDWORD("v", 6);
  EXPECT_EQ(r.readDWORD("v"), 6u);
}

struct ReadCase {
  const char* what;
  std::uint32_t type;
  std::string data;
  std::function<void(const Registry&)> expect;
};

TEST(RegistryValues, ReadsByStoredTypeAndSize) {
  const std::string key = testKey();
  const std::vector<ReadCase> cases = {
      {"multi-string reads as its first string", store::kRegistryMultiString, kMulti,
       [](const Registry& r) { EXPECT_EQ(r.readString("v"), "a"); }},
      {"string with no data", store::kRegistryString, "",
       [](const Registry& r) { EXPECT_EQ(r.readString("v"), ""); }},
      {"string without its NUL", store::kRegistryString, "abc",
       [](const Registry& r) { EXPECT_EQ(r.readString("v"), "abc"); }},
      {"expandable string is the wrong type", store::kRegistryExpandString,
       std::string("%PATH%", 7),
       [](const Registry& r) { EXPECT_THROW(r.readString("v"), Registry::WrongValueType); }},
      {"number is not a string", store::kRegistryNumber32, std::string("\1\0\0\0", 4),
       [](const Registry& r) { EXPECT_THROW(r.readString("v"), Registry::WrongValueType); }},
      {"string is not a number", store::kRegistryString, std::string("1", 2),
       [](const Registry& r) { EXPECT_THROW(r.readDWORD("v"), Registry::WrongValueType); }},
      {"8-byte number is the wrong type", store::kRegistryNumber64,
       std::string("\1\0\0\0\0\0\0\0", 8),
       [](const Registry& r) { EXPECT_THROW(r.readDWORD("v"), Registry::WrongValueType); }},
      {"32-bit type with 8 bytes", store::kRegistryNumber32, std::string("\1\0\0\0\0\0\0\0", 8),
       [](const Registry& r) { EXPECT_THROW(r.readDWORD("v"), Registry::WrongValueType); }},
      {"32-bit type with 3 bytes", store::kRegistryNumber32, std::string("\1\0\0", 3),
       [](const Registry& r) { EXPECT_THROW(r.readDWORD("v"), Registry::WrongValueType); }},
      {"binary is not a number", store::kRegistryBinary, std::string("\1\0\0\0", 4),
       [](const Registry& r) { EXPECT_THROW(r.readDWORD("v"), Registry::WrongValueType); }},
  };
  RawKey raw(key);
  ASSERT_TRUE(raw.opened());
  const Registry r(Registry::CurrentUser, key);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(raw.write("v", c.type, c.data));
    c.expect(r);
  }
  EXPECT_THROW(r.readString("missing"), Registry::ValueQueryError);
  EXPECT_THROW(r.readDWORD("missing"), Registry::ValueQueryError);
}

TEST(RegistryValues, EveryTypeKeepsItsBytes) {
  RawKey raw(testKey());
  std::mt19937 random(42);
  std::string mebibyte(1 << 20, '\0');
  for (char& c : mebibyte) c = static_cast<char>(random());
  const std::vector<std::pair<std::uint32_t, std::string>> values = {
      {0, ""},
      {3, mebibyte},
      {3, std::string("\0\0\0", 3)},
      {1, mebibyte},
      {11, "12345678"},
      {0x12345678, "odd type"},
      {5, std::string("\0\0\0\1", 4)},
      {0xFFFF0000u, "high"},
      {8, std::string(300, '\xFF')},
  };
  for (std::size_t i = 0; i < values.size(); ++i)
    ASSERT_TRUE(raw.write("v" + std::to_string(i), values[i].first, values[i].second));
  RawKey again(testKey());
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    auto got = again.read("v" + std::to_string(i));
    EXPECT_EQ(got.first, values[i].first);
    // Win32 keeps the bytes of a non-string type exactly; a string written
    // through the ANSI calls ends in a NUL, which the random data may lack.
    if (values[i].first != 1) {
      EXPECT_EQ(firstDifference(got.second, values[i].second), "");
    }
  }
  Registry r(Registry::CurrentUser, testKey());
  const std::string text(1 << 20, 'q');
  r.writeString("text", text);
  EXPECT_EQ(firstDifference(r.readString("text"), text), "");
}

// UTF-8 text in the ANSI code page, or "" if the page lacks a character.
std::string ansi(const std::string& utf8) {
  using quenfold::platform::Narrow;
  std::string text =
      quenfold::platform::narrowToNarrow(Narrow::utf8, Narrow::ansi, utf8.c_str(), utf8.size());
  return quenfold::platform::narrowToNarrow(Narrow::ansi, Narrow::utf8, text.c_str(),
                                            text.size()) == utf8
             ? text
             : "";
}

TEST(RegistryNames, CaseIsIgnoredForAllOfUnicode) {
  const std::string upper = ansi("\xC3\x84RGER \xC3\x96L"), lower = ansi("\xC3\xA4rger \xC3\xB6l");
  if (upper.empty()) GTEST_SKIP() << "the ANSI code page has no \xC3\x84";
  Registry base(Registry::CurrentUser, testKey());
  Registry(base, upper).writeString(lower, "one key, one value");
  EXPECT_EQ(Registry(base, lower).readString(upper), "one key, one value");
  Registry(base, lower).writeString(upper, "replaced");
  EXPECT_EQ(Registry(base, upper).readString(lower), "replaced");
  base.deleteKey(lower);
  EXPECT_THROW(base.deleteKey(upper), Registry::KeyDeleteError);
}

// Beyond a key name of 255 characters, a value name of 16,383 or 512 levels
// every operation fails as it fails for any refusal of the registry.
TEST(RegistryNames, WindowsLimits) {
  Registry base(Registry::CurrentUser, testKey());
  base.writeDWORD(std::string(16383, 'v'), 2);
  EXPECT_EQ(base.readDWORD(std::string(16383, 'v')), 2u);
  EXPECT_THROW(base.writeDWORD(std::string(16384, 'v'), 3), Registry::ValueSetError);
  EXPECT_THROW(base.writeString(std::string(16384, 'v'), "x"), Registry::ValueSetError);
  EXPECT_THROW(base.readDWORD(std::string(16384, 'v')), Registry::ValueQueryError);

  Registry(base, std::string(255, 'k')).writeDWORD("n", 1);
  // The test's key is 4 levels deep; Windows creates at most 32 levels in
  // one call, so the way down goes in steps.
  Registry deep(base, "");
  int depth = 4;
  while (depth < 512) {
    const int step = std::min(16, 512 - depth);
    std::string path;
    for (int i = 0; i < step; ++i) path += "d\\";
    deep = Registry(deep, path);
    depth += step;
  }
  deep.writeDWORD("bottom", 512);
#ifndef _WIN32  // Windows refuses these too; Wine's registry does not
  Registry tooLong(base, std::string(256, 'k'));
  EXPECT_THROW(tooLong.readDWORD("n"), Registry::NotOpenedYet);
  Registry below(deep, "one more");
  EXPECT_THROW(below.readDWORD("n"), Registry::NotOpenedYet);
#endif
}

TEST(RegistryDeletion, Values) {
  Registry r(Registry::CurrentUser, testKey());
  r.writeString("v", "x");
  r.deleteValue("V");
  EXPECT_THROW(r.readString("v"), Registry::ValueQueryError);
  EXPECT_THROW(r.deleteValue("v"), Registry::ValueDeleteError);
}

TEST(RegistryDeletion, Keys) {
  Registry r(Registry::CurrentUser, testKey());
  Registry(r, "parent\\child").writeDWORD("n", 1);
  Registry(r, "leaf").writeDWORD("n", 2);
  EXPECT_THROW(r.deleteKey("parent"), Registry::KeyDeleteError);  // it has a sub-key
  r.deleteKey("Parent\\Child");                                   // the last level of a longer path
  r.deleteKey("parent");
  r.deleteKey("LEAF");  // with its values
  EXPECT_THROW(r.deleteKey("leaf"), Registry::KeyDeleteError);
  EXPECT_THROW(r.deleteKey("never"), Registry::KeyDeleteError);
  EXPECT_THROW(Registry(r, "leaf").readDWORD("n"),
               Registry::ValueQueryError);  // created anew, empty
}

TEST(RegistryDeletion, HandlesToADeletedKeyFail) {
  Registry parent(Registry::CurrentUser, testKey());
  Registry doomed(parent, "doomed");
  doomed.writeDWORD("n", 1);
  Registry copy(doomed);
  parent.deleteKey("doomed");

  EXPECT_THROW(doomed.readDWORD("n"), Registry::ValueQueryError);
  EXPECT_THROW(doomed.writeDWORD("n", 2), Registry::ValueSetError);
  EXPECT_THROW(doomed.writeString("s", "x"), Registry::ValueSetError);
  EXPECT_THROW(doomed.deleteValue("n"), Registry::ValueDeleteError);
  EXPECT_THROW(doomed.deleteKey(""), Registry::KeyDeleteError);
  EXPECT_THROW(Registry(doomed, "sub").readDWORD("n"), Registry::NotOpenedYet);
  EXPECT_THROW(copy.readDWORD("n"), Registry::ValueQueryError);
  Registry copyOfDeleted(doomed);
  EXPECT_THROW(copyOfDeleted.readDWORD("n"), Registry::NotOpenedYet);

  // A key of the same name made later is another key: the old handles stay dead.
  Registry reborn(parent, "doomed");
  reborn.writeDWORD("n", 3);
  EXPECT_THROW(doomed.readDWORD("n"), Registry::ValueQueryError);
  EXPECT_EQ(reborn.readDWORD("n"), 3u);
}

TEST(RegistryCopying, EveryObjectOwnsItsHandle) {
  Registry target(Registry::CurrentUser, testKey() + "\\other");
  {
    Registry source(Registry::CurrentUser, testKey());
    source.writeDWORD("n", 1);
    Registry copy(source);
    target = source;  // closes target's handle to "other"
    target = target;
    copy.writeDWORD("n", 2);
  }
  // Both the source and the copy are gone; the target still works.
  EXPECT_EQ(target.readDWORD("n"), 2u);
  Registry unopened;
  target = unopened;
  expectUnopened(target);
  target = Registry(Registry::CurrentUser, testKey());
  EXPECT_EQ(target.readDWORD("n"), 2u);
}

TEST(RegistryHomeKeys, AreSharedAndSeparate) {
  const Registry& user = Registry::getUserHomeKey();
  EXPECT_EQ(&user, &Registry::getUserHomeKey());
  const Registry& common = Registry::getCommonHomeKey();
  EXPECT_EQ(&common, &Registry::getCommonHomeKey());
  EXPECT_NE(&user, &common);

  // Through a read-only home key: open sub-keys, read, delete.
  const std::string sub = testKey().substr(std::string("SOFTWARE\\Quenfold\\").size());
  Registry(user, sub).writeString("where", "user");
  EXPECT_EQ(Registry(Registry::CurrentUser, testKey()).readString("where"), "user");
  // The machine-wide home key needs rights that a process may lack (Wine
  // and the test's own POSIX store grant them).
  Registry machine(common, sub);
  EXPECT_THROW(machine.readString("where"), Registry::ValueQueryError);
  Registry(user, sub).deleteValue("where");
#ifdef _WIN32
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, registry_test::programKey().c_str());
#endif
}

TEST(RegistryThreads, ConcurrentWritersAndReaders) {
  constexpr int kThreads = 8, kValues = 40;
  const Registry shared(Registry::CurrentUser, testKey());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Registry own(Registry::CurrentUser, testKey());
      for (int i = 0; i < kValues; ++i) {
        std::string name = "t" + std::to_string(t) + "v" + std::to_string(i);
        own.writeDWORD(name, static_cast<std::uint32_t>(t * 1000 + i));
        if (shared.readDWORD(name) != static_cast<std::uint32_t>(t * 1000 + i)) ++failures;
        Registry copy(shared);
        if (copy.readDWORD(name) != static_cast<std::uint32_t>(t * 1000 + i)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kValues; ++i)
      EXPECT_EQ(shared.readDWORD("t" + std::to_string(t) + "v" + std::to_string(i)),
                static_cast<std::uint32_t>(t * 1000 + i));
}

}  // namespace
