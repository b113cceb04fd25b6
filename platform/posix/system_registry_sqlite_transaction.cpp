// Transactions: one hive's, and the paired one over both hives with the
// recovery that finishes an interrupted one (see the store's header).
//
// The session extension records a change so that it can be undone; Debian's
// SQLite is built with it.
#define SQLITE_ENABLE_SESSION 1
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "platform/posix/system_registry_sqlite_internal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace quenfold::platform {

using namespace registry_sqlite;

RegistryDatabase::Transaction::Transaction(RegistryDatabase& db) : db_(db), lock_(db.mutex_) {
  // A connection that may only read gets one snapshot instead.
  open_ = sqlite3_get_autocommit(db.db_) != 0 && (!db.writable_ || db.ensureCurrentLocked()) &&
          db.run(db.writable_ ? kBegin : kBeginRead);
}

RegistryDatabase::Transaction::~Transaction() {
  if (open_ && sqlite3_get_autocommit(db_.db_) == 0) db_.run(kRollback);
}

bool RegistryDatabase::Transaction::commit() {
  if (!open_) return false;
  open_ = false;
  if (db_.run(kCommit)) return !db_.writable_ || db_.syncLocked();
  if (sqlite3_get_autocommit(db_.db_) == 0) db_.run(kRollback);
  return false;
}

RegistryDatabase::Snapshot::Snapshot(RegistryDatabase& db) : db_(db), lock_(db.mutex_) {
  // Joins a transaction of this thread's that is open already.
  if (sqlite3_get_autocommit(db.db_) == 0) return;
  // A deferred transaction takes its snapshot at its first read: now.
  open_ = db.run(kBeginRead) && db.run(kKeyExists);
  if (!open_ && sqlite3_get_autocommit(db.db_) == 0) db.run(kRollback);
}

RegistryDatabase::Snapshot::~Snapshot() {
  if (open_ && sqlite3_get_autocommit(db_.db_) == 0) db_.run(kRollback);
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
  if (!machine.ensureCurrentLocked() || !user.ensureCurrentLocked()) return;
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
  // The participant's change must be on the disk before the decision is.
  ok = user_.syncLocked();
  if (betweenCommitsForTesting) betweenCommitsForTesting();
  if (!ok || !machine_.run(kCommit)) {
    if (sqlite3_get_autocommit(machine_.db_) == 0) machine_.run(kRollback);
    // Should this fail as well, the next opening of the participant undoes.
    user_.undoPaired(token, undo);
    return false;
  }
  // Should this sync fail, a crash may yet lose the decision: recovery then
  // undoes the participant's change, and the whole is still all or nothing.
  machine_.syncLocked();
  for (RegistryDatabase* db : {&user_, &machine_}) {
    sqlite3_stmt* s = db->statement(db == &user_ ? kDeletePending : kDeleteCommitted);
    bindToken(s, 1, token);
    sqlite3_step(s);
    sqlite3_reset(s);
  }
  return true;
}

}  // namespace quenfold::platform
