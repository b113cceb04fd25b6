// Opening a store: where each hive's file lives, the one connection per file
// and access that the process shares, creating the file and its folders,
// and preparing a connection (WAL mode, the prepared statements).
#include "platform/posix/system_registry_sqlite_internal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace quenfold::platform {

using namespace registry_sqlite;

namespace {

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
    "SELECT id, name, folded FROM keys WHERE parent = ?1 ORDER BY folded",
    "SELECT type, data, name FROM vals WHERE key = ?1 AND folded = ?2",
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
  if (fresh && !writable) return OpenError::Missing;
  if (writable) {
    int persist = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    if (!switchToWal()) return fromSqlite(sqlite3_extended_errcode(db_), file);
    // Commits reach the operating system, not the disk: see the header.
    rc = sqlite3_exec(db_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fromSqlite(rc, file);
  }
  rc = sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fromSqlite(rc, file);
  if (fresh) {
    // Repeated inside the write lock: another process may have made the
    // store meanwhile.
    rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fromSqlite(rc, file);
    OpenError e = recognise(fresh, legacy);
    if (e == OpenError::None && fresh) {
      for (const char* sql : {kSchema, kPairTables, kValueRank}) {
        rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
          e = fromSqlite(rc, file);
          break;
        }
      }
      format_ = kUnicodeVersion;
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

  // Nothing is changed before the first write (ensureCurrentLocked): a store
  // made before vals.seq lists its values by name until then, and one of
  // the first format is read through the views that show it upgraded.
  ordered_ = hasValueOrder(db_, rc);
  if (rc == SQLITE_OK) current_ = !legacy && ordered_ && hasValueRank(db_, rc);
  if (rc != SQLITE_OK) return fromSqlite(rc, file);
  if (legacy && !showFirstFormat()) return fromSqlite(sqlite3_extended_errcode(db_), file);
  if (writable) finishPairedChanges();
  return OpenError::None;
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

// Prepared on first use, for the schema of that moment: the statements of a
// store before its first write differ from those after it (kWriteValue,
// kListValues), and the tables of two-hive changes exist only from then on.
// A statement that cannot be prepared is null, which SQLite's calls take
// as a misuse and fail.
sqlite3_stmt* RegistryDatabase::statement(Statement s) {
  if (!statements_[s]) {
    const char* sql = kStatements[s];
    if (!ordered_ && s == kWriteValue) sql = kUnorderedWriteValue;
    if (!ordered_ && s == kListValues) sql = kUnorderedListValues;
    sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statements_[s], nullptr);
  }
  return statements_[s];
}

bool RegistryDatabase::ensureCurrentLocked() {
  if (current_) return true;
  if (!writable_ || sqlite3_get_autocommit(db_) == 0) return false;
  const FileSizeSignalBlock noSignal;
  for (sqlite3_stmt*& s : statements_) {
    sqlite3_finalize(s);
    s = nullptr;
  }
  const int format = format_;
  const bool view = firstFormatView_;
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  if (modernise() == OpenError::None &&
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
    current_ = ordered_ = true;
    firstFormatView_ = false;
    return true;
  }
  // The rollback brings the temporary views back with the rest.
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  format_ = format;
  firstFormatView_ = view;
  return false;
}

bool RegistryDatabase::syncLocked() {
  // The WAL holds every commit that no checkpoint has moved into the
  // database, and SQLite syncs the database after each checkpoint (WAL with
  // synchronous=NORMAL): syncing the WAL makes every commit durable. A sync
  // through a descriptor of our own syncs the file, whoever wrote it. Its
  // name in the folder is synced too whenever the WAL is a file not synced
  // so before (made since, by this connection or another).
  const int fd = ::open((file_ + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;  // no WAL: every commit is in the database, synced
  struct stat st {};
  // fdatasync() as SQLite syncs: the data and the size, not the times.
  bool ok = ::fdatasync(fd) == 0 && ::fstat(fd, &st) == 0;
  ::close(fd);
  if (ok && (st.st_ino != syncedWal_.first || st.st_dev != syncedWal_.second)) {
    const std::size_t slash = file_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : file_.substr(0, slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0) ::close(dir);
    if (ok) syncedWal_ = {st.st_ino, st.st_dev};
  }
  return ok;
}

RegistryDatabase::Status RegistryDatabase::flush() {
  std::lock_guard lock(mutex_);
  return syncLocked() ? Status::Ok : Status::Failed;
}

bool RegistryDatabase::run(Statement which) {
  sqlite3_stmt* s = statement(which);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

}  // namespace quenfold::platform
