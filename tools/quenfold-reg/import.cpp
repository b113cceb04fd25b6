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
#include <set>

#include "tools/quenfold-reg/arguments.h"
#include "tools/quenfold-reg/keys.h"
#include "tools/quenfold-reg/reg_file.h"

namespace quenfold::reg_tool {

namespace {

// The import's file: a regular file is read twice from the disk (to check
// it, then to apply it), anything else (a pipe, a device) once into memory.
class FileInput : public reg::RegInput {
 public:
  explicit FileInput(const std::string& file) : file_(file) {
    fd_ = ::open(file.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) refuse(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) refuse("it is a folder");
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) return;
    std::size_t got = 0;
    char buffer[65536];
    do {
      if (!readFd(buffer, sizeof buffer, got)) refuse(std::strerror(errno));
      bytes_.append(buffer, got);
    } while (got > 0);
    memory_ = std::make_unique<reg::RegStringInput>(bytes_);
  }
  ~FileInput() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool read(char* buffer, std::size_t size, std::size_t& got) override {
    if (memory_) return memory_->read(buffer, size, got);
    if (readFd(buffer, size, got)) return true;
    refuse(std::strerror(errno));
  }
  bool rewind() override { return memory_ ? memory_->rewind() : ::lseek(fd_, 0, SEEK_SET) == 0; }

 private:
  [[noreturn]] void refuse(const std::string& why) {
    fail("ERROR: Cannot read " + file_ + ": " + why + ". Nothing was imported.");
  }
  bool readFd(char* buffer, std::size_t size, std::size_t& got) {
    for (;;) {
      ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) {
        got = static_cast<std::size_t>(n);
        return true;
      }
      if (errno != EINTR) return false;
    }
  }

  const std::string& file_;
  int fd_ = -1;
  std::string bytes_;
  std::unique_ptr<reg::RegStringInput> memory_;
};

// The first pass: which hives the file touches, and what it leaves out,
// told on standard error (the first kMaxWarnings of it).
class Check : public reg::RegSink {
 public:
  static constexpr std::size_t kMaxWarnings = 100;

  explicit Check(const std::string& file) : file_(file) {}

  void operation(reg::RegOperation&& op) override { roots.insert(op.root); }
  void fileWarning(const std::string& text) override {
    if (count_++ < kMaxWarnings) std::cerr << "WARNING: " << file_ << ": " << text << ".\n";
  }
  void skipped(const reg::RegSkippedLine& s) override {
    if (count_++ >= kMaxWarnings) return;
    std::cerr << "WARNING: " << file_ << ", line " << s.line;
    if (s.lines > 1)
      std::cerr << " (and the " << s.lines - 1 << (s.lines == 2 ? " line" : " lines")
                << " below it, to the next key line that is understood)";
    std::cerr << ": " << s.reason
              << (s.lines > 1 ? "; they were skipped: " : "; the line was skipped: ") << s.text
              << "\n";
  }
  // The line that tells how many warnings were not shown.
  void finish() const {
    if (count_ > kMaxWarnings)
      std::cerr << "WARNING: " << file_ << ": " << count_ - kMaxWarnings
                << " more warnings were not shown.\n";
  }

  std::set<RegistryRoot> roots;

 private:
  const std::string& file_;
  std::size_t count_ = 0;
};

// The second pass: each operation applied as it is read, inside the
// import's transaction.
class Apply : public reg::RegSink {
 public:
  Apply(const std::string& file, std::map<RegistryRoot, RegistryHive>& dbs)
      : file_(file), dbs_(dbs) {}

  void operation(reg::RegOperation&& op) override {
    auto found = dbs_.find(op.root);
    if (found == dbs_.end())
      fail("ERROR: " + file_ + ": the file changed while it was read. Nothing was imported.");
    const RegistryHive& db = found->second;
    KeyId id = 0;
    Status st = Status::Ok;
    switch (op.kind) {
      case reg::RegOperation::CreateKey:
        st = keyOf(db, op, id);
        if (st == Status::Ok) noteKey(op, id);
        break;
      case reg::RegOperation::DeleteKey:
        lastDb_ = nullptr;  // the key found last may be gone
        st = db.findKey(RegistryHive::kHiveKey, op.path, id);
        if (st == Status::Ok)
          st = id == RegistryHive::kHiveKey ? Status::BadPath : db.deleteTree(id);
        if (st == Status::NotFound) st = Status::Ok;  // nothing to delete
        break;
      case reg::RegOperation::SetValue:
        st = keyOf(db, op, id);
        if (st == Status::Ok) {
          noteKey(op, id);
          if (!isAscii(op.name)) merged(op).value(id, shown(op), op.name, shown(op));
          st = db.writeValue(id, op.name, op.type, op.data.data(), op.data.size());
        }
        break;
      case reg::RegOperation::DeleteValue:
        st = db.findKey(RegistryHive::kHiveKey, op.path, id);
        if (st == Status::Ok) st = db.deleteValue(id, op.name);
        if (st == Status::NotFound) st = Status::Ok;
        break;
    }
    if (st == Status::TooLong)
      fail("ERROR: " + file_ + ": " + reg::rootName(op.root) + "\\" + reg::messagePiece(op.path) +
           ": a key name longer than 255 characters, a value name longer than 16383 or a key"
           " deeper than 512 levels. Nothing was imported.");
    if (st != Status::Ok)
      fail("ERROR: " + file_ + ": cannot apply the change to " + reg::rootName(op.root) + "\\" +
           reg::messagePiece(op.path) + ". Nothing was imported.");
  }

