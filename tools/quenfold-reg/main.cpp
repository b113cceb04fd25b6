// quenfold-reg: the Windows "reg" command over the POSIX registry store.
//
//   quenfold-reg query  KEY [/v NAME | /ve] [/s]
//   quenfold-reg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEP] [/d DATA] [/f]
//   quenfold-reg delete KEY [/v NAME | /ve | /va] [/f]
//   quenfold-reg export KEY FILE [/y]
//   quenfold-reg import FILE
//
// It works on the same databases as the library (QUENFOLD_REGISTRY_DIR or
// the default places) and is built from the store alone, so it needs none of
// the library's data files. Every change is one transaction; input that is
// not understood changes nothing and exits with status 1 and a message on
// standard error.
//
// export writes FILE whole or not at all: a regular file (also one reached
// through symbolic links) is replaced by a new file of the same mode, written
// beside it under a unique name and renamed over it once complete; anything
// else (a device, a FIFO, the tool's own standard output, "-") is written
// straight through. The store's own files are never a target. A key or value
// that a .reg file cannot carry refuses the export before anything is
// written (see reg_file.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/system_registry_sqlite.h"
#include "reg_file.h"

namespace {

using quenfold::platform::RegistryDatabase;
using quenfold::platform::RegistryRoot;
using Status = RegistryDatabase::Status;
using KeyId = RegistryDatabase::KeyId;
namespace reg = quenfold::reg;

const char* const kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.";

struct Failure {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

[[noreturn]] void syntax(const std::string& op, const std::string& why) {
  fail("ERROR: Invalid syntax: " + why + "\nType \"quenfold-reg " + op + " /?\" for usage.");
}

const char* const kUsage =
    "quenfold-reg OPERATION [parameters]\n"
    "\n"
    "  query  KEY [/v NAME | /ve] [/s]\n"
    "  add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "  delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  export KEY FILE [/y]\n"
    "  import FILE\n"
    "\n"
    "KEY     HKCU, HKEY_CURRENT_USER, HKLM or HKEY_LOCAL_MACHINE, then \\path\n"
    "TYPE    REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY\n"
    "DATA    REG_DWORD and REG_QWORD: decimal or 0x hexadecimal; REG_BINARY: hex digits;\n"
    "        REG_MULTI_SZ: strings separated by \\0 (or by /s SEPARATOR)\n"
    "FILE    for export, - is standard output\n"
    "/f      no question before overwriting or deleting; /y likewise for export\n"
    "\n"
    "The registry is the store of user.db and machine.db in QUENFOLD_REGISTRY_DIR, or\n"
    "${XDG_CONFIG_HOME:-$HOME/.config}/quenfold/registry/user.db and\n"
    "/var/lib/quenfold/registry/machine.db. String data is taken as UTF-8.\n";

bool sameSwitch(const std::string& arg, const char* name) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  return strcasecmp(arg.c_str() + 1, name) == 0;
}

// Asks on standard output, answers from standard input; end of input is no.
bool confirm(const std::string& question) {
  std::cout << question << " (Yes/No)? " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    std::cout << "\n";
    return false;
  }
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

struct Key {
  RegistryRoot root;
  std::string path;      // below the hive, as typed
  std::string fullName;  // hive name and path as stored, once found
  std::shared_ptr<RegistryDatabase> db;
  KeyId id = 0;
};

// `forCreation` holds the path to Win32's limits too; other operations only
// need every level to have a name.
Key parseKey(const std::string& op, const std::string& arg, bool forCreation = false) {
  Key key{};
  if (arg.rfind("\\\\", 0) == 0) fail("ERROR: Remote registries are not supported: " + arg);
  if (!reg::parseKeyName(arg, key.root, key.path))
    fail("ERROR: Invalid key name \"" + arg +
         "\": keys begin with HKCU, HKEY_CURRENT_USER, HKLM or HKEY_LOCAL_MACHINE.\n"
         "Type \"quenfold-reg " +
         op + " /?\" for usage.");
  std::string problem = reg::keyPathProblem(key.path, forCreation);
  if (!problem.empty())
    fail("ERROR: Invalid key name \"" + reg::printableName(arg) + "\": " + problem + ".");
  return key;
}

// Reading commands open with Access::Read: a store they may only read (a
// read-only mount or folder, another user's machine.db, a full disk) serves
// them too, and a store that does not exist holds no keys.
void openStore(Key& key, RegistryDatabase::Access access = RegistryDatabase::Access::ReadWrite) {
  RegistryDatabase::OpenError why{};
  key.db = RegistryDatabase::forRoot(key.root, access, &why);
  if (key.db) return;
  if (why == RegistryDatabase::OpenError::Missing && access == RegistryDatabase::Access::Read)
    fail(kNotFound);
  std::string file = RegistryDatabase::fileOf(key.root);
  fail("ERROR: Cannot open the registry store " +
       (file.empty() ? std::string("of ") + reg::rootName(key.root) : file) +
       (access == RegistryDatabase::Access::Read ? "" : " for reading and writing") + ": " +
       RegistryDatabase::describe(why) + ".");
}

void findExisting(Key& key, RegistryDatabase::Access access = RegistryDatabase::Access::ReadWrite) {
  openStore(key, access);
  std::string stored;
  Status st = key.db->findKey(RegistryDatabase::kHiveKey, key.path, key.id, &stored);
  if (st == Status::NotFound || st == Status::BadPath || st == Status::KeyGone) fail(kNotFound);
  if (st != Status::Ok) fail("ERROR: The registry store could not be read.");
  key.fullName = std::string(reg::rootName(key.root)) + (stored.empty() ? "" : "\\" + stored);
}

// ----- values as text -----

const char* typeName(std::uint32_t type) {
  switch (type) {
    case 0:
      return "REG_NONE";
    case 1:
      return "REG_SZ";
    case 2:
      return "REG_EXPAND_SZ";
    case 3:
      return "REG_BINARY";
    case 4:
      return "REG_DWORD";
    case 5:
      return "REG_DWORD_BIG_ENDIAN";
    case 6:
      return "REG_LINK";
    case 7:
      return "REG_MULTI_SZ";
    case 8:
      return "REG_RESOURCE_LIST";
    case 9:
      return "REG_FULL_RESOURCE_DESCRIPTOR";
    case 10:
      return "REG_RESOURCE_REQUIREMENTS_LIST";
    case 11:
      return "REG_QWORD";
    default:
      return nullptr;
  }
}

std::string hexBytes(const std::string& data) {
  std::string out;
  char b[3];
  for (unsigned char c : data) {
    std::snprintf(b, sizeof b, "%02X", c);
    out += b;
  }
  return out;
}

std::uint64_t littleEndian(const std::string& data) {
  std::uint64_t v = 0;
  for (std::size_t i = data.size(); i-- > 0;) v = v << 8 | static_cast<unsigned char>(data[i]);
  return v;
}

std::string hexNumber(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%" PRIx64, v);
  return b;
}

std::string displayData(std::uint32_t type, const std::string& data) {
  switch (type) {
    case 1:
    case 2:
      return data.substr(0, data.find('\0'));
    case 7: {
      std::string out;
      std::size_t pos = 0;
      while (pos < data.size() && data[pos] != '\0') {
        std::size_t end = data.find('\0', pos);
        if (end == std::string::npos) end = data.size();
        if (!out.empty()) out += "\\0";
        out += data.substr(pos, end - pos);
        pos = end + 1;
      }
      return out;
    }
    case 4:
      if (data.size() == 4) return hexNumber(littleEndian(data));
      break;
    case 11:
      if (data.size() == 8) return hexNumber(littleEndian(data));
      break;
  }
  return hexBytes(data);
}

void printValue(const RegistryDatabase::Value& v) {
  const char* name = typeName(v.type);
  std::string type = name ? name : "REG_TYPE_" + hexNumber(v.type);
  std::cout << "    " << (v.name.empty() ? "(Default)" : v.name) << "    " << type << "    "
            << displayData(v.type, v.data) << "\n";
}

std::optional<std::uint64_t> parseNumber(const std::string& text, std::uint64_t max) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  if (errno || *end || end == text.c_str() || (hex && text.size() == 2) || v > max)
    return std::nullopt;
  return v;
}

