// query: a key, its values and sub-keys, or one value, also through a tree.
#include "tools/quenfold-reg/commands.h"

#include <iostream>

#include "tools/quenfold-reg/arguments.h"
#include "tools/quenfold-reg/keys.h"
#include "tools/quenfold-reg/value_text.h"

namespace quenfold::reg_tool {

namespace {

const char* const kNotSet = "    (Default)    REG_SZ    (value not set)\n";

// Without /s: a blank line, then, if the key has values, its name, the
// values and a blank line; then the full names of its sub-keys. With /s:
// a blank line, then every key's name and values, each followed by a blank
// line; the queried key's only if it has values.
void queryKey(Key& key, bool recurse) {
  std::cout << "\n";
  if (recurse) {
    walkTree(key.hive, key.id, key.fullName,
             [&](KeyId id, const std::string& fullName, const std::string&, std::size_t) {
               // The queried key's own block only where it has values, as
               // reg.exe prints it; every sub-key's always.
               const auto values = valuesOf(key.hive, id);
               if (values.empty() && id == key.id) return;
               std::cout << fullName << "\n";
               for (const auto& v : values) printValue(v);
               std::cout << "\n";
             });
    return;
  }
  const auto values = valuesOf(key.hive, key.id);
  const auto subKeys = subKeysOf(key.hive, key.id);
  if (!values.empty()) {
    std::cout << key.fullName << "\n";
    for (const auto& v : values) printValue(v);
    std::cout << "\n";
  }
  for (const auto& s : subKeys) std::cout << key.fullName << "\\" << s.name << "\n";
}

}  // namespace

int query(int argc, char** argv) {
  Args a = parseArgs(argc, argv, {"v"}, {"ve", "s"});
  if (a.positional.size() != 1) syntax("query", "one key name expected");
  Key key = parseKey("query", a.positional[0]);
  auto name = valueName(a);
  openStore(key, RegistryHive::Access::Read);
  // One state of the store, whatever other processes commit meanwhile.
  RegistryHive::Snapshot snapshot(key.hive);
  findOpened(key);
  if (!name) {
    queryKey(key, has(a, "s"));
    return 0;
  }
  if (!has(a, "s")) {
    RegistryHive::Value v;
    const bool found = lookUpValue(key.hive, key.id, *name, v);
    // A key without a default value shows it as not set, and that is no error.
    if (!found && !name->empty()) fail(kNotFound);
    std::cout << "\n" << key.fullName << "\n";
    if (found)
      printValue(v);
    else
      std::cout << kNotSet;
    std::cout << "\n";
    return 0;
  }
  // A search through the tree, which reports the number of keys that hold
  // the value and fails if none does.
  std::size_t matches = 0;
  std::cout << "\n";
  walkTree(key.hive, key.id, key.fullName,
           [&](KeyId id, const std::string& fullName, const std::string&, std::size_t) {
             RegistryHive::Value v;
             if (lookUpValue(key.hive, id, *name, v)) {
               std::cout << fullName << "\n";
               printValue(v);
               std::cout << "\n";
               ++matches;
             }
           });
  std::cout << "End of search: " << matches << " match(es) found.\n";
  return matches > 0 ? 0 : 1;
}

}  // namespace quenfold::reg_tool
