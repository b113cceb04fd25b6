// The session extension records a change so that it can be undone; Debian's
// SQLite is built with it.
#define SQLITE_ENABLE_SESSION 1
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "platform/posix/system_registry_sqlite.h"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "platform/codepage.h"

namespace quenfold::platform {

namespace {

// Long enough for a writer that holds the lock through a large import; short
// enough that a wedged peer shows up as a failure rather than a hang.
constexpr int kBusyTimeoutMs = 10000;

constexpr int kSchemaVersion = 2;
constexpr int kLegacyVersion = 1;
constexpr std::int32_t kApplicationId = 0x51465247;  // "QFRG"

// The tables a new store gets; an upgraded one gets the last two.
constexpr const char* kPairTables =
    "CREATE TABLE IF NOT EXISTS pending("
    "  token BLOB PRIMARY KEY,"
    "  partner TEXT NOT NULL,"
    "  undo BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS committed(token BLOB PRIMARY KEY);"
    "PRAGMA application_id = 1363563079;"
    "PRAGMA user_version = 2;";

constexpr const char* kSchema =
    "CREATE TABLE keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER REFERENCES keys(id),"
    "  name BLOB NOT NULL,"
    "  folded BLOB NOT NULL);"
    "CREATE UNIQUE INDEX keys_by_parent ON keys(parent, folded);"
    "CREATE TABLE vals("
    "  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    "  name BLOB NOT NULL,"
    "  folded BLOB NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(key, folded)) WITHOUT ROWID;"
    "INSERT INTO keys(id, parent, name, folded) VALUES(1, NULL, x'', x'');";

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
    "WITH RECURSIVE up(id, n) AS (SELECT parent, 0 FROM keys WHERE id = ?1 UNION ALL"
    "  SELECT keys.parent, n + 1 FROM keys JOIN up ON keys.id = up.id)"
    " SELECT max(n) FROM up",
    "INSERT INTO pending(token, partner, undo) VALUES(?1, ?2, ?3)",
    "INSERT INTO committed(token) VALUES(?1)",
    "DELETE FROM pending WHERE token = ?1",
    "DELETE FROM committed WHERE token = ?1",
    "BEGIN",
};

// A name in the form lookups compare: each character replaced by its simple
// case folding, one character for one, so that Ärger and ÄRGER meet. Bytes
// that are not UTF-8 stay as they are. `units` counts UTF-16 units, the
// measure of the system registry's limits.
class Folded {
 public:
  explicit Folded(std::string_view name) {
    data_.reserve(name.size());
    const auto* in = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    for (std::int32_t i = 0; i < length;) {
      const std::int32_t start = i;
      UChar32 c;
      U8_NEXT(in, i, length, c);
      if (c < 0) {
        data_.append(name.data() + start, static_cast<std::size_t>(i - start));
        ++units_;
        continue;
      }
      units_ += U16_LENGTH(c);
      if (c < 0x80) {
        data_.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        continue;
      }
      std::uint8_t out[U8_MAX_LENGTH];
      std::int32_t n = 0;
      U8_APPEND_UNSAFE(out, n, u_foldCase(c, U_FOLD_CASE_DEFAULT));
      data_.append(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
    }
  }
  Folded(const Folded&) = delete;
  Folded& operator=(const Folded&) = delete;
  const char* data() const { return data_.data(); }
  int size() const { return static_cast<int>(data_.size()); }
  std::size_t units() const { return units_; }

 private:
  std::string data_;
  std::size_t units_ = 0;
};

bool isUtf8(std::string_view text) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(in, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// Text of an older store as UTF-8: kept if it is UTF-8 already, else taken
// as the ANSI code page. NULs (between the strings of a multi-string) stay.
std::string upgradedText(const std::string& text) {
  return isUtf8(text) ? text : convertRegistryText(Narrow::ansi, Narrow::utf8, text);
}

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

using OpenError = RegistryDatabase::OpenError;

OpenError fromErrno(int error) {
  switch (error) {
    case ENOTDIR:
      return OpenError::NotAFolder;
    case EISDIR:
      return OpenError::NotAFile;
    case EACCES:
    case EPERM:
    case EROFS:
      return OpenError::Permission;
    case ENOSPC:
    case EDQUOT:
      return OpenError::DiskFull;
    case ENOENT:
      return OpenError::Missing;
    default:
      return OpenError::Failed;
  }
}

OpenError makeFolders(const std::string& file, mode_t mode) {
  for (std::size_t slash = file.find('/', 1); slash != std::string::npos;
       slash = file.find('/', slash + 1)) {
    std::string folder = file.substr(0, slash);
    if (::mkdir(folder.c_str(), mode) == 0) {
      ::chmod(folder.c_str(), mode);  // exactly `mode`, whatever the umask
      continue;
    }
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      return OpenError::NotAFolder;
    if (error != EEXIST) return fromErrno(error);
  }
  return OpenError::None;
}

// Creates the database file with exactly `mode` (SQLite would create it
// with its default permissions less the umask). Its WAL and shared-memory
// files take the same permissions from it.
OpenError makeFile(const std::string& file, mode_t mode) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return errno == EEXIST ? OpenError::None : fromErrno(errno);
  ::fchmod(fd, mode);
  ::close(fd);
  return OpenError::None;
}

// What a failed SQLite call on the store says about it.
OpenError fromSqlite(int rc, const std::string& file) {
  switch (rc & 0xFF) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return OpenError::Corrupt;
    case SQLITE_FULL:
      return OpenError::DiskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return OpenError::Permission;
    case SQLITE_CANTOPEN: {
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0) return fromErrno(errno);
      if (!S_ISREG(st.st_mode)) return OpenError::NotAFile;
      return ::access(file.c_str(), R_OK | W_OK) != 0 ? OpenError::Permission : OpenError::Failed;
    }
    default:
      return OpenError::Failed;
  }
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

std::string convertRegistryText(Narrow from, Narrow to, std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t pos = 0; pos < data.size();) {
    std::size_t end = data.find('\0', pos);
    if (end == std::string_view::npos) end = data.size();
    const std::string piece(data.substr(pos, end - pos));
    out += narrowToNarrow(from, to, piece.c_str(), piece.size());
    if (end < data.size()) out.push_back('\0');
    pos = end + 1;
  }
  return out;
}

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
  FileSizeSignalBlock noSignal_;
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

