// The POSIX registry store: one SQLite database per hive.
//
// Schema (application_id 0x51465247 "QFRG", user_version 2 or 3):
//   keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent -> keys.id, name, folded)
//   vals(key -> keys.id ON DELETE CASCADE, name, folded, type, data, seq)
//   pending(token, partner, undo)   changes of a two-hive import, see below
//   committed(token)                two-hive imports that have committed
// Names and the text of string values (types 1, 2 and 7) are UTF-8; the
// library converts them from and to the ANSI code page at its boundary, the
// tool reads and writes UTF-8 as it is. `name` keeps the case a name was
// first written in, `folded` is its simple Unicode case folding (ICU), which
// lookups compare, so that names compare without regard to case for all of
// Unicode, one character for one as the system registry compares them.
// Other data are raw bytes. Row 1 of keys is the hive itself. AUTOINCREMENT
// keeps the id of a deleted key from being handed to a new one: a handle is a
// key id, and a handle to a deleted key must stay dead. vals.seq ranks a
// key's values in the order of their creation; the trigger vals_rank gives a
// value that a writer inserts without one (an older version) the next rank.
//
// Formats, by user_version; a version refuses every number above the ones
// it reads, so that no program misreads a store that a later one changed:
//   1  no application_id, names and text as their writers gave them,
//      ASCII-only folding. Read as it is (through the views below) and
//      upgraded by the first write, never by a read.
//   2  Unicode names, as above, without names of the first format: what
//      every version since the first reads and writes alike.
//   3  a store upgraded from 1 that still holds names or text of the first
//      format (below), which versions that read only 1 or 2 would misread:
//      they would not find those names and would create twins beside them.
// A first-format store that the first write upgrades becomes 3 if any name
// or text keeps its first-format bytes, else 2; a store of 2 with such rows
// (left by a version that upgraded without renumbering) becomes 3 at its
// first write here.
//
// The upgrade from 1: its text is in code pages that nothing records (the
// library wrote its process's ANSI page, the tool UTF-8), so none is guessed
// and no byte changes: a reader in the page the data was written in reads
// what it read before, whichever process upgraded. ASCII text is the same in
// every page and joins the new form as it is. A name with other bytes keeps
// them and its first-format folded form behind a x'00' (no name of the new
// form begins with NUL); lookups that find no name of the new form try these
// (findLegacyLocked), so no two names of the first format can collide. Text
// data with other bytes keeps them, with bit 32 of vals.type set above the
// type, which readers strip; the library passes such data through
// unconverted. Writing a value replaces it in the new form; nameClashes()
// lists names that are one in Unicode, for the user to resolve. Until its
// first write, a first-format store is read through temporary views of the
// connection that show its rows in that upgraded form, so that it answers
// exactly as it will once upgraded, and the file is not touched.
// A SQLite file that is not a store (another application_id, other tables)
// is refused before anything is written to it.
//
// Win32's limits hold: a key name of at most 255 characters (UTF-16 units),
// a value name of at most 16,383, at most 512 levels below the hive.
//
// Every change is one transaction (an explicit BEGIN IMMEDIATE for changes of
// several statements, so concurrent writers wait on the busy timeout instead
// of failing), in WAL mode with synchronous=NORMAL: a commit reaches the
// operating system before the call returns, so a process that is killed
// loses nothing that returned, but it is not synced to the disk, as the
// system registry leaves single writes to its lazy writer. flush() syncs
// every commit so far; Transaction and PairedTransaction commits (imports,
// copies, the tool's changes) are synced before they return. The WAL and
// shared-memory files are kept when the last connection closes, so that a
// user who may only read the store can still open it.
//
// Two hives, one change (PairedTransaction). SQLite commits each database on
// its own, also when one is attached to the other, so a change of both hives
// is committed in two steps that recovery can finish either way:
//   1. Both hives are locked for writing, machine.db (the coordinator) first,
//      then user.db (the participant), and the change is made in both. A
//      SQLite session records the participant's rows as they change.
//   2. The participant commits its change together with a `pending` row: a
//      random token, the coordinator's file and the inverse of the session's
//      changeset, which undoes the change.
//   3. The coordinator commits its change together with a `committed` row of
//      the token. This commit decides: the import has happened exactly when
//      the coordinator holds the token.
//   4. The pending row, then the committed row are deleted.
// Each of the two commits is synced before the next step: the decision must
// not reach the disk before the change it decides.
// If step 3 fails (disk full, say), the participant's change is undone at
// once with the inverse changeset. If the process dies, or that undo fails
// too, whoever next opens the participant for writing finishes the work:
// holding the coordinator's write lock (so an import still under way is
// waited for), it looks for the token there and either keeps the change or
// applies the inverse, and deletes the pending row in the same transaction.
// A committed row left behind by a death after that step names a token that
// no pending row will ever name again, and is deleted then or ignored.
// Locks are always taken coordinator first, so importers and recovery do
// not deadlock. A store opened only for reading cannot finish the work; it
// shows the participant as last committed until a writer opens it.
//
// One connection per database file, access and process, shared by every
// handle and closed with the last one. A connection is not to be used across
// fork(): a child process opens the store afresh (after exec, or with no key
// of the parent's open).
#ifndef QUENFOLD_PLATFORM_POSIX_SYSTEM_REGISTRY_SQLITE_H
#define QUENFOLD_PLATFORM_POSIX_SYSTEM_REGISTRY_SQLITE_H

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/registry_hive.h"
#include "platform/registry_store.h"

