// The POSIX registry store: one SQLite database per hive.
//
// Schema (user_version 1):
//   keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent -> keys.id, name, folded)
//   vals(key -> keys.id ON DELETE CASCADE, name, folded, type, data)
// `name` keeps the case a name was first written in, `folded` is its ASCII
// lower-case form that lookups use. Names and data are BLOBs, so any bytes
// survive. Row 1 of keys is the hive itself. AUTOINCREMENT keeps the id of a
// deleted key from being handed to a new one: a handle is a key id, and a
// handle to a deleted key must stay dead.
//
// Every change is one transaction (an explicit BEGIN IMMEDIATE for changes of
// several statements, so concurrent writers wait on the busy timeout instead
// of failing), in WAL mode with synchronous=FULL.
//
// One connection per database file and process, shared by every handle and
// closed with the last one. A connection is not to be used across fork():
// a child process opens the store afresh (after exec, or with no key of the
// parent's open).
#ifndef QUENFOLD_PLATFORM_POSIX_SYSTEM_REGISTRY_SQLITE_H
#define QUENFOLD_PLATFORM_POSIX_SYSTEM_REGISTRY_SQLITE_H

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_store.h"

namespace quenfold::platform {

class RegistryDatabase {
 public:
  using KeyId = std::int64_t;
  static constexpr KeyId kHiveKey = 1;

  enum class Status {
    Ok,
    NotFound,    // no such key or value
    KeyGone,     // the key the operation starts from was deleted
    HasSubKeys,  // a key to delete has sub-keys
    BadPath,     // a path that names no key (leading backslash, the hive itself)
    Refused,     // the value's type or size was not accepted
    Failed,      // the database refused (locked too long, full, read-only, ...)
  };

  struct Value {
    std::string name;
    std::uint32_t type = 0;
    std::string data;
  };
  struct SubKey {
    KeyId id = 0;
    std::string name;
  };

  // The file that holds `root`'s keys, from QUENFOLD_REGISTRY_DIR or the
  // default places. Empty if there is none (no home folder).
  static std::string fileOf(RegistryRoot root);

  // The process's connection to `root`'s database, opened (and the file and
  // its folders created) if no handle holds it yet. Null if the store cannot
  // be opened for writing.
  static std::shared_ptr<RegistryDatabase> forRoot(RegistryRoot root);

  ~RegistryDatabase();
  RegistryDatabase(const RegistryDatabase&) = delete;
  RegistryDatabase& operator=(const RegistryDatabase&) = delete;

  // Keys. `path` is backslash-separated below `base`; empty levels after the
  // first are skipped, as the system registry does; "" is `base` itself.
  // `storedPath`, if given, receives the stored names of the levels found.
  Status findKey(KeyId base, std::string_view path, KeyId& found,
                 std::string* storedPath = nullptr);
  Status createKey(KeyId base, std::string_view path, KeyId& created);
  Status keyExists(KeyId key);
  // Deletes the last level of `path` below `base` (base itself for ""), if
  // it has no sub-keys. The hive cannot be deleted.
  Status deleteKey(KeyId base, std::string_view path);
  // Deletes `key` with everything below it. Not the hive.
  Status deleteTree(KeyId key);
  Status listSubKeys(KeyId key, std::vector<SubKey>& out);

  // Values.
  Status readValue(KeyId key, std::string_view name, RegistryValueFilter accept,
                   std::uint32_t& type, std::string& data);
  Status writeValue(KeyId key, std::string_view name, std::uint32_t type, const void* data,
                    std::size_t size);
  Status deleteValue(KeyId key, std::string_view name);
  Status deleteAllValues(KeyId key);
  Status listValues(KeyId key, std::vector<Value>& out);

  // One write transaction that every operation of this thread joins until
  // commit() or destruction (which rolls back). Other threads wait.
  class Transaction {
   public:
    explicit Transaction(RegistryDatabase& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool ok() const { return open_; }
    bool commit();

   private:
    RegistryDatabase& db_;
    std::unique_lock<std::recursive_mutex> lock_;
    bool open_ = false;
  };

 private:
  enum Statement {
    kFindChild,
    kInsertKey,
    kKeyExists,
    kHasChildren,
    kDeleteKeyRow,
    kDeleteTree,
    kListChildren,
    kReadValue,
    kWriteValue,
    kDeleteValue,
    kDeleteValues,
    kListValues,
    kBegin,
    kCommit,
    kRollback,
    kSavepoint,
    kRelease,
    kRollbackTo,
    kStatementCount
  };
  class WriteScope;

  RegistryDatabase() = default;
  bool open(const std::string& file);
  bool switchToWal();
  sqlite3_stmt* statement(Statement s);
  bool run(Statement s);  // steps a statement without results and resets it
  Status findKeyLocked(KeyId base, std::string_view path, KeyId& found, std::string* storedPath,
                       bool create);
  Status keyExistsLocked(KeyId key);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* statements_[kStatementCount] = {};
  std::recursive_mutex mutex_;
};

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_POSIX_SYSTEM_REGISTRY_SQLITE_H
