#include "platform/posix/system_registry_sqlite.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>

namespace quenfold::platform {

namespace {

// Long enough for a writer that holds the lock through a large import; short
// enough that a wedged peer shows up as a failure rather than a hang.
constexpr int kBusyTimeoutMs = 10000;

constexpr int kSchemaVersion = 1;

constexpr const char* kSchema =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER REFERENCES keys(id),"
    "  name BLOB NOT NULL,"
    "  folded BLOB NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, folded);"
    "CREATE TABLE IF NOT EXISTS vals("
    "  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    "  name BLOB NOT NULL,"
    "  folded BLOB NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(key, folded)) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES(1, NULL, x'', x'');"
    "PRAGMA user_version = 1;"
    "COMMIT;";

// Indexed by RegistryDatabase::Statement.
constexpr const char* kStatements[] = {
    "SELECT id, name FROM keys WHERE parent = ?1 AND folded = ?2",
    "INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3)",
    "SELECT 1 FROM keys WHERE id = ?1",
    "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
    "DELETE FROM keys WHERE id = ?1",
    "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL"
    "  SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id)"
    " DELETE FROM keys WHERE id IN (SELECT id FROM tree)",
    "SELECT id, name FROM keys WHERE parent = ?1 ORDER BY folded",
    "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2",
    "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
    " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM vals WHERE key = ?1 AND folded = ?2",
    "DELETE FROM vals WHERE key = ?1",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY folded",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SAVEPOINT registry_change",
    "RELEASE registry_change",
    "ROLLBACK TO registry_change",
};

// A name in the form lookups compare: ASCII letters in lower case, as the
// system registry compares names. Short names stay on the stack.
class Folded {
 public:
  explicit Folded(std::string_view name) : size_(name.size()) {
    char* out = name.size() <= sizeof small_ ? small_ : (large_.resize(name.size()), large_.data());
    for (std::size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    data_ = out;
  }
  Folded(const Folded&) = delete;
  Folded& operator=(const Folded&) = delete;
  const char* data() const { return data_; }
  int size() const { return static_cast<int>(size_); }

 private:
  char small_[64];
  std::string large_;
  const char* data_;
  std::size_t size_;
};

// Binds bytes as a BLOB; a null pointer would bind NULL instead of x''.
void bindBytes(sqlite3_stmt* s, int index, const void* data, std::size_t size) {
  sqlite3_bind_blob64(s, index, size ? data : "", size, SQLITE_STATIC);
}

void bindName(sqlite3_stmt* s, int index, std::string_view name) {
  bindBytes(s, index, name.data(), name.size());
}

std::string columnBytes(sqlite3_stmt* s, int column) {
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

// Splits a backslash-separated path. Empty levels are skipped, except that a
// leading backslash makes the path invalid (as RegCreateKeyExA refuses it).
bool splitPath(std::string_view path, std::vector<std::string_view>& parts) {
  if (!path.empty() && path.front() == '\\') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

bool makeFolders(const std::string& file, mode_t mode) {
  for (std::size_t slash = file.find('/', 1); slash != std::string::npos;
       slash = file.find('/', slash + 1)) {
    std::string folder = file.substr(0, slash);
    if (::mkdir(folder.c_str(), mode) == 0) {
      ::chmod(folder.c_str(), mode);  // exactly `mode`, whatever the umask
    } else if (errno != EEXIST) {
      return false;
    }
  }
  return true;
}

// Creates the database file with exactly `mode` (SQLite would create it
// with its default permissions less the umask). Its WAL and shared-memory
// files take the same permissions from it.
bool makeFile(const std::string& file, mode_t mode) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return errno == EEXIST;
  ::fchmod(fd, mode);
  ::close(fd);
  return true;
}

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  struct passwd entry, *found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
      found->pw_dir)
    return found->pw_dir;
  return {};
}

struct Connections {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<RegistryDatabase>> byFile;
};

// Never destroyed: handles in objects of static storage duration may close
// after every other static of the library is gone.
Connections& connections() {
  static Connections* all = new Connections;
  return *all;
}

}  // namespace

// Opens a change of several statements: its own transaction, or a savepoint
// inside the caller's Transaction.
class RegistryDatabase::WriteScope {
 public:
  explicit WriteScope(RegistryDatabase& db) : db_(db) {
    nested_ = sqlite3_get_autocommit(db.db_) == 0;
    open_ = db.run(nested_ ? kSavepoint : kBegin);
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
  bool nested_ = false;
  bool open_ = false;
};

std::string RegistryDatabase::fileOf(RegistryRoot root) {
  const bool user = root == RegistryRoot::CurrentUser;
  const char* folder = std::getenv("QUENFOLD_REGISTRY_DIR");
  if (folder && *folder) return std::string(folder) + (user ? "/user.db" : "/machine.db");
  if (!user) return "/var/lib/quenfold/registry/machine.db";
  std::string config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    config = xdg;  // relative values are invalid and ignored, as the XDG rules say
  } else {
    std::string home = homeFolder();
    if (home.empty()) return {};
    config = home + "/.config";
  }
  return config + "/quenfold/registry/user.db";
}

std::shared_ptr<RegistryDatabase> RegistryDatabase::forRoot(RegistryRoot root) {
  std::string file = fileOf(root);
  if (file.empty()) return nullptr;
  const char* folder = std::getenv("QUENFOLD_REGISTRY_DIR");
  const bool shared = root == RegistryRoot::LocalMachine && !(folder && *folder);

  Connections& all = connections();
  std::lock_guard lock(all.mutex);
  auto& slot = all.byFile[file];
  if (auto db = slot.lock()) return db;
  // The per-user store is private to its owner; the machine-wide one is
  // readable by every user, like the system's machine hive.
  if (!makeFolders(file, shared ? 0755 : 0700) || !makeFile(file, shared ? 0644 : 0600))
    return nullptr;
  std::shared_ptr<RegistryDatabase> db(new RegistryDatabase);
  if (!db->open(file)) return nullptr;
  slot = db;
  return db;
}

bool RegistryDatabase::open(const std::string& file) {
  // Handles share this connection across threads; mutex_ serialises it, so
  // SQLite's own per-call mutex would only add cost.
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK)
    return false;
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // A store we may only read is no use: keys are opened with full access.
  if (sqlite3_db_readonly(db_, "main") != 0) return false;

