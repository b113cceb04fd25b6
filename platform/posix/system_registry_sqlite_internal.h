// What the files of the SQLite registry store share: its constants, the
// helpers that bind and read SQLite values, the folded form of names, and
// the scope of a change of several statements.
#ifndef QUENFOLD_PLATFORM_POSIX_SYSTEM_REGISTRY_SQLITE_INTERNAL_H
#define QUENFOLD_PLATFORM_POSIX_SYSTEM_REGISTRY_SQLITE_INTERNAL_H

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/system_registry_sqlite.h"

namespace quenfold::platform::registry_sqlite {

// Long enough for a writer that holds the lock through a large import; short
// enough that a wedged peer shows up as a failure rather than a hang.
constexpr int kBusyTimeoutMs = 10000;

// The formats (see the store's header): the newest this code reads, the one
// it makes, and the first.
constexpr int kSchemaVersion = 3;
constexpr int kUnicodeVersion = 2;
constexpr int kLegacyVersion = 1;
constexpr std::int32_t kApplicationId = 0x51465247;  // "QFRG"

// In vals.type, above the 32 bits of the type: text data from the first
// format, in an unknown ANSI code page.
constexpr std::int64_t kAnsiData = std::int64_t{1} << 32;
constexpr std::int64_t kTypeBits = 0xFFFFFFFF;

// The tables of a new store; an upgraded one gets kPairTables alone, and
// both kValueRank (system_registry_sqlite_format.cpp).
extern const char* const kSchema;
extern const char* const kPairTables;
extern const char* const kValueRank;

using OpenError = RegistryDatabase::OpenError;

// What a failed system call (errno) or SQLite call on the store says about
// it (system_registry_sqlite_errors.cpp).
OpenError fromErrno(int error);
OpenError fromSqlite(int rc, const std::string& file);

// The first column of the first row of `sql`, or `rc` says why not.
std::int64_t queryNumber(sqlite3* db, const char* sql, int& rc);
// Whether vals has the column that keeps the values' order, and its trigger.
bool hasValueOrder(sqlite3* db, int& rc);
bool hasValueRank(sqlite3* db, int& rc);

// A name in the form lookups compare: each character replaced by its simple
// case folding, one character for one, so that Ärger and ÄRGER meet. Bytes
// that are not UTF-8 stay as they are. `units` counts UTF-16 units, the
// measure of the system registry's limits.
class Folded {
 public:
  explicit Folded(std::string_view name);
  Folded(const Folded&) = delete;
  Folded& operator=(const Folded&) = delete;
  const char* data() const { return data_.data(); }
  int size() const { return static_cast<int>(data_.size()); }
  std::size_t units() const { return units_; }

 private:
  std::string data_;
  std::size_t units_ = 0;
};

bool isUtf8(std::string_view text);
bool isAscii(std::string_view text);
// A first-format name as lookups compare it there: ASCII letters lowered.
std::string asciiFolded(std::string_view name);
// The first format's text came from writers of unknown code pages; for
// comparing names in Unicode, text that is UTF-8 is taken as such and
// anything else as this process's ANSI code page.
std::string likelyUnicode(std::string_view text);

// Splits a backslash-separated path. Empty levels are skipped, except that a
// leading backslash makes the path invalid (as RegCreateKeyExA refuses it).
bool splitPath(std::string_view path, std::vector<std::string_view>& parts);

// Binds bytes as a BLOB; a null pointer would bind NULL instead of x''.
inline void bindBytes(sqlite3_stmt* s, int index, const void* data, std::size_t size) {
  sqlite3_bind_blob64(s, index, size ? data : "", size, SQLITE_STATIC);
}

inline void bindName(sqlite3_stmt* s, int index, std::string_view name) {
  bindBytes(s, index, name.data(), name.size());
}

inline std::string columnBytes(sqlite3_stmt* s, int column) {
  const void* p = sqlite3_column_blob(s, column);
  int n = sqlite3_column_bytes(s, column);
  return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

// Resets a statement when the operation that stepped it ends.
class Reset {
 public:
  explicit Reset(sqlite3_stmt* s) : s_(s) {}
  ~Reset() { sqlite3_reset(s_); }
  Reset(const Reset&) = delete;
  Reset& operator=(const Reset&) = delete;

 private:
  sqlite3_stmt* s_;
};

}  // namespace quenfold::platform::registry_sqlite

namespace quenfold::platform {

// Opens a change of several statements: its own transaction, or a savepoint
// inside the caller's Transaction.
class RegistryDatabase::WriteScope {
 public:
  explicit WriteScope(RegistryDatabase& db) : db_(db) {
    nested_ = sqlite3_get_autocommit(db.db_) == 0;
    open_ = (nested_ || db.ensureCurrentLocked()) && db.run(nested_ ? kSavepoint : kBegin);
  }
  ~WriteScope() {
    if (!open_) return;
    if (nested_) {
      db_.run(kRollbackTo);
      db_.run(kRelease);
    } else if (sqlite3_get_autocommit(db_.db_) == 0) {
      db_.run(kRollback);
    }
  }
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;
  bool ok() const { return open_; }
  Status commit() {
    open_ = false;
    if (db_.run(nested_ ? kRelease : kCommit)) return Status::Ok;
    if (!nested_ && sqlite3_get_autocommit(db_.db_) == 0) db_.run(kRollback);
    return Status::Failed;
  }

 private:
  RegistryDatabase& db_;
  FileSizeSignalBlock noSignal_;
  bool nested_ = false;
  bool open_ = false;
};

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_POSIX_SYSTEM_REGISTRY_SQLITE_INTERNAL_H