struct sqlite3_session;

namespace quenfold::platform {

class RegistryDatabase {
 public:
  // The vocabulary of the hive's interface (platform/registry_hive.h),
  // which hands its calls on to this class.
  using KeyId = RegistryHive::KeyId;
  static constexpr KeyId kHiveKey = RegistryHive::kHiveKey;
  static constexpr std::size_t kMaxKeyNameLength = RegistryHive::kMaxKeyNameLength;
  static constexpr std::size_t kMaxValueNameLength = RegistryHive::kMaxValueNameLength;
  static constexpr std::size_t kMaxDepth = RegistryHive::kMaxDepth;
  using Status = RegistryHive::Status;
  using Value = RegistryHive::Value;
  using SubKey = RegistryHive::SubKey;
  using Access = RegistryHive::Access;
  using OpenError = RegistryHive::OpenError;
  using NameClash = RegistryHive::NameClash;

  // A short English phrase for `error`, to follow "cannot open FILE: ".
  static const char* describe(OpenError error);

  // The file that holds `root`'s keys, from QUENFOLD_REGISTRY_DIR or the
  // default places. Empty if there is none (no home folder).
  static std::string fileOf(RegistryRoot root);

  // The process's connection to `root`'s database, opened (for ReadWrite
  // with the file and its folders created) if no handle holds it yet. Null
  // if the store cannot be opened with `access`, and `why` then says why.
  // A ReadWrite opening finishes an interrupted two-hive change first.
  static std::shared_ptr<RegistryDatabase> forRoot(RegistryRoot root,
                                                   Access access = Access::ReadWrite,
                                                   OpenError* why = nullptr);

  // Whether the store takes `a` and `b` for one name: equal once each
  // character is case folded, for all of Unicode.
  static bool sameName(std::string_view a, std::string_view b);
  // `name` as lookups compare it: sameName(a, b) is folded(a) == folded(b).
  static std::string folded(std::string_view name);

  // Which bytes this process gave for names while the store had the first
  // format, which compared names as bytes: the library gave its ANSI code
  // page (false, the default), quenfold-reg UTF-8 (true). A lookup that
  // meets a name of that format tries those bytes first, so that each
  // finds the name it found before the upgrade. Set before the first lookup.
  static inline bool firstFormatNamesInUtf8 = false;

  // Whether this connection may write.
  bool writable() const { return writable_; }
  // The format of the store as this connection found it (1, 2 or 3; see
  // the top of this file), or as its first write left it.
  int format() const { return format_; }
  const std::string& file() const { return file_; }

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
  // Sub-keys in the order of their folded names; a first-format name by
  // that of the Unicode name it likely is, as nameClashes() takes it.
  Status listSubKeys(KeyId key, std::vector<SubKey>& out);

  // Values. `ansiData`, if given, tells whether the data of a text value
  // is the first format's, in the ANSI code page of a writer that nothing
  // records (see the top of this file), rather than UTF-8. `storedName`, if
  // given, receives the name as stored. This is the lookup of a value by
  // name that every reader uses: the name of the store's own form first,
  // then the first-format name it stands for (findLegacyLocked).
  Status readValue(KeyId key, std::string_view name, RegistryValueFilter accept,
                   std::uint32_t& type, std::string& data, bool* ansiData = nullptr,
                   std::string* storedName = nullptr);
  Status writeValue(KeyId key, std::string_view name, std::uint32_t type, const void* data,
                    std::size_t size);
  Status deleteValue(KeyId key, std::string_view name);
  Status deleteAllValues(KeyId key);
  // Values in the order of their creation, as the system registry lists
  // them; writing a value again keeps its place. Values that a version
  // before this order wrote come first, by folded name.
  Status listValues(KeyId key, std::vector<Value>& out);

