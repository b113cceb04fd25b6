// The registry as the Registry class needs it: open keys by handle, typed
// values as bytes. Win32 passes each call to the system registry's ANSI
// calls; POSIX keeps a SQLite database per hive. On both, names and the text
// of string values (types 1, 2 and 7) are in the ANSI code page here and
// held as Unicode in the registry, converted as the ANSI calls convert;
// other types keep their bytes. Names compare without regard to case, for
// all of Unicode. A key name longer than 255 characters, a value name longer
// than 16,383 or a key more than 512 levels below its hive is refused.
#ifndef QUENFOLD_PLATFORM_REGISTRY_STORE_H
#define QUENFOLD_PLATFORM_REGISTRY_STORE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quenfold::platform {

// An open key; null is no key. Every non-null handle is closed once.
using RegistryKey = void*;

enum class RegistryRoot { CurrentUser, LocalMachine };

// Type codes of values, as the system registry numbers them.
inline constexpr std::uint32_t kRegistryString = 1;
inline constexpr std::uint32_t kRegistryExpandString = 2;
inline constexpr std::uint32_t kRegistryBinary = 3;
inline constexpr std::uint32_t kRegistryNumber32 = 4;
inline constexpr std::uint32_t kRegistryMultiString = 7;
inline constexpr std::uint32_t kRegistryNumber64 = 11;

// Whether values of `type` hold text, which is converted where other data
// keep their bytes.
inline constexpr bool isRegistryText(std::uint32_t type) {
  return type == kRegistryString || type == kRegistryExpandString || type == kRegistryMultiString;
}

// Opens `path` below the hive with full access, creating missing keys.
// Null on any failure.
RegistryKey openRegistryKey(RegistryRoot root, const char* path);

// Opens `path` below the open key `parent`, as above.
RegistryKey openRegistrySubKey(RegistryKey parent, const char* path);

// A second handle to the key of `key`; null if the key is gone.
RegistryKey duplicateRegistryKey(RegistryKey key);

void closeRegistryKey(RegistryKey key);

enum class RegistryRead { Found, Missing, Refused };

// Decides from a value's type and size whether its data is wanted.
using RegistryValueFilter = bool (*)(std::uint32_t type, std::size_t size);

// Reads the value `name`. Missing when it does not exist (or cannot be
// read); Refused when `accept` declines its type and size, without fetching
// the data; otherwise Found, with `type` and the raw bytes in `data`, all
// taken from one state of the value.
RegistryRead readRegistryValue(RegistryKey key, const char* name, RegistryValueFilter accept,
                               std::uint32_t& type, std::string& data);

// Stores the value `name`, replacing any value of that name. False when the
// store refuses.
bool writeRegistryValue(RegistryKey key, const char* name, std::uint32_t type, const void* data,
                        std::size_t size);

// False when the value does not exist or cannot be deleted.
bool deleteRegistryValue(RegistryKey key, const char* name);

// Makes every change written so far to the registry durable, synced to the
// disk (Win32: RegFlushKey on `key`; POSIX: the store of `key`'s hive). False
// on failure.
bool flushRegistryKey(RegistryKey key);

// Deletes the sub-key `path` (its last level) of `key`, unless it has
// sub-keys of its own. False on failure.
bool deleteRegistrySubKey(RegistryKey key, const char* path);

// The names of the sub-keys of `key` (ANSI) into `names`, replacing what it
// held. POSIX: in the order of their case-folded names; Win32: as
// RegEnumKeyExA gives them (sorted as well). False on failure.
bool listRegistrySubKeys(RegistryKey key, std::vector<std::string>& names);

// The names of the values of `key` (ANSI), the default value's "" among
// them where it is set, into `names`. POSIX: in the order the values were
// created, a rewritten value keeping its place (values that a store made
// before it kept this order already held come first, in the order of their
// case-folded names); Win32: as RegEnumValueA gives them. False on failure.
bool listRegistryValues(RegistryKey key, std::vector<std::string>& names);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_REGISTRY_STORE_H