const char* RegistryDatabase::describe(OpenError error) {
  switch (error) {
    case OpenError::None:
      return "no error";
    case OpenError::NoHome:
      return "there is no home folder to keep it in";
    case OpenError::Missing:
      return "it does not exist";
    case OpenError::NotAFolder:
      return "a part of its path is not a folder";
    case OpenError::NotAFile:
      return "it is not a regular file";
    case OpenError::Permission:
      return "permission denied";
    case OpenError::DiskFull:
      return "the disk is full";
    case OpenError::Corrupt:
      return "it is damaged or not a database";
    case OpenError::Foreign:
      return "it is a database of another program, not a registry store";
    case OpenError::Newer:
      return "it was made by a newer version of the registry store";
    case OpenError::Conflict:
      return "it holds names that differ only in case and cannot be upgraded";
    case OpenError::Failed:
      break;
  }
  return "it could not be opened";
}

std::shared_ptr<RegistryDatabase> RegistryDatabase::forRoot(RegistryRoot root, Access access,
                                                            OpenError* why) {
  OpenError ignored;
  OpenError& error = why ? *why : ignored;
  error = OpenError::None;
  std::string file = fileOf(root);
  if (file.empty()) {
    error = OpenError::NoHome;
    return nullptr;
  }
  const char* folder = std::getenv("QUENFOLD_REGISTRY_DIR");
  const bool shared = root == RegistryRoot::LocalMachine && !(folder && *folder);

  Connections& all = connections();
  std::lock_guard lock(all.mutex);
  auto& writer = all.byFile[file];
  if (auto db = writer.lock()) return db;
  if (access == Access::Read) {
    // Nothing is created: a store that does not exist holds no keys.
    auto& reader = all.byFile[file + '\0' + "read"];
    if (auto db = reader.lock()) return db;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
      error = fromErrno(errno);
      return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
      error = OpenError::NotAFile;
      return nullptr;
    }
    // Writable where possible, so that an interrupted change is finished
    // first; then read-only; then, where no writer has a WAL file (a
    // read-only mount or folder, a full disk), as an unchanging file.
    std::shared_ptr<RegistryDatabase> db(new RegistryDatabase);
    error = db->open(file, true, false);
    if (error == OpenError::None) return writer = db, db;
    if (error != OpenError::Permission && error != OpenError::DiskFull &&
        error != OpenError::Failed)
      return nullptr;
    for (bool immutable : {false, true}) {
      if (immutable && ::stat((file + "-wal").c_str(), &st) == 0 && st.st_size > 0) break;
      db.reset(new RegistryDatabase);
      OpenError again = db->open(file, false, immutable);
      if (again == OpenError::None) {
        error = OpenError::None;
        return reader = db, db;
      }
      if (again != OpenError::Failed && again != OpenError::Permission &&
          again != OpenError::DiskFull)
        return error = again, nullptr;
    }
    return nullptr;
  }
  // The per-user store is private to its owner; the machine-wide one is
  // readable by every user, like the system's machine hive.
  error = makeFolders(file, shared ? 0755 : 0700);
  if (error == OpenError::None) error = makeFile(file, shared ? 0644 : 0600);
  if (error != OpenError::None) return nullptr;
  std::shared_ptr<RegistryDatabase> db(new RegistryDatabase);
  error = db->open(file, true, false);
  if (error != OpenError::None) return nullptr;
  writer = db;
  return db;
}

