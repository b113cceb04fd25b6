// copy: the values of one key, and with /s its tree, into another key.
#include "tools/quenfold-reg/commands.h"

#include <iostream>
#include <map>
#include <utility>

#include "tools/quenfold-reg/arguments.h"
#include "tools/quenfold-reg/keys.h"
#include "tools/quenfold-reg/reg_file.h"
#include "tools/quenfold-reg/value_text.h"

namespace quenfold::reg_tool {

// Reads the source's values, or with /s its whole tree, into memory, asks about each clash, and
// only then writes everything in one transaction. The order matters: openPair fills in
// from.fullName and both databases, collect builds the parts from them, and the questions record
// refusals by index into those same parts for the write loop. Existing destination keys are merged
// into, and their other values stay. A failure in the write loop throws before the commit is
// reached. Without /s a key may be copied into its own sub-key, since only the same key is refused
// then.
int copy(int argc, char** argv) {
  Args a = parseArgs(argc, argv, {}, {"s", "f"});
  if (a.positional.size() != 2) syntax("copy", "a source and a destination key expected");
  Key from = parseKey("copy", a.positional[0]);
  Key to = parseKey("copy", a.positional[1], true);
  const bool recurse = has(a, "s");
  refuseHive(to, a.positional[1]);
  if (within(from, to, recurse))
    fail(within(from, to, false)
             ? "ERROR: The source and the destination are the same key: a key cannot be copied"
               " onto itself."
             : "ERROR: The destination is below the source: a key cannot be copied into itself.");
  openPair(from, to, true);

  // What is copied, read first: sub-keys as paths below the source.
  struct Part {
    // Empty for the source key itself.
    std::string path;
    std::vector<RegistryDatabase::Value> values;
  };
  std::vector<Part> parts;
  auto collect = [&](KeyId id, const std::string& fullName, const std::string&, std::size_t below) {
    // The extra 1 drops the backslash after the source's name: a source ending in \A and a key
    // ending in \A\B\C give B\C, which lands in X\B\C when the destination is X.
    parts.push_back({below ? fullName.substr(from.fullName.size() + 1) : std::string(),
                     valuesOf(*from.db, id)});
  };
  if (recurse)
    walkTree(*from.db, from.id, from.fullName, collect);
  else
    collect(from.id, from.fullName, {}, 0);

  // The questions come before the transaction, which holds other writers.
  bool all = has(a, "f");
  // Refused values as pairs of part index and value index; parts must not change between here and
  // the write loop.
  std::map<std::pair<std::size_t, std::size_t>, bool> skip;
  for (std::size_t p = 0; p < parts.size() && !all; ++p) {
    KeyId id = 0;
    const std::string path = parts[p].path.empty() ? to.path : to.path + "\\" + parts[p].path;
    // Without a destination key there is nothing to overwrite, so nothing to ask.
    if (to.db->findKey(RegistryDatabase::kHiveKey, path, id) != Status::Ok) continue;
    for (std::size_t v = 0; v < parts[p].values.size() && !all; ++v) {
      std::uint32_t type = 0;
      std::string data;
      if (to.db->readValue(id, parts[p].values[v].name, nullptr, type, data) != Status::Ok)
        continue;
      if (!confirm("Value " + displayName(parts[p].values[v].name) + " exists in " +
                       reg::rootName(to.root) + "\\" + path + ", overwrite",
                   &all)) {
        // confirm returns false for No and for end of input alike; eof tells them apart. Nothing
        // has been written yet, so cancelling leaves the destination's values as they were.
        if (std::cin.eof()) {
          std::cout << kCanceled;
          return 1;
        }
        skip[{p, v}] = true;
      }
    }
  }

  RegistryDatabase::Transaction tx(*to.db);
  if (!tx.ok()) fail("ERROR: The registry store is busy or cannot be written.");
  for (std::size_t p = 0; p < parts.size(); ++p) {
    KeyId id = 0;
    const std::string path = parts[p].path.empty() ? to.path : to.path + "\\" + parts[p].path;
    // Runs for every part, so a source key without values, or with all of them refused, still gets
    // its key in the destination.
    Status st = to.db->createKey(RegistryDatabase::kHiveKey, path, id);
    // Two valid paths can be too deep once joined: a destination 300 levels down and a part of 250
    // more make 550.
    if (st == Status::TooLong)
      fail("ERROR: " + std::string(reg::rootName(to.root)) + "\\" + path +
           " would be deeper than " + std::to_string(reg::kMaxKeyDepth) +
           " levels. Nothing was copied.");
    if (st != Status::Ok) fail("ERROR: The key could not be created. Nothing was copied.");
    for (std::size_t v = 0; v < parts[p].values.size(); ++v) {
      const auto& value = parts[p].values[v];
      if (skip.count({p, v})) continue;
      if (to.db->writeValue(id, value.name, value.type, value.data.data(), value.data.size()) !=
          Status::Ok)
        fail("ERROR: The value could not be written. Nothing was copied.");
    }
  }
  if (!tx.commit()) fail("ERROR: The change could not be committed.");
  std::cout << kDone;
  return 0;
}

}  // namespace quenfold::reg_tool