std::string encodeData(const std::string& typeArg, const std::string& d, const std::string& sep,
                       std::uint32_t& type) {
  std::string t;
  for (char c : typeArg)
    t.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  std::string data;
  if (t == "REG_SZ" || t == "REG_EXPAND_SZ") {
    type = t == "REG_SZ" ? 1 : 2;
    return d + '\0';
  }
  if (t == "REG_MULTI_SZ") {
    type = 7;
    std::size_t pos = 0;
    while (!d.empty() && pos <= d.size()) {
      std::size_t end = d.find(sep, pos);
      if (end == std::string::npos) end = d.size();
      data += d.substr(pos, end - pos) + '\0';
      pos = end + sep.size();
    }
    return data + '\0';
  }
  if (t == "REG_DWORD" || t == "REG_QWORD") {
    const bool wide = t == "REG_QWORD";
    type = wide ? 11 : 4;
    auto n = parseNumber(d.empty() ? "0" : d, wide ? UINT64_MAX : UINT32_MAX);
    if (!n)
      fail("ERROR: Invalid data \"" + d + "\" for " + t + ": expected an unsigned " +
           (wide ? "64" : "32") + "-bit number, decimal or 0x hexadecimal.");
    for (int b = 0; b < (wide ? 8 : 4); ++b)
      data.push_back(static_cast<char>(*n >> (8 * b) & 0xFF));
    return data;
  }
  if (t == "REG_BINARY") {
    type = 3;
    if (d.size() % 2 || d.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      fail("ERROR: Invalid data \"" + d +
           "\" for REG_BINARY: expected pairs of hexadecimal digits.");
    for (std::size_t i = 0; i < d.size(); i += 2)
      data.push_back(static_cast<char>(std::stoi(d.substr(i, 2), nullptr, 16)));
    return data;
  }
  fail("ERROR: Invalid type \"" + typeArg +
       "\": use REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD or REG_BINARY.");
}

// ----- operations -----

struct Args {
  std::string op;
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // lower-case switch -> its argument
};

// Switches that take an argument, per operation.
Args parseArgs(int argc, char** argv, std::vector<std::string> withArg,
               std::vector<std::string> flags) {
  Args a;
  a.op = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    bool matched = false;
    for (const auto& s : withArg) {
      if (sameSwitch(arg, s.c_str())) {
        if (i + 1 >= argc) syntax(a.op, "/" + s + " needs a value");
        if (a.options.count(s)) syntax(a.op, "/" + s + " given twice");
        a.options[s] = argv[++i];
        matched = true;
      }
    }
    for (const auto& s : flags) {
      if (!matched && sameSwitch(arg, s.c_str())) {
        a.options[s] = "";
        matched = true;
      }
    }
    // Anything else is a key or a file name; a file name may begin with '/'.
    if (!matched) a.positional.push_back(arg);
  }
  return a;
}

