// The POSIX registry store: its files, its names, and processes that share
// it, race on it or die while writing to it.
#include <quenfold/registry.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/system_registry_sqlite.h"
#include "registry_fixture.h"

namespace {

using quenfold::platform::RegistryDatabase;
using quenfold::platform::RegistryRoot;
using registry_test::makeTempFolder;
using registry_test::RawKey;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new registry_test::Environment);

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

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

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
    EXPECT_EQ(RegistryDatabase::fileOf(RegistryRoot::CurrentUser), "/tmp/xdg/quenfold/registry/user.db");
  }
  ScopedEnv home("HOME", "/home/someone");
  for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/config"}) {
    ScopedEnv unset("XDG_CONFIG_HOME", xdg);
    EXPECT_EQ(RegistryDatabase::fileOf(RegistryRoot::CurrentUser),
              "/home/someone/.config/quenfold/registry/user.db");
  }
  EXPECT_EQ(RegistryDatabase::fileOf(RegistryRoot::LocalMachine), "/var/lib/quenfold/registry/machine.db");
  ScopedEnv set("QUENFOLD_REGISTRY_DIR", "/srv/reg");
  EXPECT_EQ(RegistryDatabase::fileOf(RegistryRoot::LocalMachine), "/srv/reg/machine.db");
  EXPECT_EQ(RegistryDatabase::fileOf(RegistryRoot::CurrentUser), "/srv/reg/user.db");
}

TEST(RegistryStoreFiles, StoreThatCannotBeOpenedLeavesKeysUnopened) {
  const std::string root = makeTempFolder();
  std::ofstream(root + "/file") << "x";
  std::filesystem::create_directory(root + "/garbage");
  std::ofstream(root + "/garbage/user.db") << std::string(4096, 'g');
  std::filesystem::create_directory(root + "/foreign");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root + "/foreign/user.db").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE t(x); PRAGMA user_version = 7", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  for (const std::string& place : {root + "/file/below", root + "/garbage", root + "/foreign"}) {
    SCOPED_TRACE(place);
    StoreFolder folder(place);
    Registry r(Registry::CurrentUser, "SOFTWARE\\Quenfold");
    EXPECT_THROW(r.readString("v"), Registry::NotOpenedYet);
  }
  std::filesystem::remove_all(root);
}

TEST(RegistryStoreNames, CasePreservedAndAnyBytes) {
  auto db = RegistryDatabase::forRoot(RegistryRoot::CurrentUser);
  ASSERT_TRUE(db);
  RegistryDatabase::KeyId id = 0;
  const std::string base = registry_test::testKey();
  ASSERT_EQ(db->createKey(RegistryDatabase::kHiveKey, base + "\\KeyCase", id), RegistryDatabase::Status::Ok);
  RegistryDatabase::KeyId same = 0;
  ASSERT_EQ(db->createKey(RegistryDatabase::kHiveKey, base + "\\KEYCASE", same), RegistryDatabase::Status::Ok);
  EXPECT_EQ(id, same);

  // Names reach SQL only as parameters, so none of these is special.
  const std::vector<std::string> names = {"MixedCase", "x'); DROP TABLE vals; --", "a\\b", "\"quoted\"",
                                          "\xFF\xFE\x80", "%", "_", ""};
  Registry r(Registry::CurrentUser, base + "\\keycase");
  for (const auto& n : names) r.writeString(n, "value of " + n);
  r.writeString("MIXEDCASE", "again");  // replaces, keeps the first spelling
  std::vector<RegistryDatabase::Value> values;
  ASSERT_EQ(db->listValues(id, values), RegistryDatabase::Status::Ok);
  std::set<std::string> stored;
  for (const auto& v : values) stored.insert(v.name);
  EXPECT_EQ(stored, std::set<std::string>(names.begin(), names.end()));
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

// The parent keeps no connection to the store the children use: a SQLite
// connection is not to be carried across fork().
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
          r.writeDWORD("p" + std::to_string(p) + "n" + std::to_string(i), static_cast<std::uint32_t>(p * 1000 + i));
          r.writeString("p" + std::to_string(p) + "s" + std::to_string(i), std::string(100 + i, 'a' + p));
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
      EXPECT_EQ(r.readString("p" + std::to_string(p) + "s" + std::to_string(i)), std::string(100 + i, 'a' + p));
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
  auto data = [](int i) { return std::string(48 * 1024, static_cast<char>('A' + i % 26)) + std::to_string(i); };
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

}  // namespace
