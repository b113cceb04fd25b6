// export: a key and its tree as a .reg file, written to its target.
#include "tools/quenfold-reg/commands.h"

#include <csignal>
#include <iostream>

#include "tools/quenfold-reg/arguments.h"
#include "tools/quenfold-reg/keys.h"
#include "tools/quenfold-reg/reg_file.h"
#include "tools/quenfold-reg/target.h"

namespace quenfold::reg_tool {

namespace {

// Writes `key` and everything below it, or fails naming the first key or
// value that a .reg file cannot carry; `writer` then holds a part only.
void exportKey(Key& key, reg::RegWriter& out) {
  const std::string stored = key.fullName.substr(key.fullName.find('\\') + 1);
  const std::size_t topLevels = key.id == RegistryHive::kHiveKey ? 0 : levelsOf(stored);
  auto refuse = [](const std::string& where, const std::string& problem) {
    fail("ERROR: Cannot export " + reg::printableName(where) + ": " + problem +
         ", which a .reg file cannot carry. Nothing was written.");
  };
  if (topLevels > 0) {
    for (std::size_t start = 0; start <= stored.size();) {
      std::size_t end = std::min(stored.find('\\', start), stored.size());
      std::string problem = reg::unexportableKeyName(stored.substr(start, end - start));
      if (!problem.empty()) refuse(key.fullName, problem);
      start = end + 1;
    }
  }
  walkTree(key.hive, key.id, key.fullName,
           [&](KeyId id, const std::string& fullName, const std::string& last, std::size_t below) {
             if (below > 0) {
               std::string problem = reg::unexportableKeyName(last);
               if (!problem.empty()) refuse(fullName, problem);
             }
             if (topLevels + below > reg::kMaxKeyDepth)
               refuse(fullName,
                      "the key is more than " + std::to_string(reg::kMaxKeyDepth) + " levels deep");
             out.key(fullName);
             for (auto& v : valuesOf(key.hive, id)) {
               std::string problem = reg::unexportableValueName(v.name);
               if (!problem.empty()) refuse(fullName + " value \"" + v.name + "\"", problem);
               out.value({std::move(v.name), v.type, std::move(v.data)});
             }
           });
}

}  // namespace

int exportFile(int argc, char** argv) {
  // As reg.exe: the key and the file come first, switches only after them.
  Args a = parseArgs(argc, argv, {}, {"y"}, 2, 2);
  if (a.positional.size() != 2) syntax("export", "a key name and a file name expected");
  Key key = parseKey("export", a.positional[0]);
  const std::string& file = a.positional[1];
  const Target target = targetOf(file);
  refuseStoreFiles(file, target);
  findExisting(key, RegistryHive::Access::Read);
  reg::RegWriter writer;
  {
    // One read transaction, so that the file shows one state of the store.
    RegistryHive::Snapshot snapshot(key.hive);
    exportKey(key, writer);
  }
  if (!has(a, "y") && target.kind == Target::Replace && target.exists &&
      !confirm("File " + file + " already exists. Overwrite")) {
    std::cout << "The operation was canceled by the user.\n";
    return 1;
  }
  // The export file is the tool's own write: a file size limit would end the
  // process with SIGXFSZ there, so this process, which is the tool's and
  // runs no other code, ignores the signal; the write then fails like one on
  // a full disk and is cleaned up. (The store keeps the signal off around its
  // own writes by itself.)
  std::signal(SIGXFSZ, SIG_IGN);
  const std::string bytes = writer.file();
  if (target.kind == Target::Replace)
    replaceFile(file, target, bytes);
  else
    writeThrough(file, target, bytes);
  // The export may be on standard output; the report must not join it.
  (target.kind == Target::StandardOutput ? std::cerr : std::cout)
      << "The operation completed successfully.\n";
  return 0;
}

}  // namespace quenfold::reg_tool