bool has(const Args& a, const char* s) { return a.options.count(s) > 0; }

// The value a command names: /v NAME or /ve (the default value).
std::optional<std::string> valueName(const Args& a) {
  if (has(a, "v") && has(a, "ve")) syntax(a.op, "/v and /ve exclude each other");
  if (has(a, "v")) return a.options.at("v");
  if (has(a, "ve")) return std::string();
  return std::nullopt;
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

std::size_t levelsOf(const std::string& path) {
  return path.empty() ? 0
                      : 1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\'));
}

// Visits `top` and every key below it, each parent before its sub-keys and
// those in the store's order, as visit(id, full name, name of the last
// level, levels below `top`). A loop over a stack of sibling lists rather
// than recursion, and one name that grows and shrinks: however deep the
// tree, the walk needs neither stack nor memory beyond the keys themselves.
template <typename Visit>
void walkTree(RegistryDatabase& db, KeyId top, const std::string& topName, Visit visit) {
  struct Level {
    std::vector<RegistryDatabase::SubKey> subKeys;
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
    RegistryDatabase::SubKey sub = std::move(level.subKeys[level.next++]);
    name.resize(level.nameSize);
    name += '\\';
    name += sub.name;
    enter(sub.id, sub.name);
  }
}

void queryKey(Key& key, bool recurse) {
  if (recurse) {
    walkTree(*key.db, key.id, key.fullName,
             [&](KeyId id, const std::string& fullName, const std::string&, std::size_t) {
               std::cout << "\n" << fullName << "\n";
               for (const auto& v : valuesOf(*key.db, id)) printValue(v);
             });
    return;
  }
  const auto values = valuesOf(*key.db, key.id);
  const auto subKeys = subKeysOf(*key.db, key.id);
  std::cout << "\n" << key.fullName << "\n";
  for (const auto& v : values) printValue(v);
  if (!values.empty()) std::cout << "\n";
  for (const auto& s : subKeys) std::cout << key.fullName << "\\" << s.name << "\n";
}

int query(int argc, char** argv) {
  Args a = parseArgs(argc, argv, {"v"}, {"ve", "s"});
  if (a.positional.size() != 1) syntax("query", "one key name expected");
  Key key = parseKey("query", a.positional[0]);
  auto name = valueName(a);
  findExisting(key, RegistryDatabase::Access::Read);
  if (!name) {
    queryKey(key, has(a, "s"));
    return 0;
  }
  for (const auto& v : valuesOf(*key.db, key.id)) {
    if (RegistryDatabase::sameName(v.name, *name)) {
      std::cout << "\n" << key.fullName << "\n";
      printValue(v);
      std::cout << "\n";
      return 0;
    }
  }
  fail(kNotFound);
}

int add(int argc, char** argv) {
  Args a = parseArgs(argc, argv, {"v", "t", "s", "d"}, {"ve", "f"});
  if (a.positional.size() != 1) syntax("add", "one key name expected");
  Key key = parseKey("add", a.positional[0], true);
  auto name = valueName(a);
  // Data or a type without a value name set the key's default value.
  if (!name && (has(a, "d") || has(a, "t"))) name = std::string();
  if (name) {
    std::string problem = reg::valueNameProblem(*name);
    if (!problem.empty()) fail("ERROR: Invalid value name: " + problem + ".");
  }
  std::string sep = has(a, "s") ? a.options.at("s") : "\\0";
  if (has(a, "s") && sep.size() != 1) syntax("add", "/s takes a single character");
  std::uint32_t type = 0;
  std::string data;
  if (name) {
    data = encodeData(has(a, "t") ? a.options.at("t") : "REG_SZ",
                      has(a, "d") ? a.options.at("d") : "", sep, type);
  }
  openStore(key);
  if (name && !has(a, "f")) {
    KeyId id = 0;
    std::uint32_t oldType = 0;
    std::string old;
    if (key.db->findKey(RegistryDatabase::kHiveKey, key.path, id) == Status::Ok &&
        key.db->readValue(id, *name, nullptr, oldType, old) == Status::Ok &&
        !confirm("Value " + (name->empty() ? std::string("(Default)") : *name) +
                 " exists, overwrite")) {
      std::cout << "The operation was canceled by the user.\n";
      return 1;
    }
  }
  RegistryDatabase::Transaction tx(*key.db);
  if (!tx.ok()) fail("ERROR: The registry store is busy or cannot be written.");
  Status st = key.db->createKey(RegistryDatabase::kHiveKey, key.path, key.id);
  if (st == Status::BadPath) fail("ERROR: Invalid key name \"" + a.positional[0] + "\".");
  if (st != Status::Ok) fail("ERROR: The key could not be created.");
  if (name && key.db->writeValue(key.id, *name, type, data.data(), data.size()) != Status::Ok)
    fail("ERROR: The value could not be written.");
  if (!tx.commit()) fail("ERROR: The change could not be committed.");
  std::cout << "The operation completed successfully.\n";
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
  if (!name && !all && key.id == RegistryDatabase::kHiveKey)
    fail("ERROR: A hive cannot be deleted: " + key.fullName);
  if (!has(a, "f")) {
    std::string what =
        all    ? "all values of the registry key " + key.fullName
        : name ? "the registry value " + (name->empty() ? std::string("(Default)") : *name)
               : "the registry key " + key.fullName;
    if (!confirm("Delete " + what)) {
      std::cout << "The operation was canceled by the user.\n";
      return 1;
    }
  }
  Status st = all    ? key.db->deleteAllValues(key.id)
              : name ? key.db->deleteValue(key.id, *name)
                     : key.db->deleteTree(key.id);
  if (st == Status::NotFound || st == Status::KeyGone) fail(kNotFound);
  if (st != Status::Ok) fail("ERROR: The registry store could not be changed.");
  std::cout << "The operation completed successfully.\n";
  return 0;
}

// Writes `key` and everything below it, or fails naming the first key or
// value that a .reg file cannot carry; `writer` then holds a part only.
void exportKey(Key& key, reg::RegWriter& out) {
  const std::string stored = key.fullName.substr(key.fullName.find('\\') + 1);
  const std::size_t topLevels = key.id == RegistryDatabase::kHiveKey ? 0 : levelsOf(stored);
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
  walkTree(*key.db, key.id, key.fullName,
           [&](KeyId id, const std::string& fullName, const std::string& last, std::size_t below) {
             if (below > 0) {
               std::string problem = reg::unexportableKeyName(last);
               if (!problem.empty()) refuse(fullName, problem);
             }
             if (topLevels + below > reg::kMaxKeyDepth)
               refuse(fullName,
                      "the key is more than " + std::to_string(reg::kMaxKeyDepth) + " levels deep");
             out.key(fullName);
             for (auto& v : valuesOf(*key.db, id)) {
               std::string problem = reg::unexportableValueName(v.name);
               if (!problem.empty()) refuse(fullName + " value \"" + v.name + "\"", problem);
               out.value({std::move(v.name), v.type, std::move(v.data)});
             }
           });
}

// ----- the export's target -----

[[noreturn]] void cannotWrite(const std::string& file, int error) {
  fail("ERROR: Cannot write " + file + ": " + std::strerror(error) + ".");
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// `path` with its folder made absolute and free of links, so that two names
// of one place compare equal whether or not the file exists yet.
std::string canonicalPlace(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(folderOf(path).c_str(), buffer)) return path;
  return std::string(buffer) + "/" + baseNameOf(path);
}

// Follows symbolic links from `path` to a name that is not one (which need
// not exist: a dangling link is followed to the file it would create).
std::string followLinks(const std::string& file) {
  std::string path = file;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) cannotWrite(file, errno);
    link.resize(static_cast<std::size_t>(n));
    path = link.front() == '/' ? link : folderOf(path) + "/" + link;
  }
  cannotWrite(file, ELOOP);
}

