// The keys an operation names: parsing their names, opening their hive's
// store, finding them, and what commands read of them.
#include "tools/quenfold-reg/keys.h"

#include <algorithm>
#include <iostream>

#include "tools/quenfold-reg/arguments.h"
#include "tools/quenfold-reg/reg_file.h"

namespace quenfold::reg_tool {

// `forCreation` holds the path to Win32's limits too; other operations only
// need every level to have a name.
Key parseKey(const std::string& op, const std::string& arg, bool forCreation) {
  Key key{};
  if (arg.rfind("\\\\", 0) == 0) fail("ERROR: Remote registries are not supported: " + arg);
  if (!reg::parseKeyName(arg, key.root, key.path))
    fail("ERROR: Invalid key name \"" + arg +
         "\": keys begin with HKCU, HKEY_CURRENT_USER, HKLM or HKEY_LOCAL_MACHINE.\n"
         "Type \"quenfold-reg " +
         op + " /?\" for usage.");
  // One trailing backslash is taken, as reg.exe takes it; two are not.
  if (arg.size() >= 2 && arg.compare(arg.size() - 2, 2, "\\\\") == 0)
    fail("ERROR: Invalid key name \"" + reg::printableName(arg) +
         "\": it ends with two backslashes.");
  std::string problem = reg::keyPathProblem(key.path, forCreation);
  if (!problem.empty())
    fail("ERROR: Invalid key name \"" + reg::printableName(arg) + "\": " + problem + ".");
  return key;
}

// Names that an older store kept apart and that are one name now that
// names compare in Unicode: each is still reached under its own spelling,
// and the user decides which to keep. Told once per hive.
void reportNameClashes(RegistryRoot root, RegistryDatabase& db) {
  static bool told[2] = {false, false};
  bool& done = told[root == RegistryRoot::CurrentUser ? 0 : 1];
  if (done) return;
  done = true;
  std::vector<RegistryDatabase::NameClash> clashes;
  if (db.nameClashes(clashes) != Status::Ok) return;
  const std::string hive = reg::rootName(root);
  for (const auto& c : clashes) {
    const std::string key = hive + (c.keyPath.empty() ? "" : "\\" + c.keyPath);
    std::string names;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      if (i) names += i + 1 == c.names.size() ? " and " : ", ";
      names += c.values ? "\"" + reg::printableName(c.names[i]) + "\""
                        : key + "\\" + reg::printableName(c.names[i]);
    }
    std::cerr << "WARNING: " << (c.values ? "the values " + names + " of " + key : names)
              << " differ only in case, which an older store allowed; each is reached under its"
                 " own spelling until all but one are deleted.\n";
  }
}

// Reading commands open with Access::Read: a store they may only read (a
// read-only mount or folder, another user's machine.db, a full disk) serves
// them too, and a store that does not exist holds no keys.
void openStore(Key& key, RegistryDatabase::Access access) {
  RegistryDatabase::OpenError why{};
  key.db = RegistryDatabase::forRoot(key.root, access, &why);
  if (key.db) return reportNameClashes(key.root, *key.db);
  if (why == RegistryDatabase::OpenError::Missing && access == RegistryDatabase::Access::Read)
    fail(kNotFound);
  std::string file = RegistryDatabase::fileOf(key.root);
  fail("ERROR: Cannot open the registry store " +
       (file.empty() ? std::string("of ") + reg::rootName(key.root) : file) +
       (access == RegistryDatabase::Access::Read ? "" : " for reading and writing") + ": " +
       RegistryDatabase::describe(why) + ".");
}

void findExisting(Key& key, RegistryDatabase::Access access) {
  openStore(key, access);
  std::string stored;
  Status st = key.db->findKey(RegistryDatabase::kHiveKey, key.path, key.id, &stored);
  if (st == Status::NotFound || st == Status::BadPath || st == Status::KeyGone) fail(kNotFound);
  if (st != Status::Ok) fail("ERROR: The registry store could not be read.");
  key.fullName = std::string(reg::rootName(key.root)) + (stored.empty() ? "" : "\\" + stored);
}

std::vector<RegistryDatabase::Value> valuesOf(RegistryDatabase& db, KeyId id) {
  std::vector<RegistryDatabase::Value> values;
  if (db.listValues(id, values) != Status::Ok) fail("ERROR: The registry store could not be read.");
  return values;
}

std::vector<RegistryDatabase::SubKey> subKeysOf(RegistryDatabase& db, KeyId id) {
  std::vector<RegistryDatabase::SubKey> subKeys;
  if (db.listSubKeys(id, subKeys) != Status::Ok)
    fail("ERROR: The registry store could not be read.");
  return subKeys;
}

const RegistryDatabase::Value* findValue(const std::vector<RegistryDatabase::Value>& values,
                                         const std::string& name) {
  for (const auto& v : values)
    if (RegistryDatabase::sameName(v.name, name)) return &v;
  return nullptr;
}

std::size_t levelsOf(const std::string& path) {
  return path.empty() ? 0
                      : 1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\'));
}

// The levels of a path below its hive.
std::vector<std::string> levels(const std::string& path) {
  std::vector<std::string> out;
  for (std::size_t start = 0; !path.empty() && start <= path.size();) {
    std::size_t end = std::min(path.find('\\', start), path.size());
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Whether `inner` is `outer` (or, with `below`, also a key under it), as
// the store compares names.
bool within(const Key& outer, const Key& inner, bool below) {
  if (outer.root != inner.root) return false;
  const auto a = levels(outer.path), b = levels(inner.path);
  if (b.size() < a.size() || (!below && b.size() != a.size())) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!RegistryDatabase::sameName(a[i], b[i])) return false;
  return true;
}

// Opens both keys' stores, the second for writing; one store when both
// keys are in one hive.
void openPair(Key& from, Key& to, bool writeTo) {
  const auto access =
      writeTo ? RegistryDatabase::Access::ReadWrite : RegistryDatabase::Access::Read;
  openStore(to, access);
  if (from.root == to.root) {
    from.db = to.db;
    findExisting(from, access);
  } else {
    findExisting(from, RegistryDatabase::Access::Read);
  }
}

void refuseHive(const Key& key, const std::string& arg) {
  if (key.path.empty())
    fail("ERROR: Invalid key name \"" + arg + "\": values cannot be set on a hive itself.");
}

}  // namespace quenfold::reg_tool