  if (!switchToWal()) return false;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_exec(db_, "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON", nullptr, nullptr,
                   nullptr) != SQLITE_OK)
    return false;

  int version = -1;
  if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    version = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  if (version == 0) {
    if (sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
  } else if (version != kSchemaVersion) {
    return false;  // not a store of ours, or a newer format
  }

  for (int i = 0; i < kStatementCount; ++i) {
    if (sqlite3_prepare_v3(db_, kStatements[i], -1, SQLITE_PREPARE_PERSISTENT, &statements_[i],
                           nullptr) != SQLITE_OK)
      return false;
  }
  return true;
}

bool RegistryDatabase::switchToWal() {
  // Switching a new database to WAL takes an exclusive lock without calling
  // the busy handler, so processes that create the store at the same time
  // wait here themselves.
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode = WAL", -1, &s, nullptr) != SQLITE_OK) return false;
  bool wal = false;
  for (int waited = 0; waited < kBusyTimeoutMs; waited += 2) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      auto mode = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      wal = mode && std::string_view(mode) == "wal";
      break;
    }
    sqlite3_reset(s);
    if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) break;
    ::usleep(2000);
  }
  sqlite3_finalize(s);
  return wal;
}

RegistryDatabase::~RegistryDatabase() {
  for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
  sqlite3_close(db_);
}

sqlite3_stmt* RegistryDatabase::statement(Statement s) { return statements_[s]; }