  // Every NameClash of the store (platform/registry_hive.h).
  Status nameClashes(std::vector<NameClash>& out);

  // Makes every change committed so far through any connection to this
  // store durable: synced to the disk, so that a crash of the system or a
  // loss of power keeps it. Failed if the files could not be synced (a
  // connection that may only read has nothing of its own to sync: Ok).
  Status flush();

  // One write transaction that every operation of this thread joins until
  // commit() or destruction (which rolls back); commit() returns once the
  // change is synced to the disk (flush()), and false if it was not
  // committed or, rarely, committed but not synced. Other threads wait. On a
  // connection that may only read, one read snapshot.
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
    FileSizeSignalBlock noSignal_;  // a write past the file size limit fails
    bool open_ = false;
  };

  // One read transaction: every read of this thread until destruction sees
  // the store as it was at its first read, whatever other connections
  // commit meanwhile. Changes nothing, and takes no write lock; writing
  // inside it fails. Other threads wait.
  class Snapshot {
   public:
    explicit Snapshot(RegistryDatabase& db);
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    bool ok() const { return open_; }

   private:
    RegistryDatabase& db_;
    std::unique_lock<std::recursive_mutex> lock_;
    bool open_ = false;
  };

  // One write transaction over both hives that commits all of its changes
  // or none, also across a crash (see the top of this file). `machine` is
  // the LocalMachine store, `user` the CurrentUser one; every operation of
  // this thread on either joins it until commit() or destruction (which
  // rolls both back). Other threads wait.
  class PairedTransaction {
   public:
    PairedTransaction(RegistryDatabase& machine, RegistryDatabase& user);
    ~PairedTransaction();
    PairedTransaction(const PairedTransaction&) = delete;
    PairedTransaction& operator=(const PairedTransaction&) = delete;
    bool ok() const { return open_; }
    // False when nothing was committed: neither hive holds the change then
    // (or, should the process die at once, after the next opening).
    bool commit();

    // For tests: called between the two commits.
    static inline void (*betweenCommitsForTesting)() = nullptr;

   private:
    void rollBack();

    RegistryDatabase& machine_;
    RegistryDatabase& user_;
    std::unique_lock<std::recursive_mutex> machineLock_, userLock_;
    FileSizeSignalBlock noSignal_;
    sqlite3_session* session_ = nullptr;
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
    kDepth,
    kInsertPending,
    kInsertCommitted,
    kDeletePending,
    kDeleteCommitted,
    kBeginRead,
    kLegacyChildren,
    kLegacyValues,
    kUpdateValue,
    kKeyParent,
    kStatementCount
  };
  class WriteScope;

  RegistryDatabase() = default;
  OpenError open(const std::string& file, bool writable, bool immutable);
  OpenError recognise(bool& fresh, bool& legacy);
  OpenError upgrade(bool& firstFormatRows);
  bool showFirstFormat();
  // Brings the store to the current form before this connection's first
  // write: the upgrade from the first format, vals.seq, its trigger and the
  // format number. Each in one transaction of its own, committed before the
  // write begins; false if that failed (or a read transaction is open).
  bool ensureCurrentLocked();
  OpenError modernise();
  bool syncLocked();
  bool switchToWal();
  void finishPairedChanges();
  bool undoPaired(const std::string& token, const std::string& undo);
  sqlite3_stmt* statement(Statement s);
  bool run(Statement s);  // steps a statement without results and resets it
  Status findKeyLocked(KeyId base, std::string_view path, KeyId& found, std::string* storedPath,
                       bool create);
  Status findLegacyLocked(Statement list, KeyId owner, std::string_view name, KeyId& id,
                          std::string& folded, std::string& stored);
  Status keyExistsLocked(KeyId key);

  sqlite3* db_ = nullptr;
  std::string file_;
  bool writable_ = false;
  bool current_ = false;          // nothing for ensureCurrentLocked() to do
  bool ordered_ = false;          // vals has seq
  bool firstFormatView_ = false;  // the temporary views show a first-format store
  int format_ = 0;
  std::pair<std::uint64_t, std::uint64_t> syncedWal_{};  // inode and device
  sqlite3_stmt* statements_[kStatementCount] = {};
  std::recursive_mutex mutex_;
};

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_POSIX_SYSTEM_REGISTRY_SQLITE_H
