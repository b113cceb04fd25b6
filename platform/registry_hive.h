// One hive of the POSIX registry store as the programs beside the library
// see it: quenfold-reg, its fuzz target and the tests that fill or read a
// store. Keys by id, values with the names they are stored under, sub-keys,
// transactions and snapshots, and the names an older store kept apart that
// Unicode takes for one. Names and the text of string values are UTF-8
// here, as the store holds them (the library's ANSI code page is converted
// at its own boundary, platform/registry_store.h); other data are bytes.
// The store itself (platform/posix/) says how it keeps them; nothing of it
// shows here. POSIX only: on Win32 the system has its registry and "reg".
//
// A RegistryHive is a handle: copies share one connection to the hive's
// database, which the process keeps open while any handle holds it, and
// compare equal. Its const members change the store, not the handle.
#ifndef QUENFOLD_PLATFORM_REGISTRY_HIVE_H
#define QUENFOLD_PLATFORM_REGISTRY_HIVE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/registry_store.h"

namespace quenfold::platform {

class RegistryDatabase;

// The data of a text value (isRegistryText) from one narrow encoding to the
// other, converted piece by piece between NULs, which stay where they are
// (they end the text, or part the strings of a multi-string).
std::string convertRegistryText(Narrow from, Narrow to, std::string_view data);

class RegistryHive {
 public:
  using KeyId = std::int64_t;
  // The hive's own key, the base of every path.
  static constexpr KeyId kHiveKey = 1;

  // The system registry's limits, in UTF-16 units and levels below the hive.
  static constexpr std::size_t kMaxKeyNameLength = 255;
  static constexpr std::size_t kMaxValueNameLength = 16383;
  static constexpr std::size_t kMaxDepth = 512;

  enum class Status {
    Ok,
    NotFound,    // no such key or value
    KeyGone,     // the key the operation starts from was deleted
    HasSubKeys,  // a key to delete has sub-keys
    BadPath,     // a path that names no key (leading backslash, the hive itself)
    Refused,     // the value's type or size was not accepted
    TooLong,     // a key name, a value name or the depth beyond the limits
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

  enum class Access {
    ReadWrite,  // creates missing folders and the file; fails unless writable
    Read,       // creates nothing; writable where it can be, else read-only
  };

  // Why a store could not be opened.
  enum class OpenError {
    None,
    NoHome,      // no home folder to put the per-user store in
    Missing,     // (Read) the file does not exist
    NotAFolder,  // a level of the file's path is not a folder
    NotAFile,    // the file's path names a folder or another non-file
    Permission,  // the file or its folder may not be written (or read)
    DiskFull,    // no space left for the file or its journal
    Corrupt,     // not a SQLite database, or a damaged one
    Foreign,     // a SQLite database of something else
    Newer,       // a store of a newer format
    Conflict,    // an older store whose names clash once compared as Unicode
    Failed,      // anything else
  };

  // Names of one key that are one name in Unicode but were two in the
  // store's first format, which compared ASCII letters alone without regard
  // to case (`Ärger` and `ärger`): each stays reachable under its own
  // spelling until the user deletes or renames one.
  struct NameClash {
    std::string keyPath;  // stored names below the hive, "" for the hive
    bool values = false;  // the names are of values of the key, else of sub-keys
    std::vector<std::string> names;
  };

  // A short English phrase for `error`, to follow "cannot open FILE: ".
  static const char* describe(OpenError error);

  // The file that holds `root`'s keys, from QUENFOLD_REGISTRY_DIR or the
  // default places. Empty if there is none (no home folder).
  static std::string fileOf(RegistryRoot root);

  // The hive `root`, its database opened (for ReadWrite with the file and
  // its folders created) unless a handle holds it already. A handle of no
  // hive if it cannot be opened with `access`, and `why` then says why. A
  // ReadWrite opening finishes an interrupted two-hive change first.
  static RegistryHive open(RegistryRoot root, Access access = Access::ReadWrite,
                           OpenError* why = nullptr);

  // `name` as lookups compare it: two names are one exactly when their
  // folded forms are equal (each character case folded, for all of Unicode).
  static std::string folded(std::string_view name);