bool RegistryDatabase::run(Statement which) {
  sqlite3_stmt* s = statements_[which];
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

RegistryDatabase::Status RegistryDatabase::keyExistsLocked(KeyId key) {
  sqlite3_stmt* s = statement(kKeyExists);
  Reset reset(s);
  sqlite3_bind_int64(s, 1, key);
  int rc = sqlite3_step(s);
  return rc == SQLITE_ROW ? Status::Ok : rc == SQLITE_DONE ? Status::KeyGone : Status::Failed;
}

RegistryDatabase::Status RegistryDatabase::findKeyLocked(KeyId base, std::string_view path,
                                                         KeyId& found, std::string* storedPath,
                                                         bool create) {
  std::vector<std::string_view> parts;
  if (!splitPath(path, parts)) return Status::BadPath;
  if (Status st = keyExistsLocked(base); st != Status::Ok) return st;
  KeyId id = base;
  for (std::string_view part : parts) {
    Folded folded(part);
    sqlite3_stmt* s = statement(kFindChild);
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
    if (!create) return Status::NotFound;
    sqlite3_stmt* insert = statement(kInsertKey);
    Reset resetInsert(insert);
    sqlite3_bind_int64(insert, 1, id);
    bindName(insert, 2, part);
    bindBytes(insert, 3, folded.data(), folded.size());
    if (sqlite3_step(insert) != SQLITE_DONE) return Status::Failed;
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
  sqlite3_stmt* s = statement(kDeleteTree);
  Reset reset(s);
  sqlite3_bind_int64(s, 1, key);
  if (sqlite3_step(s) != SQLITE_DONE) return Status::Failed;
  return sqlite3_changes(db_) > 0 ? Status::Ok : Status::KeyGone;
}

RegistryDatabase::Status RegistryDatabase::listSubKeys(KeyId key, std::vector<SubKey>& out) {
  std::lock_guard lock(mutex_);
  if (Status st = keyExistsLocked(key); st != Status::Ok) return st;
  sqlite3_stmt* s = statement(kListChildren);
  Reset reset(s);
  sqlite3_bind_int64(s, 1, key);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.push_back({sqlite3_column_int64(s, 0), columnBytes(s, 1)});
  return rc == SQLITE_DONE ? Status::Ok : Status::Failed;
}

RegistryDatabase::Status RegistryDatabase::readValue(KeyId key, std::string_view name,
                                                     RegistryValueFilter accept,
                                                     std::uint32_t& type, std::string& data) {
  Folded folded(name);
  std::lock_guard lock(mutex_);
  sqlite3_stmt* s = statement(kReadValue);
  Reset reset(s);
  sqlite3_bind_int64(s, 1, key);
  bindBytes(s, 2, folded.data(), folded.size());
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? Status::NotFound : Status::Failed;
  auto stored = static_cast<std::uint32_t>(sqlite3_column_int64(s, 0));
  const void* p = sqlite3_column_blob(s, 1);
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(s, 1));
  if (accept && !accept(stored, size)) return Status::Refused;
  type = stored;
  data.assign(p ? static_cast<const char*>(p) : "", size);
  return Status::Ok;
}

RegistryDatabase::Status RegistryDatabase::writeValue(KeyId key, std::string_view name,
                                                      std::uint32_t type, const void* data,
                                                      std::size_t size) {
  Folded folded(name);
  std::lock_guard lock(mutex_);
  sqlite3_stmt* s = statement(kWriteValue);
  Reset reset(s);
  sqlite3_bind_int64(s, 1, key);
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
  sqlite3_stmt* s = statement(kDeleteValue);
  Reset reset(s);
  sqlite3_bind_int64(s, 1, key);
  bindBytes(s, 2, folded.data(), folded.size());
  if (sqlite3_step(s) != SQLITE_DONE) return Status::Failed;
  return sqlite3_changes(db_) > 0 ? Status::Ok : Status::NotFound;
}

RegistryDatabase::Status RegistryDatabase::deleteAllValues(KeyId key) {
  std::lock_guard lock(mutex_);
  WriteScope scope(*this);
  if (!scope.ok()) return Status::Failed;
  if (Status st = keyExistsLocked(key); st != Status::Ok) return st;
  sqlite3_stmt* s = statement(kDeleteValues);
  Reset reset(s);
  sqlite3_bind_int64(s, 1, key);
  if (sqlite3_step(s) != SQLITE_DONE) return Status::Failed;
  return scope.commit();
}

RegistryDatabase::Status RegistryDatabase::listValues(KeyId key, std::vector<Value>& out) {
  std::lock_guard lock(mutex_);
  if (Status st = keyExistsLocked(key); st != Status::Ok) return st;
  sqlite3_stmt* s = statement(kListValues);
  Reset reset(s);
  sqlite3_bind_int64(s, 1, key);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    out.push_back({columnBytes(s, 0), static_cast<std::uint32_t>(sqlite3_column_int64(s, 1)),
                   columnBytes(s, 2)});
  }
  return rc == SQLITE_DONE ? Status::Ok : Status::Failed;
}

RegistryDatabase::Transaction::Transaction(RegistryDatabase& db) : db_(db), lock_(db.mutex_) {
  open_ = sqlite3_get_autocommit(db.db_) != 0 && db.run(kBegin);
}

RegistryDatabase::Transaction::~Transaction() {
  if (open_ && sqlite3_get_autocommit(db_.db_) == 0) db_.run(kRollback);
}

bool RegistryDatabase::Transaction::commit() {
  if (!open_) return false;
  open_ = false;
  if (db_.run(kCommit)) return true;
  if (sqlite3_get_autocommit(db_.db_) == 0) db_.run(kRollback);
  return false;
}

}  // namespace quenfold::platform
