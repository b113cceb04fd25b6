// The registry store on Win32: the system registry through its ANSI calls.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/registry_store.h"

namespace quenfold::platform {

namespace {

HKEY handleOf(RegistryKey key) { return static_cast<HKEY>(key); }

RegistryKey create(HKEY base, const char* path) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(base, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return nullptr;
  return key;
}

// A value that changes between the size query and the data query (grows,
// changes type, vanishes) is read again from the start; this bounds how
// often before the read counts as failed.
constexpr int kReadAttempts = 16;

}  // namespace

RegistryKey openRegistryKey(RegistryRoot root, const char* path) {
  return create(root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, path);
}

RegistryKey openRegistrySubKey(RegistryKey parent, const char* path) {
  return create(handleOf(parent), path);
}

// A second handle to the same key: the key itself, opened relative to it
// with an empty path.
RegistryKey duplicateRegistryKey(RegistryKey key) { return create(handleOf(key), ""); }

void closeRegistryKey(RegistryKey key) { RegCloseKey(handleOf(key)); }

RegistryRead readRegistryValue(RegistryKey key, const char* name, RegistryValueFilter accept,
                               std::uint32_t& type, std::string& data) {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    DWORD kind = 0, size = 0;
    if (RegQueryValueExA(handleOf(key), name, nullptr, &kind, nullptr, &size) != ERROR_SUCCESS)
      return RegistryRead::Missing;
    if (!accept(kind, size)) return RegistryRead::Refused;
    data.assign(size, '\0');
    DWORD kindAgain = 0, sizeAgain = size;
    LONG status = RegQueryValueExA(handleOf(key), name, nullptr, &kindAgain,
                                   reinterpret_cast<BYTE*>(data.data()), &sizeAgain);
    if (status == ERROR_SUCCESS && sizeAgain <= size && accept(kindAgain, sizeAgain)) {
      data.resize(sizeAgain);
      type = kindAgain;
      return RegistryRead::Found;
    }
  }
  return RegistryRead::Missing;
}

bool writeRegistryValue(RegistryKey key, const char* name, std::uint32_t type, const void* data,
                        std::size_t size) {
  if (size > MAXDWORD) return false;
  return RegSetValueExA(handleOf(key), name, 0, type, static_cast<const BYTE*>(data),
                        static_cast<DWORD>(size)) == ERROR_SUCCESS;
}

bool deleteRegistryValue(RegistryKey key, const char* name) {
  return RegDeleteValueA(handleOf(key), name) == ERROR_SUCCESS;
}

bool flushRegistryKey(RegistryKey key) { return RegFlushKey(handleOf(key)) == ERROR_SUCCESS; }

bool deleteRegistrySubKey(RegistryKey key, const char* path) {
  return RegDeleteKeyA(handleOf(key), path) == ERROR_SUCCESS;
}

namespace {

// Enumerates the names `enumerate` gives for index 0, 1, ... until
// ERROR_NO_MORE_ITEMS. A name longer than the buffer (the key changed since
// its lengths were queried) starts the listing again with a larger buffer.
template <class Enumerate>
bool listNames(DWORD longest, Enumerate enumerate, std::vector<std::string>& names) {
  std::vector<std::string> found;
  std::string buffer(longest + 1, '\0');
  for (DWORD index = 0;;) {
    DWORD length = static_cast<DWORD>(buffer.size());
    const LONG status = enumerate(index, buffer.data(), &length);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) {
      if (buffer.size() > 65536) return false;
      buffer.assign(buffer.size() * 2, '\0');
      found.clear();
      index = 0;
      continue;
    }
    if (status != ERROR_SUCCESS) return false;
    found.emplace_back(buffer.data(), length);
    ++index;
  }
  names = std::move(found);
  return true;
}

}  // namespace

bool listRegistrySubKeys(RegistryKey key, std::vector<std::string>& names) {
  DWORD longest = 0;
  if (RegQueryInfoKeyA(handleOf(key), nullptr, nullptr, nullptr, nullptr, &longest, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  return listNames(
      longest,
      [&](DWORD index, char* name, DWORD* length) {
        return RegEnumKeyExA(handleOf(key), index, name, length, nullptr, nullptr, nullptr,
                             nullptr);
      },
      names);
}

bool listRegistryValues(RegistryKey key, std::vector<std::string>& names) {
  DWORD longest = 0;
  if (RegQueryInfoKeyA(handleOf(key), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &longest, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  return listNames(
      longest,
      [&](DWORD index, char* name, DWORD* length) {
        return RegEnumValueA(handleOf(key), index, name, length, nullptr, nullptr, nullptr,
                             nullptr);
      },
      names);
}

}  // namespace quenfold::platform