RegistryDatabase::OpenError RegistryDatabase::open(const std::string& file, bool writable,
                                                   bool immutable) {
  // Opening may write: the WAL's creation, a new schema, an upgrade, the
  // settling of an interrupted two-hive change.
  const FileSizeSignalBlock noSignal;
  file_ = file;
  writable_ = writable;
  // Handles share this connection across threads; mutex_ serialises it, so
  // SQLite's own per-call mutex would only add cost.
  int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  std::string name = file;
  if (immutable) {
    // A URI, where '%', '?' and '#' of the path must be escaped.
    name = "file:";
    for (char c : file) {
      if (c == '%' || c == '?' || c == '#') {
        static const char digits[] = "0123456789ABCDEF";
        name += '%';
        name += digits[static_cast<unsigned char>(c) >> 4];
        name += digits[c & 15];
      } else {
        name += c;
      }
    }
    name += "?immutable=1";
    flags |= SQLITE_OPEN_URI;
  }
  int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) return fromSqlite(rc, file);
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // Keys are opened with full access: a store that turns out read-only is
  // no store for a writer.
  if (writable && sqlite3_db_readonly(db_, "main") != 0) return OpenError::Permission;

  // One read transaction, so that the answers come from one state of a
  // store that another process may be creating meanwhile.
  bool fresh = false, legacy = false;
  rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fromSqlite(rc, file);
  OpenError known = recognise(fresh, legacy);
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (known != OpenError::None) return known;
  if ((fresh || legacy) && !writable) return fresh ? OpenError::Missing : OpenError::Permission;
  if (writable) {
    int persist = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    if (!switchToWal()) return fromSqlite(sqlite3_extended_errcode(db_), file);
    rc = sqlite3_exec(db_, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fromSqlite(rc, file);
  }
  rc = sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fromSqlite(rc, file);
  if (fresh || legacy) {
    // Repeated inside the write lock: another process may have made or
    // upgraded the store meanwhile.
    rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fromSqlite(rc, file);
    OpenError e = recognise(fresh, legacy);
    if (e == OpenError::None && fresh) {
      rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) rc = sqlite3_exec(db_, kPairTables, nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) e = fromSqlite(rc, file);
    } else if (e == OpenError::None && legacy) {
      e = upgrade();
    }
    if (e == OpenError::None) {
      rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) e = fromSqlite(rc, file);
    }
    if (e != OpenError::None) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return e;
    }
  }

  for (int i = 0; i < kStatementCount; ++i) {
    rc = sqlite3_prepare_v3(db_, kStatements[i], -1, SQLITE_PREPARE_PERSISTENT, &statements_[i],
                            nullptr);
    if (rc != SQLITE_OK) return fromSqlite(rc, file);
  }
  if (writable) finishPairedChanges();
  return OpenError::None;
}

namespace {

// The first column of the first row of `sql`, or `rc` says why not.
std::int64_t queryNumber(sqlite3* db, const char* sql, int& rc) {
  sqlite3_stmt* s = nullptr;
  std::int64_t n = 0;
  rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      n = sqlite3_column_int64(s, 0);
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(s);
  return n;
}

}  // namespace