struct Target {
  enum Kind { StandardOutput, WriteThrough, Replace } kind;
  std::string path;  // what is opened or replaced
  bool exists = false;
  struct stat st {};  // of the existing file
};

Target targetOf(const std::string& file) {
  struct stat out {};
  const bool haveOut = ::fstat(STDOUT_FILENO, &out) == 0;
  if (file == "-") return {Target::StandardOutput, file, haveOut, out};
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    // Our own standard output by another name (/dev/stdout): written as "-"
    // is, so that a file it is redirected to keeps receiving it.
    if (haveOut && sameFile(st, out)) return {Target::StandardOutput, file, true, st};
    if (S_ISDIR(st.st_mode)) fail("ERROR: Cannot write " + file + ": it is a folder.");
    if (!S_ISREG(st.st_mode)) return {Target::WriteThrough, file, true, st};
    std::string real = followLinks(file);
    struct stat again {};
    // A name that leads nowhere else (a deleted file behind /proc/self/fd)
    // can only be written through.
    if (::stat(real.c_str(), &again) != 0 || !sameFile(st, again))
      return {Target::WriteThrough, file, true, st};
    // A file its owner made read-only is not replaced behind their back.
    if (::access(real.c_str(), W_OK) != 0) cannotWrite(file, errno);
    return {Target::Replace, real, true, st};
  }
  if (errno != ENOENT) cannotWrite(file, errno);
  return {Target::Replace, followLinks(file), false, {}};
}

