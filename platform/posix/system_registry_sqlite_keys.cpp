// Keys: finding, creating, deleting and listing them.
#include "platform/posix/system_registry_sqlite_internal.h"

#include <algorithm>

namespace quenfold::platform {

using namespace registry_sqlite;

// Resolves backslash-separated paths to numeric key ids, one database lookup per level, and builds
// the other key operations on that walk. The methods ending in Locked expect the caller to hold
// mutex_, because they share one connection and its cached statements; the others take the mutex
// and then call them. An id is only a row number that another handle may delete at any time, so
// its existence is tested again before use and reported as KeyGone. Creating and deleting by path
// run inside a WriteScope that is committed only on success.
RegistryDatabase::Status RegistryDatabase::keyExistsLocked(KeyId key) {
  sqlite3_stmt* s = statement(kKeyExists);
  Reset reset(s);
  sqlite3_bind_int64(s, 1, key);
  int rc = sqlite3_step(s);
  // Any other code, a busy database for instance, is Failed, so that a passing error is not taken
  // for a deleted key.
  return rc == SQLITE_ROW ? Status::Ok : rc == SQLITE_DONE ? Status::KeyGone : Status::Failed;
}

// Walks from base, with each level's id becoming the parent for the next. An empty path yields
// base itself, and a leading backslash is BadPath. storedPath, if given, is appended to with the
// spelling in the store and may hold a partial path after a failure; found is set only on Ok.
RegistryDatabase::Status RegistryDatabase::findKeyLocked(KeyId base, std::string_view path,
                                                         KeyId& found, std::string* storedPath,
                                                         bool create) {
  std::vector<std::string_view> parts;
  if (!splitPath(path, parts)) return Status::BadPath;
  if (Status st = keyExistsLocked(base); st != Status::Ok) return st;
  KeyId id = base;
  std::int64_t depth = -1;  // of `id`, found when a level is to be made
  for (std::size_t level = 0; level < parts.size(); ++level) {
    std::string_view part = parts[level];
    Folded folded(part);
    sqlite3_stmt* s = statement(kFindChild);
    // Scoped to one pass of the loop: every level reuses the same cached statement, and SQLite
    // refuses to bind one that is still running.
    Reset reset(s);
    sqlite3_bind_int64(s, 1, id);
    bindBytes(s, 2, folded.data(), folded.size());
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      id = sqlite3_column_int64(s, 0);
      if (storedPath) {
        if (!storedPath->empty()) storedPath->push_back('\\');
        *storedPath += columnBytes(s, 1);
      }
      continue;
    }
    if (rc != SQLITE_DONE) return Status::Failed;
    {
      // Tried only after the folded lookup misses, so a name of the present form wins, and create
      // does not add a second key beside a first-format one.
      KeyId legacy = 0;
      std::string legacyFolded, legacyName;
      const Status st =
          findLegacyLocked(kLegacyChildren, id, part, legacy, legacyFolded, legacyName);
      if (st == Status::Ok) {
        id = legacy;
        if (storedPath) {
          if (!storedPath->empty()) storedPath->push_back('\\');
          *storedPath += legacyName;
        }
        continue;
      }
      if (st != Status::NotFound) return st;
    }
    if (!create) return Status::NotFound;
    // Queried once, at the first missing level, then counted up: below a key of depth 3, two new
    // levels are checked as 4 and 5.
    if (depth < 0) {
      sqlite3_stmt* d = statement(kDepth);
      Reset resetDepth(d);
      sqlite3_bind_int64(d, 1, id);
      if (sqlite3_step(d) != SQLITE_ROW) return Status::Failed;
      depth = sqlite3_column_int64(d, 0);
    }
    ++depth;
    if (folded.units() > kMaxKeyNameLength || depth > static_cast<std::int64_t>(kMaxDepth))
      return Status::TooLong;
    sqlite3_stmt* insert = statement(kInsertKey);
    Reset resetInsert(insert);
    sqlite3_bind_int64(insert, 1, id);
    bindName(insert, 2, part);
    bindBytes(insert, 3, folded.data(), folded.size());
    if (sqlite3_step(insert) != SQLITE_DONE) return Status::Failed;
    // The id belongs to the connection's latest insert, so mutex_ must stay held between the
    // insert and this call.
    id = sqlite3_last_insert_rowid(db_);
    if (storedPath) {
      if (!storedPath->empty()) storedPath->push_back('\\');
      storedPath->append(part);
    }
  }
  found = id;
  return Status::Ok;
}

RegistryDatabase::Status RegistryDatabase::findKey(KeyId base, std::string_view path, KeyId& found,
                                                   std::string* storedPath) {
  std::lock_guard lock(mutex_);
  return findKeyLocked(base, path, found, storedPath, false);
}