  // Names that this process gave while a store had the first format, which
  // compared names as bytes, were UTF-8 (quenfold-reg's) rather than the
  // ANSI code page's (the library's, the default): a lookup that meets a
  // name of that format tries those bytes first, so that each program
  // finds the name it found before the upgrade. For the whole process, so
  // call it before the first lookup.
  static void takeFirstFormatNamesAsUtf8();

  // A handle of no hive.
  RegistryHive();
  ~RegistryHive();
  RegistryHive(const RegistryHive&);
  RegistryHive& operator=(const RegistryHive&);

  explicit operator bool() const { return db_ != nullptr; }
  bool operator==(const RegistryHive& other) const { return db_ == other.db_; }
  bool operator!=(const RegistryHive& other) const { return db_ != other.db_; }

  // Keys. `path` is backslash-separated below `base`; empty levels after the
  // first are skipped, as the system registry does; "" is `base` itself.
  // `storedPath`, if given, receives the stored names of the levels found.
  Status findKey(KeyId base, std::string_view path, KeyId& found,
                 std::string* storedPath = nullptr) const;
  // Finds `path` below `base` as findKey does, creating the levels missing.
  Status createKey(KeyId base, std::string_view path, KeyId& created) const;
  // Deletes `key` with everything below it. Not the hive.
  Status deleteTree(KeyId key) const;
  // Sub-keys in the order of their folded names.
  Status listSubKeys(KeyId key, std::vector<SubKey>& out) const;

  // The value `name` of `key` into `found`, with the name it is stored
  // under: the lookup of a value by name that every reader uses (for a
  // store of the first format, the name as it is stored now first, then
  // the first-format name it stands for). NotFound if there is none.
  Status readValue(KeyId key, std::string_view name, Value& found) const;
  // Stores the value `name`, replacing one that lookups take for it.
  Status writeValue(KeyId key, std::string_view name, std::uint32_t type, const void* data,
                    std::size_t size) const;
  Status deleteValue(KeyId key, std::string_view name) const;
  Status deleteAllValues(KeyId key) const;
  // Values in the order of their creation, as the system registry lists
  // them; writing a value again keeps its place. Values that a version
  // before this order wrote come first, by folded name.
  Status listValues(KeyId key, std::vector<Value>& out) const;

  // Every NameClash of the hive.
  Status nameClashes(std::vector<NameClash>& out) const;

  // One write transaction that every operation of this thread on the hive
  // joins until commit() or destruction (which rolls back); commit()
  // returns once the change is synced to the disk, and false if it was not
  // committed or, rarely, committed but not synced. Other threads wait. On
  // a hive that may only be read, one read snapshot.
  class Transaction {
   public:
    explicit Transaction(const RegistryHive& hive);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool ok() const;
    bool commit();

   private:
    struct Open;
    std::unique_ptr<Open> open_;
  };

  // One read transaction: every read of this thread until destruction sees
  // the hive as it was at its first read, whatever other processes commit
  // meanwhile. Changes nothing and takes no write lock; writing inside it
  // fails. Other threads wait.
  class Snapshot {
   public:
    explicit Snapshot(const RegistryHive& hive);
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    bool ok() const;

   private:
    struct Open;
    std::unique_ptr<Open> open_;
  };

  // One write transaction over both hives that commits all of its changes
  // or none, also across a crash. `machine` is the LocalMachine hive, `user`
  // the CurrentUser one; every operation of this thread on either joins it
  // until commit() or destruction (which rolls both back). Other threads
  // wait.
  class PairedTransaction {
   public:
    PairedTransaction(const RegistryHive& machine, const RegistryHive& user);
    ~PairedTransaction();
    PairedTransaction(const PairedTransaction&) = delete;
    PairedTransaction& operator=(const PairedTransaction&) = delete;
    bool ok() const;
    // False when nothing was committed: neither hive holds the change then
    // (or, should the process die at once, after the next opening).
    bool commit();

   private:
    struct Open;
    std::unique_ptr<Open> open_;
  };

 private:
  explicit RegistryHive(std::shared_ptr<RegistryDatabase> db);

  std::shared_ptr<RegistryDatabase> db_;
};

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_REGISTRY_HIVE_H
