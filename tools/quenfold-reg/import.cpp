// import: a .reg file applied to the store as one transaction.
#include "tools/quenfold-reg/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>

#include "tools/quenfold-reg/arguments.h"
#include "tools/quenfold-reg/keys.h"
#include "tools/quenfold-reg/reg_file.h"

namespace quenfold::reg_tool {

namespace {

// The whole of an import's file, read before the store is touched.
std::string readInput(const std::string& file) {
  auto refuse = [&file](const std::string& why) {
    fail("ERROR: Cannot read " + file + ": " + why + ". Nothing was imported.");
  };
  int fd = ::open(file.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) refuse(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    refuse("it is a folder");
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int error = errno;
      ::close(fd);
      refuse(std::strerror(error));
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace

int importFile(int argc, char** argv) {
  Args a = parseArgs(argc, argv, {}, {"strict", "reg:32", "reg:64"});
  if (a.positional.size() != 1) syntax("import", "one file name expected");
  const std::string& file = a.positional[0];
  const bool strict = has(a, "strict");
  const std::string bytes = readInput(file);
  reg::RegParse parse = reg::parseRegFile(bytes, strict);
  if (parse.outcome == reg::RegParse::NotRegistryFile)
    fail("ERROR: " + file + ": " + parse.error + ". Nothing was imported.");
  if (parse.outcome == reg::RegParse::OtherHeader) {
    // regedit takes such a file for one of an older format and imports
    // nothing, without an error.
    std::cerr << "WARNING: " << file
              << ", line 1: the header names a format that is not read; nothing was imported.\n";
    std::cout << "The operation completed successfully.\n";
    return 0;
  }
  for (const reg::RegSkippedLine& s : parse.skipped)
    std::cerr << "WARNING: " << file << ", line " << s.line << ": " << reg::printableName(s.reason)
              << "; the line was skipped.\n";
  const std::vector<reg::RegOperation>& ops = parse.operations;

  // What is imported, all or nothing: one transaction over the hives it touches,
  // committed only once every operation has succeeded; over both hives a
  // paired one, which a failure or a crash at any moment undoes as a whole.
  std::map<RegistryRoot, std::shared_ptr<RegistryDatabase>> dbs;
  for (RegistryRoot root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
    for (const auto& op : ops) {
      if (op.root != root) continue;
      Key key{op.root, {}, {}, {}, 0};
      openStore(key);
      dbs[op.root] = key.db;
      break;
    }
  }
  std::unique_ptr<RegistryDatabase::PairedTransaction> paired;
  std::unique_ptr<RegistryDatabase::Transaction> single;
  if (dbs.size() == 2) {
    paired = std::make_unique<RegistryDatabase::PairedTransaction>(*dbs[RegistryRoot::LocalMachine],
                                                                   *dbs[RegistryRoot::CurrentUser]);
    if (!paired->ok()) fail("ERROR: The registry store is busy or cannot be written.");
  } else if (!dbs.empty()) {
    single = std::make_unique<RegistryDatabase::Transaction>(*dbs.begin()->second);
    if (!single->ok()) fail("ERROR: The registry store is busy or cannot be written.");
  }
  MergedNames merged("the import");
  for (const auto& op : ops) {
    RegistryDatabase& db = *dbs[op.root];
    KeyId id = 0;
    Status st = Status::Ok;
    const std::string shown = reg::rootName(op.root) + std::string("\\") + op.path;
    switch (op.kind) {
      case reg::RegOperation::CreateKey:
        st = db.createKey(RegistryDatabase::kHiveKey, op.path, id);
        if (st == Status::Ok) merged.key(id, shown, shown);
        break;
      case reg::RegOperation::DeleteKey:
        st = db.findKey(RegistryDatabase::kHiveKey, op.path, id);
        if (st == Status::Ok)
          st = id == RegistryDatabase::kHiveKey ? Status::BadPath : db.deleteTree(id);
        if (st == Status::NotFound) st = Status::Ok;  // nothing to delete
        break;
      case reg::RegOperation::SetValue:
        st = db.createKey(RegistryDatabase::kHiveKey, op.path, id);
        if (st == Status::Ok) {
          merged.key(id, shown, shown);
          merged.value(id, shown, op.name, shown);
          st = db.writeValue(id, op.name, op.type, op.data.data(), op.data.size());
        }
        break;
      case reg::RegOperation::DeleteValue:
        st = db.findKey(RegistryDatabase::kHiveKey, op.path, id);
        if (st == Status::Ok) st = db.deleteValue(id, op.name);
        if (st == Status::NotFound) st = Status::Ok;
        break;
    }
    if (st == Status::TooLong)
      fail("ERROR: " + file + ": " + reg::rootName(op.root) + "\\" + op.path +
           ": a key name longer than 255 characters, a value name longer than 16383 or a key"
           " deeper than 512 levels. Nothing was imported.");
    if (st != Status::Ok)
      fail("ERROR: " + file + ": cannot apply the change to " + reg::rootName(op.root) + "\\" +
           op.path + ". Nothing was imported.");
  }
  if ((paired && !paired->commit()) || (single && !single->commit()))
    fail("ERROR: " + file + ": the import could not be committed. Nothing was imported.");
  std::cout << "The operation completed successfully.\n";
  return 0;
}

}  // namespace quenfold::reg_tool
