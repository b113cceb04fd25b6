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
#include <time.h>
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

// In vals.type, above the 32 bits of the type: text data from the first
// format, in an unknown ANSI code page.
constexpr std::int64_t kAnsiData = std::int64_t{1} << 32;
constexpr std::int64_t kTypeBits = 0xFFFFFFFF;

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
    // A new value is numbered after its key's others; a rewritten one keeps
    // its place, as in the system registry.
    "INSERT INTO vals(key, name, folded, type, data, seq) VALUES(?1, ?2, ?3, ?4, ?5,"
    "  (SELECT ifnull(max(seq), 0) + 1 FROM vals WHERE key = ?1))"
    " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM vals WHERE key = ?1 AND folded = ?2",
    "DELETE FROM vals WHERE key = ?1",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY seq, folded",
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
    "SELECT id, name, folded FROM keys WHERE parent = ?1 AND folded >= x'00' AND folded < x'01'"
    " ORDER BY id",
    "SELECT 0, name, folded FROM vals WHERE key = ?1 AND folded >= x'00' AND folded < x'01'",
    "UPDATE vals SET type = ?3, data = ?4 WHERE key = ?1 AND folded = ?2",
    "SELECT parent, name FROM keys WHERE id = ?1",
};

// What a store without vals.seq (made before values kept their order, and
// opened here only for reading) runs in place of kWriteValue and kListValues.
constexpr const char* kUnorderedWriteValue =
    "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
    " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data";
constexpr const char* kUnorderedListValues =
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY folded";

bool hasValueOrder(sqlite3* db, int& rc);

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

bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// A first-format name as lookups compare it there: ASCII letters lowered.
std::string asciiFolded(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The first format's text came from writers of unknown code pages; for
// comparing names in Unicode, text that is UTF-8 is taken as such and
// anything else as this process's ANSI code page.
std::string likelyUnicode(std::string_view text) {
  return isUtf8(text) ? std::string(text)
                      : narrowToNarrow(Narrow::ansi, Narrow::utf8, text.data(), text.size());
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

  // Values list in the order of their creation, which vals.seq keeps. A
  // store made before it gets the column on its first opening for writing;
  // its older values (seq NULL) then list first, by name.
  bool ordered = hasValueOrder(db_, rc);
  if (rc != SQLITE_OK) return fromSqlite(rc, file);
  if (!ordered && writable) {
    rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK && !hasValueOrder(db_, rc) && rc == SQLITE_OK)
      rc = sqlite3_exec(db_, "ALTER TABLE vals ADD COLUMN seq INTEGER", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return fromSqlite(rc, file);
    }
    ordered = true;
  }
  for (int i = 0; i < kStatementCount; ++i) {
    const char* sql = kStatements[i];
    if (!ordered && i == kWriteValue) sql = kUnorderedWriteValue;
    if (!ordered && i == kListValues) sql = kUnorderedListValues;
    rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statements_[i], nullptr);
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

// Whether vals has the column that keeps the values' order.
bool hasValueOrder(sqlite3* db, int& rc) {
  return queryNumber(db, "SELECT count(*) FROM pragma_table_info('vals') WHERE name = 'seq'", rc) >
         0;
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

// From the first format, whose text is in the code pages of its writers,
// which nothing records: ASCII stays as it is, the same in every page; a
// name with other bytes keeps them and moves among the first-format names
// (its folded form behind x'00'); text data with other bytes keeps them and
// is marked so (kAnsiData). Nothing is converted, so every reader reads
// what it read before. Runs inside the caller's transaction.
RegistryDatabase::OpenError RegistryDatabase::upgrade() {
  struct LegacyValue {
    std::int64_t key;
    std::string folded;
    int what;  // 1: the name is not ASCII, 2: the text data is not
  };
  auto fail = [this](int rc) {
    return (rc & 0xFF) == SQLITE_CONSTRAINT ? OpenError::Conflict : fromSqlite(rc, file_);
  };
  // Lookups bind BLOBs, which never equal TEXT: whatever a writer stored
  // as TEXT becomes the same bytes as a BLOB.
  int rc = sqlite3_exec(db_,
                        "UPDATE keys SET name = CAST(name AS BLOB), folded = CAST(folded AS BLOB)"
                        " WHERE typeof(name) <> 'blob' OR typeof(folded) <> 'blob';"
                        "UPDATE vals SET name = CAST(name AS BLOB), folded = CAST(folded AS BLOB),"
                        " data = CAST(data AS BLOB) WHERE typeof(name) <> 'blob' OR"
                        " typeof(folded) <> 'blob' OR typeof(data) <> 'blob';",
                        nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc);
  std::vector<std::int64_t> keys;
  std::vector<LegacyValue> vals;
  sqlite3_stmt* s = nullptr;
  rc = sqlite3_prepare_v2(db_, "SELECT id, name FROM keys WHERE id <> 1", -1, &s, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    if (!isAscii(columnBytes(s, 1))) keys.push_back(sqlite3_column_int64(s, 0));
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return fail(rc);
  rc = sqlite3_prepare_v2(db_, "SELECT key, name, folded, type, data FROM vals", -1, &s, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    const std::int64_t type = sqlite3_column_int64(s, 3);
    const bool legacyName = !isAscii(columnBytes(s, 1));
    const bool legacyData =
        isRegistryText(static_cast<std::uint32_t>(type)) && !isAscii(columnBytes(s, 4));
    if (legacyName || legacyData)
      vals.push_back({sqlite3_column_int64(s, 0), columnBytes(s, 2),
                      (legacyName ? 1 : 0) | (legacyData ? 2 : 0)});
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return fail(rc);
  rc = sqlite3_prepare_v2(
      db_, "UPDATE keys SET folded = CAST(x'00' || folded AS BLOB) WHERE id = ?1", -1, &s, nullptr);
  for (std::size_t i = 0; rc == SQLITE_OK && i < keys.size(); ++i) {
    sqlite3_bind_int64(s, 1, keys[i]);
    rc = sqlite3_step(s);
    rc = rc == SQLITE_DONE ? sqlite3_reset(s) : rc;
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_OK) return fail(rc);
  rc = sqlite3_prepare_v2(
      db_,
      "UPDATE vals SET folded = CASE WHEN ?3 & 1 THEN CAST(x'00' || folded AS BLOB) ELSE"
      " folded END, type = CASE WHEN ?3 & 2 THEN type | ?4 ELSE type END"
      " WHERE key = ?1 AND folded = ?2",
      -1, &s, nullptr);
  for (std::size_t i = 0; rc == SQLITE_OK && i < vals.size(); ++i) {
    sqlite3_bind_int64(s, 1, vals[i].key);
    bindBytes(s, 2, vals[i].folded.data(), vals[i].folded.size());
    sqlite3_bind_int64(s, 3, vals[i].what);
    sqlite3_bind_int64(s, 4, kAnsiData);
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
    const timespec pause{0, 2000000};
    ::nanosleep(&pause, nullptr);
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
    {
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
                                                     std::uint32_t& type, std::string& data,
                                                     bool* ansiData) {
  Folded folded(name);
  std::lock_guard lock(mutex_);
  std::string legacyFolded, legacyName;
  std::string_view compared(folded.data(), static_cast<std::size_t>(folded.size()));
  for (int attempt = 0; attempt < 2; ++attempt) {
    sqlite3_stmt* s = statement(kReadValue);
    Reset reset(s);
    sqlite3_bind_int64(s, 1, key);
    bindBytes(s, 2, compared.data(), compared.size());
    int rc = sqlite3_step(s);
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
    auto stored = static_cast<std::uint32_t>(column & kTypeBits);
    const void* p = sqlite3_column_blob(s, 1);
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(s, 1));
    if (accept && !accept(stored, size)) return Status::Refused;
    type = stored;
    data.assign(p ? static_cast<const char*>(p) : "", size);
    if (ansiData) *ansiData = (column & kAnsiData) != 0;
    return Status::Ok;
  }
  return Status::NotFound;
}

RegistryDatabase::Status RegistryDatabase::writeValue(KeyId key, std::string_view name,
                                                      std::uint32_t type, const void* data,
                                                      std::size_t size) {
  Folded folded(name);
  if (folded.units() > kMaxValueNameLength) return Status::TooLong;
  std::lock_guard lock(mutex_);
  const FileSizeSignalBlock noSignal;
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
        sqlite3_bind_int64(u, 3, type);
        bindBytes(u, 4, data, size);
        return sqlite3_step(u) == SQLITE_DONE ? Status::Ok : Status::Failed;
      }
      if (st != Status::NotFound) return st;
    }
  }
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
  if (sqlite3_changes(db_) > 0) return Status::Ok;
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
    out.push_back({columnBytes(s, 0),
                   static_cast<std::uint32_t>(sqlite3_column_int64(s, 1) & kTypeBits),
                   columnBytes(s, 2)});
  }
  return rc == SQLITE_DONE ? Status::Ok : Status::Failed;
}

// Which first-format name of `owner` (a sub-key with kLegacyChildren, a
// value with kLegacyValues) `name` stands for, where no name of the store's
// own form matches: first the one of the same bytes but for ASCII case, as
// the first format compared, in the bytes this process's callers used there
// (the ANSI bytes for `name`, or `name` itself; see firstFormatNamesInUtf8),
// then in the others; then one that is the same name in Unicode, taken as
// likelyUnicode() does.
RegistryDatabase::Status RegistryDatabase::findLegacyLocked(Statement list, KeyId owner,
                                                            std::string_view name, KeyId& id,
                                                            std::string& folded,
                                                            std::string& stored) {
  struct Candidate {
    KeyId id;
    std::string name, folded;
  };
  std::vector<Candidate> candidates;
  {
    sqlite3_stmt* s = statement(list);
    Reset reset(s);
    sqlite3_bind_int64(s, 1, owner);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
      candidates.push_back({sqlite3_column_int64(s, 0), columnBytes(s, 1), columnBytes(s, 2)});
    if (rc != SQLITE_DONE) return Status::Failed;
  }
  if (candidates.empty()) return Status::NotFound;
  auto pick = [&](const Candidate& c) {
    id = c.id;
    folded = c.folded;
    stored = c.name;
    return Status::Ok;
  };
  // The bytes this process's callers gave the first format come first, so
  // that each finds the name it found there.
  std::string forms[2] = {asciiFolded(name), {}};
  if (isUtf8(name))
    forms[1] = asciiFolded(narrowToNarrow(Narrow::utf8, Narrow::ansi, name.data(), name.size()));
  if (!firstFormatNamesInUtf8) std::swap(forms[0], forms[1]);
  for (const std::string& form : forms)
    for (const Candidate& c : candidates)
      if (!form.empty() && asciiFolded(c.name) == form) return pick(c);
  for (const Candidate& c : candidates)
    if (sameName(likelyUnicode(c.name), name)) return pick(c);
  return Status::NotFound;
}

RegistryDatabase::Status RegistryDatabase::nameClashes(std::vector<NameClash>& out) {
  std::lock_guard lock(mutex_);
  // The keys and values that hold first-format names; only those can meet.
  std::vector<std::pair<bool, KeyId>> owners;
  const std::pair<bool, const char*> queries[] = {
      {false, "SELECT DISTINCT parent FROM keys WHERE folded >= x'00' AND folded < x'01'"},
      {true, "SELECT DISTINCT key FROM vals WHERE folded >= x'00' AND folded < x'01'"}};
  for (const auto& [values, sql] : queries) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) return Status::Failed;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
      owners.emplace_back(values, sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return Status::Failed;
  }
  for (const auto& [values, owner] : owners) {
    // Every name of the owner by its folded form; a first-format name by
    // that of the Unicode name it likely is.
    std::map<std::string, std::vector<std::string>> byName;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_,
                           values ? "SELECT name, folded FROM vals WHERE key = ?1"
                                  : "SELECT name, folded FROM keys WHERE parent = ?1",
                           -1, &s, nullptr) != SQLITE_OK)
      return Status::Failed;
    sqlite3_bind_int64(s, 1, owner);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const std::string stored = columnBytes(s, 0);
      std::string folded = columnBytes(s, 1);
      if (!folded.empty() && folded[0] == '\0') {
        const Folded unicode(likelyUnicode(stored));
        folded.assign(unicode.data(), static_cast<std::size_t>(unicode.size()));
      }
      byName[folded].push_back(stored);
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return Status::Failed;
    std::string path;
    // Bounded, should a damaged store hold a cycle.
    std::size_t levels = 0;
    for (KeyId at = owner; at != kHiveKey && ++levels < (1u << 20);) {
      sqlite3_stmt* up = statement(kKeyParent);
      Reset reset(up);
      sqlite3_bind_int64(up, 1, at);
      if (sqlite3_step(up) != SQLITE_ROW) return Status::Failed;
      path = columnBytes(up, 1) + (path.empty() ? "" : "\\" + path);
      at = sqlite3_column_int64(up, 0);
    }
    for (auto& [folded, names] : byName)
      if (names.size() > 1) out.push_back({path, values, std::move(names)});
  }
  return Status::Ok;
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