// The database files of both hives, with SQLite's companions: replacing
// one would destroy the store, or hand it a journal that is not its own.
void refuseStoreFiles(const std::string& file, const Target& target) {
  const std::string place = canonicalPlace(target.path);
  for (RegistryRoot root : {RegistryRoot::CurrentUser, RegistryRoot::LocalMachine}) {
    const std::string db = RegistryDatabase::fileOf(root);
    if (db.empty()) continue;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      const std::string own = db + suffix;
      struct stat st {};
      if ((target.exists && ::stat(own.c_str(), &st) == 0 && sameFile(st, target.st)) ||
          (target.kind == Target::Replace && canonicalPlace(own) == place))
        fail("ERROR: Cannot write " + file + ": it is " + own +
             ", a file of the registry store itself.");
    }
  }
}

bool writeAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      struct pollfd p {
        fd, POLLOUT, 0
      };
      ::poll(&p, 1, -1);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Writes a new file beside `target`, of the old file's mode and owner or
// of the usual mode of a new file, and renames it over the target once it
// is complete and on disk. On failure nothing of it is left.
void replaceFile(const std::string& file, const Target& target, const std::string& bytes) {
  std::string temp = folderOf(target.path) + "/." + baseNameOf(target.path) + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) cannotWrite(file, errno);
  mode_t mode = 0;
  if (target.exists) {
    mode = target.st.st_mode & 07777;
    // Only root may give the file away; anyone else's copy becomes theirs,
    // as with any editor that saves by renaming.
    static_cast<void>(::fchown(fd, target.st.st_uid, target.st.st_gid));
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  int error = 0;
  if (::fchmod(fd, mode) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), target.path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    cannotWrite(file, error);
  }
  // The rename itself on disk; a failure here loses nothing already written.
  int folder = ::open(folderOf(target.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

void writeThrough(const std::string& file, const Target& target, const std::string& bytes) {
  if (target.kind == Target::StandardOutput) {
    std::cout.flush();
    if (!writeAll(STDOUT_FILENO, bytes)) cannotWrite(file, errno);
    return;
  }
  int fd = ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) cannotWrite(file, errno);
  int error = writeAll(fd, bytes) ? 0 : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) cannotWrite(file, error);
}

