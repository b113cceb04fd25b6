// Registry keys: one open key per object, below the per-user or the
// machine-wide hive or below another open key.
#ifndef QUENFOLD_REGISTRY_H
#define QUENFOLD_REGISTRY_H

#include <quenfold/export.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

// A small wrapper over one open registry key. It opens (creating if needed) a
// key, reads and writes string and 32-bit number values, deletes values and
// sub-keys, and closes the key when destroyed. Beyond that: reading with a
// fallback, 64-bit numbers and listing a key's sub-keys and values.
//
// An object is either opened or unopened for its whole life; only copy
// assignment changes that. A failure to open throws nothing: it shows later
// as NotOpenedYet from every operation.
//
// Names are strings of char in the ANSI code page, compared without regard
// to case (for all of Unicode) and stored as first written. Paths may hold
// several levels separated by backslashes; a name ends at its first NUL
// character, and the empty value name is the key's default value. The
// registry holds names and the text of string values as Unicode, converted
// from and to the ANSI code page as the Win32 ANSI calls convert (a
// character the code page lacks reads as its best fit or '?'). Win32's
// limits hold: a key name of more than 255 characters, a value name of more
// than 16,383 or a key more than 512 levels below its hive is refused as
// any refusal of the registry is (the key stays unopened, ValueSetError,
// ValueQueryError and so on).
//
// Where the registry lives: on Win32 it is the system registry. On POSIX it
// is a SQLite database per hive, user.db and machine.db in the folder
// QUENFOLD_REGISTRY_DIR, or where that is unset
// ${XDG_CONFIG_HOME:-$HOME/.config}/quenfold/registry/user.db and
// /var/lib/quenfold/registry/machine.db. Missing folders are created (0700
// for the per-user store, 0755 for the machine-wide one), user.db with mode
// 0600. Several processes may share a store. Each change is whole or absent
// after any crash. Durability is as the system registry's: a change whose
// call returned survives the end of the process in any way (a kill, a crash
// of the program), but one of the system or a loss of power may take the
// changes made since the last flush() with it (Win32: the system's lazy
// writer syncs them within seconds; POSIX: the operating system writes them
// back within its own interval). A change
// that does not fit under the process's file size limit fails as on a full
// disk, without raising SIGXFSZ. A store that cannot be opened or created, or
// only for reading, leaves the key unopened; so does a SQLite file there that
// is not a registry store, which is left as it is. The text is stored as UTF-8, the
// case folding is ICU's. Reading never changes a store: one of an earlier
// version is upgraded by the first change written to it, and then carries a
// format number that the versions which would misread it refuse (docs/quenfold-reg.md,
// FILES, says which versions read which stores).
//
// A key deleted while other objects still refer to it (through this process
// or another) stays deleted for them: their reads, writes, deletions and
// sub-key openings fail as the system's do for a deleted key, even if a key
// of the same name is created again.
//
// Copying: every object owns a handle of its own to its key, so each handle
// is closed exactly once. The copy constructor and the copy assignment open
// a second handle to the source's key. Assignment then closes the
// target's old handle. If the second handle cannot be had (the key was
// deleted meanwhile), the target ends up unopened. Self-assignment changes
// nothing.
//
// Threads: const operations may run on several threads at once on one
// object. On POSIX all keys of a hive share one SQLite connection per
// process, which serialises their calls. A process made by fork() must not
// use the registry until it has called exec() (SQLite connections do not
// survive fork()); quenfold-reg and other programs so started are fine.
class QUENFOLD_API Registry {
 public:
  // The hive of a top-level key. Any value other than CurrentUser selects
  // the machine-wide hive.
  enum RegistryHive { CurrentUser = 0, LocalMachine = 1 };

  // The object, or the parent key it was to be opened from, is unopened.
  class QUENFOLD_API NotOpenedYet : public std::exception {
   public:
    const char* what() const noexcept override;
  };
  // The value does not exist or could not be read.
  class QUENFOLD_API ValueQueryError : public std::exception {
   public:
    const char* what() const noexcept override;
  };
  // The value exists but is not of the requested type (or size).
  class QUENFOLD_API WrongValueType : public std::exception {
   public:
    const char* what() const noexcept override;
  };
  // The value could not be stored.
  class QUENFOLD_API ValueSetError : public std::exception {
   public:
    const char* what() const noexcept override;
  };
  // The value could not be deleted (it may not exist).
  class QUENFOLD_API ValueDeleteError : public std::exception {
   public:
    const char* what() const noexcept override;
  };
  // The sub-key could not be deleted (it may not exist, or it has sub-keys).
  class QUENFOLD_API KeyDeleteError : public std::exception {
   public:
    const char* what() const noexcept override;
  };

  // An unopened object.
  Registry();

  // Opens the key at `path` below `hive` with full access, creating it and
  // every missing key on the way. Never throws for a failure to open.
  Registry(RegistryHive hive, const std::string& path);

