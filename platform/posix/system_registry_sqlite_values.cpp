// Values: reading, writing, deleting and listing them.
#include "platform/posix/system_registry_sqlite_internal.h"

namespace quenfold::platform {

using namespace registry_sqlite;

// Looks the value up by its folded name first and, when no row matches, once more under the name
// findLegacyLocked supplies. The output parameters are written only on the way to Ok, so after
// NotFound, Refused or Failed the caller's variables keep what they held.
RegistryDatabase::Status RegistryDatabase::readValue(KeyId key, std::string_view name,
                                                     RegistryValueFilter accept,
                                                     std::uint32_t& type, std::string& data,
                                                     bool* ansiData, std::string* storedName) {
  Folded folded(name);
  std::lock_guard lock(mutex_);
  // These live outside the loop because `compared` is a view into legacyFolded during the second
  // pass.
  std::string legacyFolded, legacyName;
  std::string_view compared(folded.data(), static_cast<std::size_t>(folded.size()));
  for (int attempt = 0; attempt < 2; ++attempt) {
    sqlite3_stmt* s = statement(kReadValue);
    Reset reset(s);
    sqlite3_bind_int64(s, 1, key);
    bindBytes(s, 2, compared.data(), compared.size());
    int rc = sqlite3_step(s);
    // Only the first miss leads to the legacy lookup; a miss in the second pass falls through to
    // NotFound below, so there are at most two queries.
    if (rc == SQLITE_DONE && attempt == 0) {
      KeyId unused = 0;
      const Status st =
          findLegacyLocked(kLegacyValues, key, name, unused, legacyFolded, legacyName);
      if (st != Status::Ok) return st;
      compared = legacyFolded;
      continue;
    }
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? Status::NotFound : Status::Failed;
    const std::int64_t column = sqlite3_column_int64(s, 0);
    // The column packs two things: the registry type in kTypeBits and the kAnsiData flag, so the
    // type has to be masked out before anyone compares it.
    auto stored = static_cast<std::uint32_t>(column & kTypeBits);
    const void* p = sqlite3_column_blob(s, 1);
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(s, 1));
    // The filter runs before the data is copied and sees the stored byte count; a null filter
    // accepts everything.
    if (accept && !accept(stored, size)) return Status::Refused;
    type = stored;
    // SQLite returns a null pointer for a zero-length blob, so an empty value becomes an empty
    // string.
    data.assign(p ? static_cast<const char*>(p) : "", size);
    if (ansiData) *ansiData = (column & kAnsiData) != 0;
    if (storedName) *storedName = columnBytes(s, 2);
    return Status::Ok;
  }
  return Status::NotFound;
}

RegistryDatabase::Status RegistryDatabase::writeValue(KeyId key, std::string_view name,
                                                      std::uint32_t type, const void* data,
                                                      std::size_t size) {
  Folded folded(name);
  // The limit counts units of the folded name, not its UTF-8 bytes; a name of exactly the limit
  // still passes.
  if (folded.units() > kMaxValueNameLength) return Status::TooLong;
  std::lock_guard lock(mutex_);
  const FileSizeSignalBlock noSignal;
  // With autocommit off a transaction is already open, and the Transaction and PairedTransaction
  // constructors made this check before beginning it.
  if (sqlite3_get_autocommit(db_) != 0 && !ensureCurrentLocked()) return Status::Failed;
  {
    // A value of the first format that this name stands for takes the new
    // data under its old name, unless a value of this very name exists.
    sqlite3_stmt* s = statement(kReadValue);
    Reset reset(s);
    sqlite3_bind_int64(s, 1, key);
    bindBytes(s, 2, folded.data(), folded.size());
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Status::Failed;
    if (rc == SQLITE_DONE) {
      KeyId unused = 0;
      std::string legacyFolded, legacyName;
      const Status st =
          findLegacyLocked(kLegacyValues, key, name, unused, legacyFolded, legacyName);
      if (st == Status::Ok) {
        sqlite3_stmt* u = statement(kUpdateValue);
        Reset resetUpdate(u);
        sqlite3_bind_int64(u, 1, key);
        bindBytes(u, 2, legacyFolded.data(), legacyFolded.size());
        // No kAnsiData flag is added to the type, because writeRegistryValue hands over text
        // already converted to UTF-8.
        sqlite3_bind_int64(u, 3, type);
        bindBytes(u, 4, data, size);
        return sqlite3_step(u) == SQLITE_DONE ? Status::Ok : Status::Failed;
      }
      // NotFound is the ordinary case of a new name and goes on to the write below; any other
      // status ends the call.
      if (st != Status::NotFound) return st;
    }
  }
  sqlite3_stmt* s = statement(kWriteValue);
  Reset reset(s);
  sqlite3_bind_int64(s, 1, key);
  // The name is bound twice, as the caller spelled it and folded for comparison: `Path` and `PATH`
  // differ here but both bind `path` next.
  bindName(s, 2, name);
  bindBytes(s, 3, folded.data(), folded.size());
  sqlite3_bind_int64(s, 4, type);
  bindBytes(s, 5, data, size);
  if (sqlite3_step(s) == SQLITE_DONE) return Status::Ok;
  // The foreign key on vals.key is what notices a key deleted meanwhile.
  return sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_FOREIGNKEY ? Status::KeyGone
                                                                       : Status::Failed;
}