RegistryDatabase::Status RegistryDatabase::createKey(KeyId base, std::string_view path,
                                                     KeyId& created) {
  std::lock_guard lock(mutex_);
  // Opening a key that exists needs no write lock; only a missing level
  // takes one, and then the lookup is repeated inside the transaction.
  Status st = findKeyLocked(base, path, created, nullptr, false);
  if (st != Status::NotFound) return st;
  WriteScope scope(*this);
  if (!scope.ok()) return Status::Failed;
  st = findKeyLocked(base, path, created, nullptr, true);
  // If "a" was inserted but "b" in "a\b" is too long, TooLong is returned without committing "a".
  return st == Status::Ok ? scope.commit() : st;
}

RegistryDatabase::Status RegistryDatabase::keyExists(KeyId key) {
  std::lock_guard lock(mutex_);
  return keyExistsLocked(key);
}

RegistryDatabase::Status RegistryDatabase::deleteKey(KeyId base, std::string_view path) {
  std::lock_guard lock(mutex_);
  WriteScope scope(*this);
  if (!scope.ok()) return Status::Failed;
  KeyId id = 0;
  Status st = findKeyLocked(base, path, id, nullptr, false);
  if (st != Status::Ok) return st;
  // Tested on the resolved id, since an empty path with the hive as base also ends here.
  if (id == kHiveKey) return Status::BadPath;
  {
    sqlite3_stmt* s = statement(kHasChildren);
    Reset reset(s);
    sqlite3_bind_int64(s, 1, id);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return Status::HasSubKeys;
    if (rc != SQLITE_DONE) return Status::Failed;
  }
  sqlite3_stmt* s = statement(kDeleteKeyRow);
  Reset reset(s);
  sqlite3_bind_int64(s, 1, id);
  if (sqlite3_step(s) != SQLITE_DONE) return Status::Failed;
  return scope.commit();
}

RegistryDatabase::Status RegistryDatabase::deleteTree(KeyId key) {
  if (key == kHiveKey) return Status::BadPath;
  std::lock_guard lock(mutex_);
  const FileSizeSignalBlock noSignal;
  if (sqlite3_get_autocommit(db_) != 0 && !ensureCurrentLocked()) return Status::Failed;
  // Fetched after ensureCurrentLocked(), which may finalize every cached statement; a pointer
  // taken earlier would dangle.
  sqlite3_stmt* s = statement(kDeleteTree);
  Reset reset(s);
  sqlite3_bind_int64(s, 1, key);
  if (sqlite3_step(s) != SQLITE_DONE) return Status::Failed;
  // The recursive query starts from the given id even if no such row exists, so a missing key
  // shows only as zero deleted rows.
  return sqlite3_changes(db_) > 0 ? Status::Ok : Status::KeyGone;
}

// Appends to out without clearing it; after a failed step, out may already hold some of the
// sub-keys.
RegistryDatabase::Status RegistryDatabase::listSubKeys(KeyId key, std::vector<SubKey>& out) {
  std::lock_guard lock(mutex_);
  if (Status st = keyExistsLocked(key); st != Status::Ok) return st;
  sqlite3_stmt* s = statement(kListChildren);
  Reset reset(s);
  sqlite3_bind_int64(s, 1, key);
  // First-format names (folded behind x'00') come first from the index, so
  // the first row tells whether there are any; they are then sorted in
  // among the others by the Unicode name they likely are.
  std::vector<std::pair<std::string, SubKey>> legacy;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    SubKey sub{sqlite3_column_int64(s, 0), columnBytes(s, 1)};
    const auto* folded = static_cast<const char*>(sqlite3_column_blob(s, 2));
    const bool first = folded && sqlite3_column_bytes(s, 2) > 0 && folded[0] == '\0';
    // Without first-format names the rows go straight out in index order. After one is seen, all
    // later rows are collected too: "Zoo" (first format), "apple", "zebra" come out as apple,
    // zebra, Zoo.
    if (legacy.empty() && !first) {
      out.push_back(std::move(sub));
      continue;
    }
    std::string key;
    if (first) {
      const Folded unicode(likelyUnicode(sub.name));
      key.assign(unicode.data(), static_cast<std::size_t>(unicode.size()));
    } else {
      key = columnBytes(s, 2);
    }
    legacy.emplace_back(std::move(key), std::move(sub));
  }
  if (rc != SQLITE_DONE) return Status::Failed;
  // std::string compares bytes as unsigned, which matches SQLite's blob order; names that fold
  // alike keep the order of the query.
  std::stable_sort(legacy.begin(), legacy.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& entry : legacy) out.push_back(std::move(entry.second));
  return Status::Ok;
}

}  // namespace quenfold::platform