int exportFile(int argc, char** argv) {
  Args a = parseArgs(argc, argv, {}, {"y"});
  if (a.positional.size() != 2) syntax("export", "a key name and a file name expected");
  Key key = parseKey("export", a.positional[0]);
  const std::string& file = a.positional[1];
  const Target target = targetOf(file);
  refuseStoreFiles(file, target);
  findExisting(key, RegistryDatabase::Access::Read);
  reg::RegWriter writer;
  {
    // One read transaction, so that the file shows one state of the store.
    RegistryDatabase::Transaction tx(*key.db);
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

int importFile(int argc, char** argv) {
  Args a = parseArgs(argc, argv, {}, {});
  if (a.positional.size() != 1) syntax("import", "one file name expected");
  const std::string& file = a.positional[0];
  const std::string bytes = readInput(file);
  std::vector<reg::RegOperation> ops;
  std::string error;
  if (!reg::parseRegFile(bytes, ops, error))
    fail("ERROR: " + file + ": " + error + ". Nothing was imported.");

  // All of a file or nothing: one transaction over the hives it touches,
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
  for (const auto& op : ops) {
    RegistryDatabase& db = *dbs[op.root];
    KeyId id = 0;
    Status st = Status::Ok;
    switch (op.kind) {
      case reg::RegOperation::CreateKey:
        st = db.createKey(RegistryDatabase::kHiveKey, op.path, id);
        break;
      case reg::RegOperation::DeleteKey:
        st = db.findKey(RegistryDatabase::kHiveKey, op.path, id);
        if (st == Status::Ok)
          st = id == RegistryDatabase::kHiveKey ? Status::BadPath : db.deleteTree(id);
        if (st == Status::NotFound) st = Status::Ok;  // nothing to delete
        break;
      case reg::RegOperation::SetValue:
        st = db.createKey(RegistryDatabase::kHiveKey, op.path, id);
        if (st == Status::Ok)
          st = db.writeValue(id, op.name, op.type, op.data.data(), op.data.size());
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

bool wantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "/?") == 0 || std::strcmp(argv[i], "-?") == 0 ||
        std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "/h") == 0)
      return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || wantsHelp(argc, argv)) {
    (argc < 2 ? std::cerr : std::cout) << kUsage;
    return argc < 2 ? 1 : 0;
  }
  std::string op = argv[1];
  try {
    if (strcasecmp(op.c_str(), "query") == 0) return query(argc, argv);
    if (strcasecmp(op.c_str(), "add") == 0) return add(argc, argv);
    if (strcasecmp(op.c_str(), "delete") == 0) return remove(argc, argv);
    if (strcasecmp(op.c_str(), "export") == 0) return exportFile(argc, argv);
    if (strcasecmp(op.c_str(), "import") == 0) return importFile(argc, argv);
    std::cerr << "ERROR: Invalid operation \"" << op
              << "\": use query, add, delete, export or import.\n"
              << kUsage;
    return 1;
  } catch (const Failure& f) {
    std::cerr << f.message << "\n";
    return 1;
  }
}