// Tells a store of ours from a new file and from someone else's database,
// by reading only, so that nothing is written to a file that is not ours.
RegistryDatabase::OpenError RegistryDatabase::recognise(bool& fresh, bool& legacy) {
  fresh = legacy = false;
  int rc = SQLITE_OK;
  const std::int64_t id = queryNumber(db_, "PRAGMA application_id", rc);
  if (rc != SQLITE_OK) return fromSqlite(rc, file_);
  const std::int64_t version = queryNumber(db_, "PRAGMA user_version", rc);
  if (rc != SQLITE_OK) return fromSqlite(rc, file_);
  const std::int64_t objects = queryNumber(db_, "SELECT count(*) FROM sqlite_schema", rc);
  if (rc != SQLITE_OK) return fromSqlite(rc, file_);
  if (id == kApplicationId) return version > kSchemaVersion ? OpenError::Newer : OpenError::None;
  if (id != 0) return OpenError::Foreign;
  if (version == 0 && objects == 0) {
    fresh = true;
    return OpenError::None;
  }
  // The first format had no application_id: its exact tables and index.
  const std::int64_t ours =
      queryNumber(db_,
                  "SELECT count(*) FROM sqlite_schema WHERE (type = 'table' AND name IN"
                  " ('keys', 'vals', 'sqlite_sequence')) OR (type = 'index' AND name IN"
                  " ('keys_by_parent', 'sqlite_autoindex_vals_1'))",
                  rc);
  if (rc != SQLITE_OK) return fromSqlite(rc, file_);
  if (version == kLegacyVersion && ours == objects && ours >= 4) {
    legacy = true;
    return OpenError::None;
  }
  return OpenError::Foreign;
}

