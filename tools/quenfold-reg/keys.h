// The keys an operation names, the stores that hold them, and walks through
// their trees.
#ifndef QUENFOLD_TOOLS_QUENFOLD_REG_KEYS_H
#define QUENFOLD_TOOLS_QUENFOLD_REG_KEYS_H

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry_hive.h"
#include "platform/registry_store.h"

namespace quenfold::reg_tool {

using quenfold::platform::RegistryHive;
using quenfold::platform::RegistryRoot;
using Status = RegistryHive::Status;
using KeyId = RegistryHive::KeyId;

struct Key {
  RegistryRoot root;
  std::string path;      // below the hive, as typed
  std::string fullName;  // hive name and path as stored, once found
  RegistryHive hive;
  KeyId id = 0;
};

// `forCreation` holds the path to Win32's limits too; other operations only
// need every level to have a name.
Key parseKey(const std::string& op, const std::string& arg, bool forCreation = false);

// Reading commands open with Access::Read: a store they may only read (a
// read-only mount or folder, another user's machine.db, a full disk) serves
// them too, and a store that does not exist holds no keys.
void openStore(Key& key, RegistryHive::Access access = RegistryHive::Access::ReadWrite);
// openStore, then the key itself, which must exist.
void findExisting(Key& key, RegistryHive::Access access = RegistryHive::Access::ReadWrite);
// The key in its store, opened already; it must exist.
void findOpened(Key& key);

std::vector<RegistryHive::Value> valuesOf(const RegistryHive& db, KeyId id);
std::vector<RegistryHive::SubKey> subKeysOf(const RegistryHive& db, KeyId id);
// The value `name` of the key `id`, found as every command finds it (the
// store's lookup: its own spelling first, then a first-format name it
// stands for), into `found` with its stored name; false if there is none.
bool lookUpValue(const RegistryHive& db, KeyId id, const std::string& name,
                 RegistryHive::Value& found);
std::size_t levelsOf(const std::string& path);

// Whether the path of `inner` leads, in its store as it is, to the key of
// `outer` (found already), or with `below` also through it. Keys are told
// apart as the store finds them: two names that differ only in case reach
// two keys where a store of the first format kept them apart.
bool reaches(const Key& outer, const Key& inner, bool below);

// Opens both keys' stores, the second for writing; one store when both
// keys are in one hive. Neither key is looked up.
void openStores(Key& from, Key& to, bool writeTo);

// Tells, on standard error and once per pair, of two names of the source
// that became one key or one value of the destination: names of a store of
// the first format that differ in the case of letters beyond ASCII, which
// that format kept apart and Unicode takes for one (HKCU\Ärger and
// HKCU\ärger). `what` names the operation ("the copy").
class MergedNames {
 public:
  explicit MergedNames(std::string what) : what_(std::move(what)) {}
  // The source key `source` (full name) was written to the key `destination`
  // of the destination store, named `destinationName`. Reported under the
  // name of the first source that reached it.
  void key(KeyId destination, const std::string& source, const std::string& destinationName);
  // The value `name` of the source key `source` was written to the key
  // `destination` (named `destinationName`).
  void value(KeyId destination, const std::string& source, const std::string& name,
             const std::string& destinationName);

 private:
  void report(const std::string& first, const std::string& second, const std::string& into);
  std::string what_;
  std::map<KeyId, std::pair<std::string, std::string>> keys_;  // source, destination
  // By the key and the folded name: the source key and the name.
  std::map<std::pair<KeyId, std::string>, std::pair<std::string, std::string>> values_;
  std::set<std::pair<std::string, std::string>> told_;
};

// Fails when `key` is a hive itself, which holds no values of its own.
void refuseHive(const Key& key, const std::string& arg);

// Visits `top` and every key below it, each parent before its sub-keys and
// those in the store's order, as visit(id, full name, name of the last
// level, levels below `top`). A loop over a stack of sibling lists rather
// than recursion, and one name that grows and shrinks: however deep the
// tree, the walk needs neither stack nor memory beyond the keys themselves.
template <typename Visit>
void walkTree(const RegistryHive& db, KeyId top, const std::string& topName, Visit visit) {
  struct Level {
    std::vector<RegistryHive::SubKey> subKeys;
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
    RegistryHive::SubKey sub = std::move(level.subKeys[level.next++]);
    name.resize(level.nameSize);
    name += '\\';
    name += sub.name;
    enter(sub.id, sub.name);
  }
}

}  // namespace quenfold::reg_tool

#endif  // QUENFOLD_TOOLS_QUENFOLD_REG_KEYS_H
