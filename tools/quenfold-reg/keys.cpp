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
void reportNameClashes(RegistryRoot root, const RegistryHive& db) {
  static bool told[2] = {false, false};
  bool& done = told[root == RegistryRoot::CurrentUser ? 0 : 1];
  if (done) return;
  done = true;
  std::vector<RegistryHive::NameClash> clashes;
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
void openStore(Key& key, RegistryHive::Access access) {
  RegistryHive::OpenError why{};
  key.hive = RegistryHive::open(key.root, access, &why);
  if (key.hive) return reportNameClashes(key.root, key.hive);
  if (why == RegistryHive::OpenError::Missing && access == RegistryHive::Access::Read)
    fail(kNotFound);
  std::string file = RegistryHive::fileOf(key.root);
  fail("ERROR: Cannot open the registry store " +
       (file.empty() ? std::string("of ") + reg::rootName(key.root) : file) +
       (access == RegistryHive::Access::Read ? "" : " for reading and writing") + ": " +
       RegistryHive::describe(why) + ".");
}

void findExisting(Key& key, RegistryHive::Access access) {
  openStore(key, access);
  findOpened(key);
}

void findOpened(Key& key) {
  std::string stored;
  Status st = key.hive.findKey(RegistryHive::kHiveKey, key.path, key.id, &stored);
  if (st == Status::NotFound || st == Status::BadPath || st == Status::KeyGone) fail(kNotFound);
  if (st != Status::Ok) fail("ERROR: The registry store could not be read.");
  key.fullName = std::string(reg::rootName(key.root)) + (stored.empty() ? "" : "\\" + stored);
}

std::vector<RegistryHive::Value> valuesOf(const RegistryHive& db, KeyId id) {
  std::vector<RegistryHive::Value> values;
  if (db.listValues(id, values) != Status::Ok) fail("ERROR: The registry store could not be read.");
  return values;
}

std::vector<RegistryHive::SubKey> subKeysOf(const RegistryHive& db, KeyId id) {
  std::vector<RegistryHive::SubKey> subKeys;
  if (db.listSubKeys(id, subKeys) != Status::Ok)
    fail("ERROR: The registry store could not be read.");
  return subKeys;
}

bool lookUpValue(const RegistryHive& db, KeyId id, const std::string& name,
                 RegistryHive::Value& found) {
  const Status st = db.readValue(id, name, found);
  if (st == Status::NotFound) return false;
  if (st != Status::Ok) fail("ERROR: The registry store could not be read.");
  return true;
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

bool reaches(const Key& outer, const Key& inner, bool below) {
  if (outer.hive != inner.hive) return false;
  KeyId at = RegistryHive::kHiveKey;
  const auto parts = levels(inner.path);
  if (at == outer.id) return below || parts.empty();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Status st = inner.hive.findKey(at, parts[i], at);
    if (st == Status::NotFound) return false;
    if (st != Status::Ok) fail("ERROR: The registry store could not be read.");
    if (at == outer.id) return below || i + 1 == parts.size();
  }
  return false;
}

void openStores(Key& from, Key& to, bool writeTo) {
  openStore(to, writeTo ? RegistryHive::Access::ReadWrite : RegistryHive::Access::Read);
  if (from.root == to.root)
    from.hive = to.hive;
  else
    openStore(from, RegistryHive::Access::Read);
}

namespace {

// As the first format compared names: ASCII letters alone without case.
std::string asciiLower(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

}  // namespace

void MergedNames::key(KeyId destination, const std::string& source,
                      const std::string& destinationName) {
  auto [at, added] = keys_.emplace(destination, std::pair{source, destinationName});
  const auto& [firstSource, firstDestination] = at->second;
  if (!added && asciiLower(firstSource) != asciiLower(source))
    report(reg::printableName(firstSource), reg::printableName(source), firstDestination);
}

void MergedNames::value(KeyId destination, const std::string& source, const std::string& name,
                        const std::string& destinationName) {
  auto [at, added] =
      values_.emplace(std::pair{destination, RegistryHive::folded(name)}, std::pair{source, name});
  const std::string into = keys_.count(destination) ? keys_[destination].second : destinationName;
  const auto& [firstSource, firstName] = at->second;
  if (!added && asciiLower(firstName) != asciiLower(name))
    report("\"" + reg::printableName(firstName) + "\" of " + reg::printableName(firstSource),
           "\"" + reg::printableName(name) + "\" of " + reg::printableName(source), into);
}

void MergedNames::report(const std::string& first, const std::string& second,
                         const std::string& into) {
  if (!told_.emplace(first, second).second) return;
  std::cerr << "WARNING: " << first << " and " << second
            << " differ only in case, which an older store allowed; " << what_
            << " merges them into one, " << reg::printableName(into) << ".\n";
}

void refuseHive(const Key& key, const std::string& arg) {
  if (key.path.empty())
    fail("ERROR: Invalid key name \"" + arg + "\": values cannot be set on a hive itself.");
}

}  // namespace quenfold::reg_tool