 private:
  static bool isAscii(const std::string& text) {
    for (unsigned char c : text)
      if (c >= 0x80) return false;
    return true;
  }
  static std::string shown(const reg::RegOperation& op) {
    return reg::rootName(op.root) + std::string("\\") + op.path;
  }
  // Two spellings that become one key or value differ in a letter beyond
  // ASCII (ASCII letters fold alike in every format), so only such names are
  // remembered: the import's memory stays bounded by them, not by the file.
  void noteKey(const reg::RegOperation& op, KeyId id) {
    if (!isAscii(op.path)) merged(op).key(id, shown(op), shown(op));
  }

  // Key ids are per store, so each hive has its own record.
  MergedNames& merged(const reg::RegOperation& op) {
    return merged_.try_emplace(op.root, "the import").first->second;
  }

  // The key of an operation, created where missing; the values of one key
  // follow each other, so the key found last is kept.
  Status keyOf(const RegistryHive& db, const reg::RegOperation& op, KeyId& id) {
    if (lastDb_ == &db && lastPath_ == op.path) {
      id = lastId_;
      return Status::Ok;
    }
    Status st = db.createKey(RegistryHive::kHiveKey, op.path, id);
    if (st == Status::Ok) {
      lastDb_ = &db;
      lastPath_ = op.path;
      lastId_ = id;
    }
    return st;
  }

  const std::string& file_;
  std::map<RegistryRoot, RegistryHive>& dbs_;
  const RegistryHive* lastDb_ = nullptr;
  std::string lastPath_;
  KeyId lastId_ = 0;
  std::map<RegistryRoot, MergedNames> merged_;
};

}  // namespace

int importFile(int argc, char** argv) {
  Args a = parseArgs(argc, argv, {}, {"strict", "reg:32", "reg:64"});
  if (a.positional.size() != 1) syntax("import", "one file name expected");
  const std::string& file = a.positional[0];
  const bool strict = has(a, "strict");
  FileInput input(file);
  Check check(file);
  reg::RegParse parse = reg::parseRegFile(input, strict, check);
  check.finish();
  if (parse.outcome == reg::RegParse::NotRegistryFile)
    fail("ERROR: " + file + ": " + parse.error + ". Nothing was imported.");
  if (parse.outcome == reg::RegParse::OtherHeader) {
    // Windows takes such a file for one of an older format and imports
    // nothing, without an error.
    std::cerr << "WARNING: " << file
              << ", line 1: the header names a format that is not read; nothing was imported.\n";
    std::cout << "The operation completed successfully.\n";
    return 0;
  }

  // What is imported, all or nothing: one transaction over the hives it touches,
  // committed only once every operation has succeeded; over both hives a
  // paired one, which a failure or a crash at any moment undoes as a whole.
  std::map<RegistryRoot, RegistryHive> dbs;
  for (RegistryRoot root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
    if (!check.roots.count(root)) continue;
    Key key{root, {}, {}, {}, 0};
    openStore(key);
    dbs[root] = key.hive;
  }
  std::unique_ptr<RegistryHive::PairedTransaction> paired;
  std::unique_ptr<RegistryHive::Transaction> single;
  if (dbs.size() == 2) {
    paired = std::make_unique<RegistryHive::PairedTransaction>(dbs[RegistryRoot::LocalMachine],
                                                               dbs[RegistryRoot::CurrentUser]);
    if (!paired->ok()) fail("ERROR: The registry store is busy or cannot be written.");
  } else if (!dbs.empty()) {
    single = std::make_unique<RegistryHive::Transaction>(dbs.begin()->second);
    if (!single->ok()) fail("ERROR: The registry store is busy or cannot be written.");
  }
  // The second reading hands on what the first did: the file is the same,
  // unless it changed in between, which a strict reading refuses again.
  if (!dbs.empty()) {
    Apply apply(file, dbs);
    parse = reg::parseRegFile(input, strict, apply);
    if (parse.outcome != reg::RegParse::Parsed)
      fail("ERROR: " + file + ": " +
           (parse.error.empty() ? std::string("the file changed while it was read") : parse.error) +
           ". Nothing was imported.");
  }
  if ((paired && !paired->commit()) || (single && !single->commit()))
    fail("ERROR: " + file + ": the import could not be committed. Nothing was imported.");
  std::cout << "The operation completed successfully.\n";
  return 0;
}

}  // namespace quenfold::reg_tool