// From the first format: text to UTF-8, names folded for all of Unicode.
// Runs inside the caller's transaction.
RegistryDatabase::OpenError RegistryDatabase::upgrade() {
  struct Row {
    std::int64_t key;
    std::string name, folded;
    std::int64_t type;
    std::string data;
  };
  auto fail = [this](int rc) {
    return (rc & 0xFF) == SQLITE_CONSTRAINT ? OpenError::Conflict : fromSqlite(rc, file_);
  };
  std::vector<Row> keys, vals;
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT id, name FROM keys WHERE id <> 1", -1, &s, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    keys.push_back({sqlite3_column_int64(s, 0), columnBytes(s, 1), {}, 0, {}});
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return fail(rc);
  rc = sqlite3_prepare_v2(db_, "SELECT key, name, folded, type, data FROM vals", -1, &s, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    vals.push_back({sqlite3_column_int64(s, 0), columnBytes(s, 1), columnBytes(s, 2),
                    sqlite3_column_int64(s, 3), columnBytes(s, 4)});
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return fail(rc);
  // Folded forms first go out of the way, so that renaming one row cannot
  // meet the old form of another: ids and a prefix no name can begin with.
  rc = sqlite3_exec(db_,
                    "UPDATE keys SET folded = x'00' || CAST(id AS BLOB) WHERE id <> 1;"
                    "DELETE FROM vals;",
                    nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc);
  rc = sqlite3_prepare_v2(db_, "UPDATE keys SET name = ?2, folded = ?3 WHERE id = ?1", -1, &s,
                          nullptr);
  for (std::size_t i = 0; rc == SQLITE_OK && i < keys.size(); ++i) {
    const std::string name = upgradedText(keys[i].name);
    Folded folded(name);
    sqlite3_bind_int64(s, 1, keys[i].key);
    bindName(s, 2, name);
    bindBytes(s, 3, folded.data(), static_cast<std::size_t>(folded.size()));
    rc = sqlite3_step(s);
    rc = rc == SQLITE_DONE ? sqlite3_reset(s) : rc;
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_OK) return fail(rc);
  rc = sqlite3_prepare_v2(
      db_, "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5)", -1, &s,
      nullptr);
  for (std::size_t i = 0; rc == SQLITE_OK && i < vals.size(); ++i) {
    const Row& v = vals[i];
    const std::string name = upgradedText(v.name);
    const std::string data =
        isRegistryText(static_cast<std::uint32_t>(v.type)) ? upgradedText(v.data) : v.data;
    Folded folded(name);
    sqlite3_bind_int64(s, 1, v.key);
    bindName(s, 2, name);
    bindBytes(s, 3, folded.data(), static_cast<std::size_t>(folded.size()));
    sqlite3_bind_int64(s, 4, v.type);
    bindBytes(s, 5, data.data(), data.size());
    rc = sqlite3_step(s);
    rc = rc == SQLITE_DONE ? sqlite3_reset(s) : rc;
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_OK) return fail(rc);
  rc = sqlite3_exec(db_, kPairTables, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? OpenError::None : fail(rc);
}

bool RegistryDatabase::switchToWal() {
  // Switching a new database to WAL takes an exclusive lock without calling
  // the busy handler, so processes that create the store at the same time
  // wait here themselves.
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode = WAL", -1, &s, nullptr) != SQLITE_OK)
    return false;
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
  const FileSizeSignalBlock noSignal;  // the last close checkpoints the WAL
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
  std::int64_t depth = -1;  // of `id`, found when a level is to be made
  for (std::size_t level = 0; level < parts.size(); ++level) {
    std::string_view part = parts[level];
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
  const FileSizeSignalBlock noSignal;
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
  while ((rc = sqlite3_step(s)) == SQLITE_ROW)
    out.push_back({sqlite3_column_int64(s, 0), columnBytes(s, 1)});
  return rc == SQLITE_DONE ? Status::Ok : Status::Failed;
}

bool RegistryDatabase::sameName(std::string_view a, std::string_view b) {
  Folded x(a), y(b);
  return x.size() == y.size() &&
         std::memcmp(x.data(), y.data(), static_cast<std::size_t>(x.size())) == 0;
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
  if (folded.units() > kMaxValueNameLength) return Status::TooLong;
  std::lock_guard lock(mutex_);
  const FileSizeSignalBlock noSignal;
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
  const FileSizeSignalBlock noSignal;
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
  // A connection that may only read gets one snapshot instead.
  open_ = sqlite3_get_autocommit(db.db_) != 0 && db.run(db.writable_ ? kBegin : kBeginRead);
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

namespace {

// Undoing a two-hive change keeps what others wrote since: a row changed
// again meanwhile is left as they left it.
int keepLaterChanges(void*, int, sqlite3_changeset_iter*) { return SQLITE_CHANGESET_OMIT; }

std::string newToken() {
  std::random_device random;
  std::string token(16, '\0');
  for (std::size_t i = 0; i < token.size(); i += 4) {
    const unsigned r = random();
    std::memcpy(&token[i], &r, 4);
  }
  return token;
}

void bindToken(sqlite3_stmt* s, int index, const std::string& token) {
  bindBytes(s, index, token.data(), token.size());
}

}  // namespace

// Applies the inverse of an interrupted two-hive change, unless someone
// else has settled it already (the pending row is gone).
bool RegistryDatabase::undoPaired(const std::string& token, const std::string& undo) {
  if (!run(kBegin)) return false;
  sqlite3_stmt* s = statement(kDeletePending);
  bindToken(s, 1, token);
  bool ok = sqlite3_step(s) == SQLITE_DONE;
  sqlite3_reset(s);
  if (ok && sqlite3_changes(db_) == 1) {
    ok = sqlite3changeset_apply(db_, static_cast<int>(undo.size()), const_cast<char*>(undo.data()),
                                nullptr, keepLaterChanges, nullptr) == SQLITE_OK;
  }
  if (ok && run(kCommit)) return true;
  if (sqlite3_get_autocommit(db_) == 0) run(kRollback);
  return false;
}

// Settles the two-hive changes this store holds pending (see the header).
// Runs while the connection is still private to open().
void RegistryDatabase::finishPairedChanges() {
  struct Pending {
    std::string token, partner, undo;
  };
  std::vector<Pending> pending;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT token, partner, undo FROM pending", -1, &s, nullptr) !=
      SQLITE_OK)
    return;
  while (sqlite3_step(s) == SQLITE_ROW)
    pending.push_back({columnBytes(s, 0), columnBytes(s, 1), columnBytes(s, 2)});
  sqlite3_finalize(s);

  for (const Pending& p : pending) {
    // The coordinator's write lock waits out an import still under way;
    // then its committed table decides. No coordinator file: no commit.
    sqlite3* partner = nullptr;
    bool decided = false, committed = false;
    struct stat st {};
    if (::stat(p.partner.c_str(), &st) != 0 && errno == ENOENT) {
      decided = true;
    } else if (sqlite3_open_v2(p.partner.c_str(), &partner, SQLITE_OPEN_READWRITE, nullptr) ==
               SQLITE_OK) {
      sqlite3_busy_timeout(partner, kBusyTimeoutMs);
      if (sqlite3_exec(partner, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
          sqlite3_prepare_v2(partner, "SELECT 1 FROM committed WHERE token = ?1", -1, &s,
                             nullptr) == SQLITE_OK) {
        bindToken(s, 1, p.token);
        const int rc = sqlite3_step(s);
        decided = rc == SQLITE_ROW || rc == SQLITE_DONE;
        committed = rc == SQLITE_ROW;
        sqlite3_finalize(s);
      }
    }
    bool settled = false;
    if (decided && committed) {
      sqlite3_stmt* d = statement(kDeletePending);
      bindToken(d, 1, p.token);
      settled = sqlite3_step(d) == SQLITE_DONE;
      sqlite3_reset(d);
    } else if (decided) {
      settled = undoPaired(p.token, p.undo);
    }
    if (partner) {
      if (settled && committed &&
          sqlite3_prepare_v2(partner, "DELETE FROM committed WHERE token = ?1", -1, &s, nullptr) ==
              SQLITE_OK) {
        bindToken(s, 1, p.token);
        sqlite3_step(s);
        sqlite3_finalize(s);
      }
      sqlite3_exec(partner, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(partner);
    }
  }
}

RegistryDatabase::PairedTransaction::PairedTransaction(RegistryDatabase& machine,
                                                       RegistryDatabase& user)
    : machine_(machine), user_(user), machineLock_(machine.mutex_), userLock_(user.mutex_) {
  if (&machine == &user || !machine.writable_ || !user.writable_) return;
  if (sqlite3_get_autocommit(machine.db_) == 0 || sqlite3_get_autocommit(user.db_) == 0) return;
  if (!machine.run(kBegin)) return;
  if (!user.run(kBegin)) {
    machine.run(kRollback);
    return;
  }
  open_ = sqlite3session_create(user.db_, "main", &session_) == SQLITE_OK &&
          sqlite3session_attach(session_, "keys") == SQLITE_OK &&
          sqlite3session_attach(session_, "vals") == SQLITE_OK;
  if (!open_) rollBack();
}

RegistryDatabase::PairedTransaction::~PairedTransaction() {
  if (open_) rollBack();
  if (session_) sqlite3session_delete(session_);
}

void RegistryDatabase::PairedTransaction::rollBack() {
  open_ = false;
  if (session_) sqlite3session_delete(session_);
  session_ = nullptr;
  if (sqlite3_get_autocommit(user_.db_) == 0) user_.run(kRollback);
  if (sqlite3_get_autocommit(machine_.db_) == 0) machine_.run(kRollback);
}

bool RegistryDatabase::PairedTransaction::commit() {
  if (!open_) return false;
  // The inverse of the participant's change, kept with it.
  int size = 0, inverseSize = 0;
  void *change = nullptr, *inverse = nullptr;
  bool ok = sqlite3session_changeset(session_, &size, &change) == SQLITE_OK &&
            sqlite3changeset_invert(size, change, &inverseSize, &inverse) == SQLITE_OK;
  sqlite3_free(change);
  std::string undo;
  if (ok) undo.assign(static_cast<const char*>(inverse), static_cast<std::size_t>(inverseSize));
  sqlite3_free(inverse);
  sqlite3session_delete(session_);
  session_ = nullptr;
  char* absolute = ok ? ::realpath(machine_.file_.c_str(), nullptr) : nullptr;
  const std::string partner = absolute ? absolute : "";
  std::free(absolute);
  const std::string token = newToken();
  if (ok && !partner.empty()) {
    sqlite3_stmt* s = user_.statement(kInsertPending);
    bindToken(s, 1, token);
    bindBytes(s, 2, partner.data(), partner.size());
    bindBytes(s, 3, undo.data(), undo.size());
    ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    s = machine_.statement(kInsertCommitted);
    bindToken(s, 1, token);
    ok = ok && sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
  }
  if (!ok || partner.empty() || !user_.run(kCommit)) {
    rollBack();
    return false;
  }
  open_ = false;
  if (betweenCommitsForTesting) betweenCommitsForTesting();
  if (!machine_.run(kCommit)) {
    if (sqlite3_get_autocommit(machine_.db_) == 0) machine_.run(kRollback);
    // Should this fail as well, the next opening of the participant undoes.
    user_.undoPaired(token, undo);
    return false;
  }
  for (RegistryDatabase* db : {&user_, &machine_}) {
    sqlite3_stmt* s = db->statement(db == &user_ ? kDeletePending : kDeleteCommitted);
    bindToken(s, 1, token);
    sqlite3_step(s);
    sqlite3_reset(s);
  }
  return true;
}

}  // namespace quenfold::platform
