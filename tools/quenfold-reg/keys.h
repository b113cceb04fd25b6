// The keys an operation names, the stores that hold them, and walks through
// their trees.
#ifndef QUENFOLD_TOOLS_QUENFOLD_REG_KEYS_H
#define QUENFOLD_TOOLS_QUENFOLD_REG_KEYS_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/system_registry_sqlite.h"
#include "platform/registry_store.h"

namespace quenfold::reg_tool {

using quenfold::platform::RegistryDatabase;
using quenfold::platform::RegistryRoot;
using Status = RegistryDatabase::Status;
using KeyId = RegistryDatabase::KeyId;

struct Key {
  RegistryRoot root;
  std::string path;      // below the hive, as typed
  std::string fullName;  // hive name and path as stored, once found
  std::shared_ptr<RegistryDatabase> db;
  KeyId id = 0;
};

// `forCreation` holds the path to Win32's limits too; other operations only
// need every level to have a name.
Key parseKey(const std::string& op, const std::string& arg, bool forCreation = false);

// Reading commands open with Access::Read: a store they may only read (a
// read-only mount or folder, another user's machine.db, a full disk) serves
// them too, and a store that does not exist holds no keys.
void openStore(Key& key, RegistryDatabase::Access access = RegistryDatabase::Access::ReadWrite);
// openStore, then the key itself, which must exist.
void findExisting(Key& key, RegistryDatabase::Access access = RegistryDatabase::Access::ReadWrite);

std::vector<RegistryDatabase::Value> valuesOf(RegistryDatabase& db, KeyId id);
std::vector<RegistryDatabase::SubKey> subKeysOf(RegistryDatabase& db, KeyId id);
const RegistryDatabase::Value* findValue(const std::vector<RegistryDatabase::Value>& values,
                                         const std::string& name);
std::size_t levelsOf(const std::string& path);

// Whether `inner` is `outer` (or, with `below`, also a key under it), as
// the store compares names.
bool within(const Key& outer, const Key& inner, bool below);

// Opens both keys' stores, the second for writing; one store when both
// keys are in one hive.
void openPair(Key& from, Key& to, bool writeTo);

// Fails when `key` is a hive itself, which holds no values of its own.
void refuseHive(const Key& key, const std::string& arg);

// Visits `top` and every key below it, each parent before its sub-keys and
// those in the store's order, as visit(id, full name, name of the last
// level, levels below `top`). A loop over a stack of sibling lists rather
// than recursion, and one name that grows and shrinks: however deep the
// tree, the walk needs neither stack nor memory beyond the keys themselves.
template <typename Visit>
void walkTree(RegistryDatabase& db, KeyId top, const std::string& topName, Visit visit) {
  struct Level {
    std::vector<RegistryDatabase::SubKey> subKeys;
    std::size_t next = 0;
    std::size_t nameSize = 0;  // of the full name of the key whose sub-keys these are
  };
  std::string name = topName;
  std::vector<Level> stack;
  auto enter = [&](KeyId id, const std::string& last) {
    visit(id, name, last, stack.size());
    stack.push_back({subKeysOf(db, id), 0, name.size()});
  };
  enter(top, topName.substr(topName.rfind('\\') + 1));
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.subKeys.size()) {
      stack.pop_back();
      continue;
    }
    RegistryDatabase::SubKey sub = std::move(level.subKeys[level.next++]);
    name.resize(level.nameSize);
    name += '\\';
    name += sub.name;
    enter(sub.id, sub.name);
  }
}

}  // namespace quenfold::reg_tool

#endif  // QUENFOLD_TOOLS_QUENFOLD_REG_KEYS_H