RegistryDatabase::Status RegistryDatabase::deleteValue(KeyId key, std::string_view name) {
  Folded folded(name);
  std::lock_guard lock(mutex_);
  const FileSizeSignalBlock noSignal;
  if (sqlite3_get_autocommit(db_) != 0 && !ensureCurrentLocked()) return Status::Failed;
  sqlite3_stmt* s = statement(kDeleteValue);
  Reset reset(s);
  sqlite3_bind_int64(s, 1, key);
  bindBytes(s, 2, folded.data(), folded.size());
  if (sqlite3_step(s) != SQLITE_DONE) return Status::Failed;
  // A DELETE that matches nothing also ends in SQLITE_DONE, so the change count tells a hit from a
  // miss.
  if (sqlite3_changes(db_) > 0) return Status::Ok;
  // SQLite refuses new bindings on a statement that has been stepped and not reset, and the same
  // statement runs again with the legacy name.
  sqlite3_reset(s);
  KeyId unused = 0;
  std::string legacyFolded, legacyName;
  const Status st = findLegacyLocked(kLegacyValues, key, name, unused, legacyFolded, legacyName);
  if (st != Status::Ok) return st;
  sqlite3_bind_int64(s, 1, key);
  bindBytes(s, 2, legacyFolded.data(), legacyFolded.size());
  if (sqlite3_step(s) != SQLITE_DONE) return Status::Failed;
  return sqlite3_changes(db_) > 0 ? Status::Ok : Status::NotFound;
}

RegistryDatabase::Status RegistryDatabase::deleteAllValues(KeyId key) {
  std::lock_guard lock(mutex_);
  WriteScope scope(*this);
  if (!scope.ok()) return Status::Failed;
  // Without this check a missing key would look like a key with no values, since deleting zero
  // rows succeeds.
  if (Status st = keyExistsLocked(key); st != Status::Ok) return st;
  sqlite3_stmt* s = statement(kDeleteValues);
  Reset reset(s);
  sqlite3_bind_int64(s, 1, key);
  if (sqlite3_step(s) != SQLITE_DONE) return Status::Failed;
  return scope.commit();
}

// Rows are appended to `out` without clearing it, and those read before a failure stay there, so
// callers should pass an empty vector and ignore it unless the result is Ok.
RegistryDatabase::Status RegistryDatabase::listValues(KeyId key, std::vector<Value>& out) {
  std::lock_guard lock(mutex_);
  if (Status st = keyExistsLocked(key); st != Status::Ok) return st;
  sqlite3_stmt* s = statement(kListValues);
  Reset reset(s);
  sqlite3_bind_int64(s, 1, key);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    out.push_back({columnBytes(s, 0),
                   static_cast<std::uint32_t>(sqlite3_column_int64(s, 1) & kTypeBits),
                   columnBytes(s, 2)});
  }
  // The loop also stops on an error; only SQLITE_DONE means the list is complete.
  return rc == SQLITE_DONE ? Status::Ok : Status::Failed;
}

}  // namespace quenfold::platform
