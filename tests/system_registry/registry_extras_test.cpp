// Reading with a fallback, 64-bit numbers, listing a key and flushing, over
// the platform's registry (the system registry on Win32, the store on POSIX).
#include <quenfold/registry.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/system_registry/registry_fixture.h"

namespace {

using registry_test::RawKey;
using registry_test::testKey;
namespace store = quenfold::platform;

// Tests reads with a fallback, 64-bit numbers and name listings of the Registry class, using
// RawKey to plant and inspect exact types and bytes beneath it. Each test works below testKey(),
// whose path holds the process id and the test's name, so tests do not meet each other's values.
// The variable exists for its initializer, which registers the environment before the tests run:
// that sets up the POSIX store folder and cleans up at the end. GoogleTest owns the object, so it
// must not be deleted here.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new registry_test::Environment);

// The bytes of kQword, lowest first. All eight differ, so a swapped or shortened copy cannot
// compare equal.
const std::string kQwordBytes("\xEF\xCD\xAB\x89\x67\x45\x23\x01", 8);
constexpr std::uint64_t kQword = 0x0123456789ABCDEFull;

TEST(RegistryFallback, OnlyAMissingValueOrAnUnopenedKeyGivesTheFallback) {
  RawKey raw(testKey());
  // The length of 5 counts the final null, which readString leaves out of its result.
  ASSERT_TRUE(raw.write("s", store::kRegistryString, std::string("text", 5)));
  ASSERT_TRUE(raw.write("d", store::kRegistryNumber32, std::string("\x07\0\0\0", 4)));
  ASSERT_TRUE(raw.write("q", store::kRegistryNumber64, kQwordBytes));
  const Registry key(Registry::CurrentUser, testKey());
  const Registry unopened;

  EXPECT_EQ(key.readString("s", "fallback"), "text");
  EXPECT_EQ(key.readDWORD("d", 9u), 7u);
  EXPECT_EQ(key.readQWORD("q", 9u), kQword);
  for (const Registry* r : {&key, &unopened}) {
    EXPECT_EQ(r->readString("missing", "fallback"), "fallback");
    EXPECT_EQ(r->readDWORD("missing", 9u), 9u);
    EXPECT_EQ(r->readQWORD("missing", 9u), 9u);
  }
  // "s" does exist in the test's key, but an object without a key cannot see it and falls back.
  EXPECT_EQ(unopened.readString("s", "fallback"), "fallback");
  // A value of another type is a mistake to see, not a missing value.
  EXPECT_THROW(key.readString("d", "fallback"), Registry::WrongValueType);
  // Numbers are neither narrowed nor widened: the 32-bit 7 is refused as a 64-bit number just as
  // the reverse is.
  EXPECT_THROW(key.readDWORD("q", 9u), Registry::WrongValueType);
  EXPECT_THROW(key.readQWORD("d", 9u), Registry::WrongValueType);
}

TEST(RegistryQword, StoredAsEightLittleEndianBytesOfType11) {
  Registry key(Registry::CurrentUser, testKey());
  key.writeQWORD("big", kQword);
  // All bits set would expose a path through a signed or 32-bit number.
  key.writeQWORD("max", UINT64_MAX);
  EXPECT_EQ(key.readQWORD("big"), kQword);
  EXPECT_EQ(key.readQWORD("max"), UINT64_MAX);
  RawKey raw(testKey());
  EXPECT_EQ(raw.read("big"), std::make_pair(store::kRegistryNumber64, kQwordBytes));

  // What another program wrote, as quenfold-reg's REG_QWORD writes it, and
  // what is not a 64-bit number.
  struct Case {
    const char* what;
    std::uint32_t type;
    std::string data;
  };
  // Type and size must both fit: the 7 and 9 byte rows have the right type, the binary row the
  // right eight bytes. Lengths are explicit because the literals contain nulls.
  const Case refused[] = {
      {"32-bit number", store::kRegistryNumber32, std::string("\1\0\0\0", 4)},
      {"7 bytes", store::kRegistryNumber64, std::string("\1\0\0\0\0\0\0", 7)},
      {"9 bytes", store::kRegistryNumber64, std::string("\1\0\0\0\0\0\0\0\0", 9)},
      {"binary of 8 bytes", store::kRegistryBinary, kQwordBytes},
      {"string", store::kRegistryString, std::string("1", 2)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    // Each pass replaces the same value, so the read that follows judges the row just written.
    ASSERT_TRUE(raw.write("v", c.type, c.data));
    EXPECT_THROW(key.readQWORD("v"), Registry::WrongValueType);
  }
  // Without a fallback argument, a missing value throws.
  EXPECT_THROW(key.readQWORD("missing"), Registry::ValueQueryError);
  Registry unopened;
  EXPECT_THROW(unopened.readQWORD("big"), Registry::NotOpenedYet);
  EXPECT_THROW(unopened.writeQWORD("big", 1), Registry::NotOpenedYet);
}

// Lets listings be compared whatever order the platform returns. Lower case serves the comparison
// only; the names keep their spelling.
std::vector<std::string> sortedWithoutCase(std::vector<std::string> names) {
  auto lower = [](std::string s) {
    // tolower is undefined for negative values, which a plain char above 7F can be, hence the cast
    // to unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::sort(names.begin(), names.end(),
            [&](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
  return names;
}

TEST(RegistryListing, SubKeysAndValuesAsStored) {
  Registry key(Registry::CurrentUser, testKey());
  EXPECT_EQ(key.subKeyNames(), std::vector<std::string>{});
  EXPECT_EQ(key.valueNames(), std::vector<std::string>{});

  // Direct sub-keys only, each once, in the letter case first written.
  for (const char* path : {"beta", "Alpha", "gamma\\deep", "GAMMA\\other"})
    Registry(key, path).writeDWORD("inside", 1);
  // The empty name is the key's default value; it is listed like the others and sorts first.
  key.writeString("", "default");
  key.writeString("Title", "t");
  key.writeDWORD("width", 1);
  key.writeQWORD("Size", 2);

  const std::vector<std::string> subKeys = key.subKeyNames();
  // "gamma\deep" creates gamma on the way, and "GAMMA\other" then meets that same key, so there is
  // one entry in the first spelling and neither deep nor other appears.
  EXPECT_EQ(sortedWithoutCase(subKeys), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  EXPECT_EQ(sortedWithoutCase(key.valueNames()),
            (std::vector<std::string>{"", "Size", "Title", "width"}));
#ifndef _WIN32
  EXPECT_EQ(subKeys, sortedWithoutCase(subKeys));  // the store lists them sorted
#endif

  key.deleteValue("");
  EXPECT_EQ(sortedWithoutCase(key.valueNames()),
            (std::vector<std::string>{"Size", "Title", "width"}));
}

TEST(RegistryListing, UnopenedAndDeletedKeysThrow) {
  const Registry unopened;
  EXPECT_THROW(unopened.subKeyNames(), Registry::NotOpenedYet);
  EXPECT_THROW(unopened.valueNames(), Registry::NotOpenedYet);

  Registry parent(Registry::CurrentUser, testKey());
  // Opened before the deletion, so the object still counts as opened and the listing fails with
  // ValueQueryError, not NotOpenedYet.
  const Registry gone(parent, "gone");
  parent.deleteKey("gone");
  EXPECT_THROW(gone.subKeyNames(), Registry::ValueQueryError);
  EXPECT_THROW(gone.valueNames(), Registry::ValueQueryError);
}

// What flush() makes durable cannot be seen short of a power cut; that it
// takes every kind of key and keeps the values is.
TEST(RegistryFlush, FlushesOpenedKeysAndRefusesUnopenedOnes) {
  Registry key(Registry::CurrentUser, testKey());
  key.writeDWORD("d", 5);
  key.flush();
  Registry(key).flush();
  Registry(key, "Sub").flush();  // a key created without a value of its own
  EXPECT_EQ(key.readDWORD("d"), 5u);
  EXPECT_THROW(Registry().flush(), Registry::NotOpenedYet);
  key.deleteKey("Sub");
}

}  // namespace