  // Opens or creates `path` below `parent`'s key, as above. Throws
  // NotOpenedYet if `parent` is unopened; any other failure leaves this
  // object unopened.
  Registry(const Registry& parent, const std::string& path);

  // A second handle to `other`'s key (unopened if `other` is, or if the key
  // is gone).
  Registry(const Registry& other);

  // Gives this object its own handle to `other`'s key and `other`'s opened
  // state, closing the handle it held before.
  Registry& operator=(const Registry& other);

  // Closes the key if it is opened.
  ~Registry();

  // The machine-wide home key, HKEY_LOCAL_MACHINE\SOFTWARE\Quenfold, opened
  // on the first call and closed when the library is unloaded. Opening it
  // with full access needs the rights to do so; without them it stays
  // unopened and is not retried.
  static const Registry& getCommonHomeKey();

  // The current user's home key, HKEY_CURRENT_USER\SOFTWARE\Quenfold, as
  // above.
  static const Registry& getUserHomeKey();

  // The string value `name`: its text up to the first NUL. A multi-string
  // reads as its first string; an empty value as "". Environment references
  // are not expanded (an expandable string is the wrong type).
  // Throws NotOpenedYet, ValueQueryError (missing value) or WrongValueType.
  // A value that changes while it is read is read again, so the result is
  // always one value as it was stored at some moment.
  std::string readString(const std::string& name) const;

  // The 32-bit number value `name`. Throws NotOpenedYet, ValueQueryError
  // (missing value) or WrongValueType (another type, or a size other than 4
  // bytes, such as an 8-byte number).
  std::uint32_t readDWORD(const std::string& name) const;

  // Stores `text` and one NUL as a string value, replacing a value of any
  // type. Throws NotOpenedYet or ValueSetError.
  void writeString(const std::string& name, const std::string& text);

  // Stores `value` as a 32-bit number (4 bytes, little-endian), replacing a
  // value of any type. Throws NotOpenedYet or ValueSetError.
  void writeDWORD(const std::string& name, std::uint32_t value);

  // Deletes the value `name` of this key. Throws NotOpenedYet or
  // ValueDeleteError (also for a value that does not exist).
  void deleteValue(const std::string& name) const;

  // Deletes the sub-key `name` (a path of several levels deletes its last
  // one), with its values. A key that has sub-keys of its own is not
  // deleted. Throws NotOpenedYet or KeyDeleteError.
  void deleteKey(const std::string& name) const;

  // --- Beyond the classic interface ----------------------------------------

  // readString(name) and readDWORD(name), but `fallback` where the value
  // does not exist (or cannot be read) or this object is unopened. A value
  // of another type still throws WrongValueType: it is there, and reading
  // it as something it is not would hide the mistake.
  std::string readString(const std::string& name, const std::string& fallback) const;
  std::uint32_t readDWORD(const std::string& name, std::uint32_t fallback) const;

  // The 64-bit number value `name` (REG_QWORD: type 11, 8 bytes,
  // little-endian), as quenfold-reg and reg.exe write it. Throws
  // NotOpenedYet, ValueQueryError (missing value) or WrongValueType (another
  // type, or a size other than 8 bytes). A 32-bit number is the wrong type,
  // as RegGetValue with RRF_RT_QWORD has it.
  std::uint64_t readQWORD(const std::string& name) const;
  // As above, but `fallback` where readString(name, fallback) gives it.
  std::uint64_t readQWORD(const std::string& name, std::uint64_t fallback) const;

  // Stores `value` as a 64-bit number (8 bytes, little-endian), replacing a
  // value of any type. Throws NotOpenedYet or ValueSetError.
  void writeQWORD(const std::string& name, std::uint64_t value);

  // The names of this key's direct sub-keys, as stored (letter case kept),
  // sorted without regard to case (Win32: in the order the registry
  // enumerates them, which is sorted too). Throws NotOpenedYet, or
  // ValueQueryError where the key cannot be listed (it was deleted).
  std::vector<std::string> subKeyNames() const;

  // Makes every change written so far to the registry durable: once it
  // returns, a crash of the system or a loss of power keeps them. Not only
  // this key's changes: Win32 flushes the hive (RegFlushKey), POSIX syncs
  // the store of the key's hive, with every change of every process to it.
  // It costs a sync of the disk; a program calls it after a group of writes
  // that must last (settings the user has just confirmed), not after each.
  // Throws NotOpenedYet, or ValueSetError if the registry could not be
  // synced.
  void flush() const;

  // The names of this key's values, "" for a default value that is set.
  // POSIX (Linux): in the order the values were created (a value rewritten
  // keeps its place); Win32: in the order the registry enumerates them,
  // which the system chooses (for a key written once usually the order of
  // creation too, but not promised). A program that needs one order on both
  // sorts the names. Throws as subKeyNames().
  std::vector<std::string> valueNames() const;

 private:
  void* key_;  // the platform's key handle; owned while isOpened_
  bool isOpened_;
};

#endif  // QUENFOLD_REGISTRY_H
