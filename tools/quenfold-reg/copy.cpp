// copy: the values of one key, and with /s its tree, into another key.
#include "tools/quenfold-reg/commands.h"

#include <iostream>
#include <optional>
#include <set>
#include <utility>

#include "tools/quenfold-reg/arguments.h"
#include "tools/quenfold-reg/keys.h"
#include "tools/quenfold-reg/reg_file.h"
#include "tools/quenfold-reg/value_text.h"

namespace quenfold::reg_tool {

namespace {

// What is copied: the source key and, with /s, its sub-keys, as paths below
// the source, each with its values.
struct Part {
  std::string path;    // below the source; "" for the source itself
  std::string source;  // the full name of the source key
  std::vector<RegistryHive::Value> values;
};

// The source as the store holds it in the transaction or snapshot open
// around the call; fails where the destination is the source or lies below it.
std::vector<Part> readSource(Key& from, const Key& to, bool recurse) {
  findOpened(from);
  if (reaches(from, to, recurse))
    fail(reaches(from, to, false)
             ? "ERROR: The source and the destination are the same key: a key cannot be copied"
               " onto itself."
             : "ERROR: The destination is below the source: a key cannot be copied into itself.");
  std::vector<Part> parts;
  auto collect = [&](KeyId id, const std::string& fullName, const std::string&, std::size_t below) {
    parts.push_back({below ? fullName.substr(from.fullName.size() + 1) : std::string(), fullName,
                     valuesOf(from.hive, id)});
  };
  if (recurse)
    walkTree(from.hive, from.id, from.fullName, collect);
  else
    collect(from.id, from.fullName, {}, 0);
  return parts;
}

std::string destinationPath(const Key& to, const Part& part) {
  return part.path.empty() ? to.path : to.path + "\\" + part.path;
}

}  // namespace

// The copy reads the source and writes the destination inside one
// transaction, so that it copies one state of the source, whatever other
// processes commit meanwhile. Questions about values the destination holds
// are asked before it, from a snapshot (the transaction holds every other
// writer of the store); a value that the destination gains after the
// question was asked is kept, as it was never confirmed.
int copy(int argc, char** argv) {
  Args a = parseArgs(argc, argv, {}, {"s", "f"});
  if (a.positional.size() != 2) syntax("copy", "a source and a destination key expected");
  Key from = parseKey("copy", a.positional[0]);
  Key to = parseKey("copy", a.positional[1], true);
  const bool recurse = has(a, "s");
  refuseHive(to, a.positional[1]);
  openStores(from, to, true);

  bool all = has(a, "f");
  std::set<std::pair<std::string, std::string>> confirmed;  // (path below the source, value)
  if (!all) {
    RegistryHive::Snapshot source(from.hive);
    std::optional<RegistryHive::Snapshot> destination;
    if (to.hive != from.hive) destination.emplace(to.hive);
    const std::vector<Part> preview = readSource(from, to, recurse);
    for (std::size_t p = 0; p < preview.size() && !all; ++p) {
      KeyId id = 0;
      const std::string path = destinationPath(to, preview[p]);
      if (to.hive.findKey(RegistryHive::kHiveKey, path, id) != Status::Ok) continue;
      for (std::size_t v = 0; v < preview[p].values.size() && !all; ++v) {
        const std::string& name = preview[p].values[v].name;
        RegistryHive::Value existing;
        if (!lookUpValue(to.hive, id, name, existing)) continue;
        if (confirm("Value " + displayName(name) + " exists in " + reg::rootName(to.root) + "\\" +
                        path + ", overwrite",
                    &all)) {
          confirmed.emplace(preview[p].path, name);
        } else if (std::cin.eof()) {
          std::cout << kCanceled;
          return 1;
        }
      }
    }
  }

  RegistryHive::Transaction tx(to.hive);
  if (!tx.ok()) fail("ERROR: The registry store is busy or cannot be written.");
  std::optional<RegistryHive::Snapshot> source;
  if (from.hive != to.hive) source.emplace(from.hive);
  const std::vector<Part> parts = readSource(from, to, recurse);
  MergedNames merged("the copy");
  std::set<std::pair<KeyId, std::string>> written;  // by folded name
  for (const Part& part : parts) {
    KeyId id = 0;
    const std::string path = destinationPath(to, part);
    const std::string shown = reg::rootName(to.root) + std::string("\\") + path;
    Status st = to.hive.createKey(RegistryHive::kHiveKey, path, id);
    if (st == Status::TooLong)
      fail("ERROR: " + shown + " would be deeper than " + std::to_string(reg::kMaxKeyDepth) +
           " levels. Nothing was copied.");
    if (st != Status::Ok) fail("ERROR: The key could not be created. Nothing was copied.");
    merged.key(id, part.source, shown);
    for (const auto& value : part.values) {
      const bool ours = !written.emplace(id, RegistryHive::folded(value.name)).second;
      RegistryHive::Value existing;
      if (!all && !ours && !confirmed.count({part.path, value.name}) &&
          lookUpValue(to.hive, id, value.name, existing))
        continue;
      merged.value(id, part.source, value.name, shown);
      if (to.hive.writeValue(id, value.name, value.type, value.data.data(), value.data.size()) !=
          Status::Ok)
        fail("ERROR: The value could not be written. Nothing was copied.");
    }
  }
  if (!tx.commit()) fail("ERROR: The change could not be committed.");
  std::cout << kDone;
  return 0;
}

}  // namespace quenfold::reg_tool
