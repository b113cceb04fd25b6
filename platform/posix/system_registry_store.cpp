// The registry store on POSIX: handles to keys of the SQLite databases.
#include "platform/posix/system_registry_sqlite.h"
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
                 const char* path) {
  RegistryDatabase::KeyId id = 0;
  if (!db || db->createKey(base, path, id) != Status::Ok) return nullptr;
  return new Handle{db, id};
}

}  // namespace

RegistryKey openRegistryKey(RegistryRoot root, const char* path) {
  return open(RegistryDatabase::forRoot(root), RegistryDatabase::kHiveKey, path);
}

RegistryKey openRegistrySubKey(RegistryKey parent, const char* path) {
  return open(handleOf(parent).db, handleOf(parent).id, path);
}

RegistryKey duplicateRegistryKey(RegistryKey key) { return open(handleOf(key).db, handleOf(key).id, ""); }

void closeRegistryKey(RegistryKey key) { delete static_cast<Handle*>(key); }

RegistryRead readRegistryValue(RegistryKey key, const char* name, RegistryValueFilter accept,
                               std::uint32_t& type, std::string& data) {
  Handle& h = handleOf(key);
  switch (h.db->readValue(h.id, name, accept, type, data)) {
    case Status::Ok: return RegistryRead::Found;
    case Status::Refused: return RegistryRead::Refused;
    default: return RegistryRead::Missing;
  }
}

bool writeRegistryValue(RegistryKey key, const char* name, std::uint32_t type, const void* data,
                        std::size_t size) {
  Handle& h = handleOf(key);
  return h.db->writeValue(h.id, name, type, data, size) == Status::Ok;
}

bool deleteRegistryValue(RegistryKey key, const char* name) {
  Handle& h = handleOf(key);
  return h.db->deleteValue(h.id, name) == Status::Ok;
}

bool deleteRegistrySubKey(RegistryKey key, const char* path) {
  Handle& h = handleOf(key);
  return h.db->deleteKey(h.id, path) == Status::Ok;
}

}  // namespace quenfold::platform
