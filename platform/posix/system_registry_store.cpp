// The registry store on POSIX: handles to keys of the SQLite databases.
//
// The store holds names and the text of string values as UTF-8; this is
// the boundary where they meet the library's ANSI code page, as the ANSI
// calls of the system registry convert to and from its Unicode.
#include "platform/posix/system_registry_sqlite.h"
#include "platform/posix/system_text.h"
#include "platform/registry_store.h"

namespace quenfold::platform {

namespace {

using Status = RegistryDatabase::Status;

// A handle names a key by its row id; the id of a deleted key is never
// reused, so a handle to it fails from then on, as the system's does.
struct Handle {
  std::shared_ptr<RegistryDatabase> db;
  RegistryDatabase::KeyId id;
};

Handle& handleOf(RegistryKey key) { return *static_cast<Handle*>(key); }

RegistryKey open(const std::shared_ptr<RegistryDatabase>& db, RegistryDatabase::KeyId base,
                 const std::string& path) {
  RegistryDatabase::KeyId id = 0;
  if (!db || db->createKey(base, path, id) != Status::Ok) return nullptr;
  return new Handle{db, id};
}

}  // namespace

RegistryKey openRegistryKey(RegistryRoot root, const char* path) {
  return open(RegistryDatabase::forRoot(root), RegistryDatabase::kHiveKey, ansiToSystem(path));
}

RegistryKey openRegistrySubKey(RegistryKey parent, const char* path) {
  return open(handleOf(parent).db, handleOf(parent).id, ansiToSystem(path));
}

RegistryKey duplicateRegistryKey(RegistryKey key) {
  return open(handleOf(key).db, handleOf(key).id, "");
}

void closeRegistryKey(RegistryKey key) { delete static_cast<Handle*>(key); }

RegistryRead readRegistryValue(RegistryKey key, const char* name, RegistryValueFilter accept,
                               std::uint32_t& type, std::string& data) {
  Handle& h = handleOf(key);
  // The filter sees the size as stored; the callers' filters look at the
  // size of numbers only, which are not converted.
  bool ansiData = false;
  switch (h.db->readValue(h.id, ansiToSystem(name), accept, type, data, &ansiData)) {
    case Status::Ok:
      break;
    case Status::Refused:
      return RegistryRead::Refused;
    default:
      return RegistryRead::Missing;
  }
  // Text of the first format is in the ANSI page of its writer: as it was.
  if (isRegistryText(type) && !ansiData)
    data = convertRegistryText(Narrow::utf8, Narrow::ansi, data);
  return RegistryRead::Found;
}

bool writeRegistryValue(RegistryKey key, const char* name, std::uint32_t type, const void* data,
                        std::size_t size) {
  Handle& h = handleOf(key);
  if (isRegistryText(type)) {
    const std::string text =
        convertRegistryText(Narrow::ansi, Narrow::utf8, {static_cast<const char*>(data), size});
    return h.db->writeValue(h.id, ansiToSystem(name), type, text.data(), text.size()) == Status::Ok;
  }
  return h.db->writeValue(h.id, ansiToSystem(name), type, data, size) == Status::Ok;
}

bool deleteRegistryValue(RegistryKey key, const char* name) {
  Handle& h = handleOf(key);
  return h.db->deleteValue(h.id, ansiToSystem(name)) == Status::Ok;
}

bool flushRegistryKey(RegistryKey key) { return handleOf(key).db->flush() == Status::Ok; }

bool deleteRegistrySubKey(RegistryKey key, const char* path) {
  Handle& h = handleOf(key);
  return h.db->deleteKey(h.id, ansiToSystem(path)) == Status::Ok;
}

bool listRegistrySubKeys(RegistryKey key, std::vector<std::string>& names) {
  Handle& h = handleOf(key);
  std::vector<RegistryDatabase::SubKey> found;
  if (h.db->listSubKeys(h.id, found) != Status::Ok) return false;
  names.clear();
  for (const auto& sub : found) names.push_back(systemToAnsi(sub.name));
  return true;
}

bool listRegistryValues(RegistryKey key, std::vector<std::string>& names) {
  Handle& h = handleOf(key);
  std::vector<RegistryDatabase::Value> found;
  if (h.db->listValues(h.id, found) != Status::Ok) return false;
  names.clear();
  for (const auto& value : found) names.push_back(systemToAnsi(value.name));
  return true;
}

}  // namespace quenfold::platform
