// Where the registry tests keep their keys: a key of the test program's own
// below HKCU\SOFTWARE\Quenfold, removed at the end. On POSIX the program also
// gets a private store (QUENFOLD_REGISTRY_DIR in a temporary folder); on
// Win32 the keys live in the system registry (under Wine, the test's prefix).
#ifndef QUENFOLD_TESTS_SYSTEM_REGISTRY_REGISTRY_FIXTURE_H
#define QUENFOLD_TESTS_SYSTEM_REGISTRY_REGISTRY_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/registry_store.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

namespace registry_test {

inline std::string& storeFolder() {
  static std::string folder;
  return folder;
}

inline std::string programKey() {
#ifdef _WIN32
  unsigned long pid = GetCurrentProcessId();
#else
  unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  return "SOFTWARE\\Quenfold\\registry-test-" + std::to_string(pid);
}

// A fresh temporary folder (POSIX).
inline std::string makeTempFolder() {
#ifdef _WIN32
  return {};
#else
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quenfold-registry-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
#endif
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
#ifndef _WIN32
    storeFolder() = makeTempFolder();
    ASSERT_FALSE(storeFolder().empty());
    setenv("QUENFOLD_REGISTRY_DIR", storeFolder().c_str(), 1);
#endif
  }
  void TearDown() override {
#ifdef _WIN32
    RegDeleteTreeA(HKEY_CURRENT_USER, programKey().c_str());
#else
    std::error_code ignored;
    std::filesystem::remove_all(storeFolder(), ignored);
#endif
  }
};

// The path of a key of the running test's own, below the hive.
inline std::string testKey() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return programKey() + "\\" + info->test_suite_name() + "." + info->name();
}

// A key opened through the platform interface, for values the class itself
// cannot write (multi-strings, 8-byte numbers, odd sizes).
class RawKey {
 public:
  explicit RawKey(const std::string& path, quenfold::platform::RegistryRoot root =
                                               quenfold::platform::RegistryRoot::CurrentUser)
      : key_(quenfold::platform::openRegistryKey(root, path.c_str())) {}
  ~RawKey() {
    if (key_) quenfold::platform::closeRegistryKey(key_);
  }
  RawKey(const RawKey&) = delete;
  RawKey& operator=(const RawKey&) = delete;
  bool opened() const { return key_ != nullptr; }
  bool write(const std::string& name, std::uint32_t type, const std::string& data) {
    return quenfold::platform::writeRegistryValue(key_, name.c_str(), type, data.data(),
                                                  data.size());
  }
  // Type and bytes, or type 0xFFFFFFFF if the value cannot be read.
  std::pair<std::uint32_t, std::string> read(const std::string& name) {
    std::uint32_t type = 0;
    std::string data;
    auto all = [](std::uint32_t, std::size_t) { return true; };
    if (!key_) return {0xFFFFFFFFu, {}};
    if (quenfold::platform::readRegistryValue(key_, name.c_str(), all, type, data) !=
        quenfold::platform::RegistryRead::Found)
      return {0xFFFFFFFFu, {}};
    return {type, data};
  }

 private:
  quenfold::platform::RegistryKey key_;
};

// The tables of a store of the first format (ASCII-only folding, names and
// text as their writers' bytes), without its hive row or version.
inline constexpr const char* kFirstFormatTables =
    "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER REFERENCES keys(id),"
    "  name BLOB NOT NULL, folded BLOB NOT NULL);"
    "CREATE UNIQUE INDEX keys_by_parent ON keys(parent, folded);"
    "CREATE TABLE vals(key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    "  name BLOB NOT NULL, folded BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
    "  PRIMARY KEY(key, folded)) WITHOUT ROWID;";

}  // namespace registry_test

#endif  // QUENFOLD_TESTS_SYSTEM_REGISTRY_REGISTRY_FIXTURE_H
