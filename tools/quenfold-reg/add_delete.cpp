// add and delete: setting a value, deleting values, a key or a tree.
#include "tools/quenfold-reg/commands.h"

#include <iostream>

#include "tools/quenfold-reg/arguments.h"
#include "tools/quenfold-reg/keys.h"
#include "tools/quenfold-reg/reg_file.h"
#include "tools/quenfold-reg/value_text.h"

namespace quenfold::reg_tool {

// Both commands parse their switches, reject bad combinations before touching the store, then open
// it, ask unless /f was given, and make the change. Adding wraps key creation and the value write
// in one transaction, while deleting is a single call on the hive. Errors leave through fail or
// syntax, which throw, so code after a check can rely on it. A declined question returns 1, a
// finished change 0.
int add(int argc, char** argv) {
  Args a = parseArgs(argc, argv, {"v", "t", "s", "d"}, {"ve", "f"});
  if (a.positional.size() != 1) syntax("add", "one key name expected");
  Key key = parseKey("add", a.positional[0], true);
  // Neither /v nor /ve sets the default value, as reg.exe does: "add KEY"
  // leaves KEY with an empty default value.
  const std::string name = valueName(a).value_or(std::string());
  refuseHive(key, a.positional[0]);
  std::string problem = reg::valueNameProblem(name);
  if (!problem.empty()) fail("ERROR: Invalid value name: " + problem + ".");
  // The default is two characters, a backslash and a zero, so the length test applies only to a
  // given /s: "," passes, "ab" and an empty argument do not.
  std::string sep = has(a, "s") ? a.options.at("s") : "\\0";
  if (has(a, "s") && sep.size() != 1) syntax("add", "/s takes a single character");
  std::uint32_t type = 0;
  const std::string data = encodeData(has(a, "t") ? a.options.at("t") : "REG_SZ",
                                      has(a, "d") ? &a.options.at("d") : nullptr, sep, type);
  openStore(key);
  if (!has(a, "f")) {
    // This only looks the key up, so declining creates nothing; asking before the transaction
    // keeps other writers from waiting on the answer.
    KeyId id = 0;
    RegistryHive::Value old;
    if (key.hive.findKey(RegistryHive::kHiveKey, key.path, id) == Status::Ok &&
        key.hive.readValue(id, name, old) == Status::Ok &&
        !confirm("Value " + displayName(name) + " exists, overwrite")) {
      std::cout << kCanceled;
      return 1;
    }
  }
  RegistryHive::Transaction tx(key.hive);
  if (!tx.ok()) fail("ERROR: The registry store is busy or cannot be written.");
  Status st = key.hive.createKey(RegistryHive::kHiveKey, key.path, key.id);
  if (st == Status::BadPath) fail("ERROR: Invalid key name \"" + a.positional[0] + "\".");
  if (st != Status::Ok) fail("ERROR: The key could not be created.");
  if (key.hive.writeValue(key.id, name, type, data.data(), data.size()) != Status::Ok)
    fail("ERROR: The value could not be written.");
  if (!tx.commit()) fail("ERROR: The change could not be committed.");
  std::cout << kDone;
  return 0;
}

int remove(int argc, char** argv) {
  Args a = parseArgs(argc, argv, {"v"}, {"ve", "va", "f"});
  if (a.positional.size() != 1) syntax("delete", "one key name expected");
  Key key = parseKey("delete", a.positional[0]);
  auto name = valueName(a);
  if (name && has(a, "va")) syntax("delete", "/va excludes /v and /ve");
  findExisting(key);
  const bool all = has(a, "va");
  // Only the hive's own key is protected: its values can still be deleted with /v, /ve or /va.
  if (!name && !all && key.id == RegistryHive::kHiveKey)
    fail("ERROR: A hive cannot be deleted: " + key.fullName);
  if (!has(a, "f")) {
    std::string what = all    ? "Delete all values under the registry key " + key.fullName
                       : name ? "Delete the registry value " + displayName(*name)
                              : "Permanently delete the registry key " + key.fullName;
    if (!confirm(what + " ")) {
      std::cout << kCanceled;
      return 1;
    }
  }
  // The test is whether name is set, not whether it is empty: /ve gives an empty name and must
  // delete the default value, not the tree.
  Status st = all    ? key.hive.deleteAllValues(key.id)
              : name ? key.hive.deleteValue(key.id, *name)
                     : key.hive.deleteTree(key.id);
  // The key was found before the question, so it may have gone by now.
  if (st == Status::NotFound || st == Status::KeyGone) fail(kNotFound);
  if (st != Status::Ok) fail("ERROR: The registry store could not be changed.");
  std::cout << kDone;
  return 0;
}

}  // namespace quenfold::reg_tool
