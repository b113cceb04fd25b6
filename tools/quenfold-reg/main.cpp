// quenfold-reg: the Windows "reg" command over the POSIX registry store.
//
//   quenfold-reg query   KEY [/v NAME | /ve] [/s]
//   quenfold-reg add     KEY [/v NAME | /ve] [/t TYPE] [/s SEP] [/d DATA] [/f]
//   quenfold-reg delete  KEY [/v NAME | /ve | /va] [/f]
//   quenfold-reg copy    KEY1 KEY2 [/s] [/f]
//   quenfold-reg compare KEY1 KEY2 [/v NAME | /ve] [/oa | /od | /os | /on] [/s]
//   quenfold-reg export  KEY FILE [/y]
//   quenfold-reg import  FILE [/strict]
//
// It works on the same databases as the library (QUENFOLD_REGISTRY_DIR or
// the default places) and is built from the store alone, so it needs none of
// the library's data files. Every change is one transaction; input that is
// not understood changes nothing and exits with status 1 and a message on
// standard error. Command lines, output and exit statuses are those of
// Windows' reg.exe, but for the departures that the README lists; compare
// exits with 0 for identical keys, 2 for different ones and 1 on an error.
// Switches may be written with / or -, in any case, and each at most once;
// /reg:32 and /reg:64 are taken and ignored, as the store has a single view.
//
// import reads a .reg file as regedit does: a line it cannot understand is
// skipped, named with its number and the reason on standard error, and the
// rest is imported with exit status 0; /strict refuses the whole file at
// its first such line instead. What is imported commits as one transaction,
// across both hives where the file touches both (reg_file.h has the rules).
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
const char* const kDone = "The operation completed successfully.\n";
const char* const kCanceled = "The operation was canceled by the user.\n";

struct Failure {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

[[noreturn]] void syntax(const std::string& op, const std::string& why) {
  fail("ERROR: Invalid syntax: " + why + "\nType \"quenfold-reg " + op + " /?\" for usage.");
}

const char* const kKeyHelp =
    "KEY     HKCU, HKEY_CURRENT_USER, HKLM or HKEY_LOCAL_MACHINE, then \\path\n";
const char* const kStoreHelp =
    "The registry is the store of user.db and machine.db in QUENFOLD_REGISTRY_DIR, or\n"
    "${XDG_CONFIG_HOME:-$HOME/.config}/quenfold/registry/user.db and\n"
    "/var/lib/quenfold/registry/machine.db. String data is taken as UTF-8.\n";

struct Help {
  const char* op;
  const char* text;
};

const Help kHelp[] = {
    {"query",
     "quenfold-reg query KEY [/v NAME | /ve] [/s]\n"
     "\n"
     "/v NAME  the value NAME only; with /s, in KEY and every key below it\n"
     "/ve      the default value (\"(value not set)\" if the key has none)\n"
     "/s       KEY and every key below it\n"},
    {"add",
     "quenfold-reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
     "\n"
     "/v NAME  the value to set; /ve or neither of them: the default value, so that\n"
     "         \"add KEY\" creates KEY with an empty default value\n"
     "/t TYPE  REG_SZ (the default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD,\n"
     "         REG_DWORD_LITTLE_ENDIAN, REG_QWORD, REG_BINARY or REG_NONE\n"
     "/d DATA  REG_DWORD: decimal or 0x hexadecimal, required; REG_QWORD likewise, also\n"
     "         negative (-1 is 0xffffffffffffffff); REG_BINARY: hexadecimal digits, an\n"
     "         odd count read with a leading 0; REG_MULTI_SZ: strings separated by \\0\n"
     "         (or by SEPARATOR), none of them empty but a last one; REG_NONE: a string\n"
     "/s SEP   the separator of REG_MULTI_SZ strings, one character\n"
     "/f       no question before overwriting a value\n"},
    {"delete",
     "quenfold-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
     "\n"
     "/v NAME  the value NAME; /ve the default value; /va every value of KEY;\n"
     "         none of them: KEY with everything below it\n"
     "/f       no question before deleting\n"},
    {"copy",
     "quenfold-reg copy KEY1 KEY2 [/s] [/f]\n"
     "\n"
     "Copies the values of KEY1 into KEY2, which is created if missing.\n"
     "/s       also every key below KEY1, with its values\n"
     "/f       no question before overwriting a value of KEY2\n"
     "KEY2 may be neither KEY1 nor (with /s) a key below it.\n"},
    {"compare",
     "quenfold-reg compare KEY1 KEY2 [/v NAME | /ve] [/oa | /od | /os | /on] [/s]\n"
     "\n"
     "/v NAME  the value NAME only; /ve the default value only\n"
     "/s       also every key below KEY1 and KEY2\n"
     "/od      lists the differences (the default); /oa the differences and the\n"
     "         matches; /os the matches; /on nothing but the result\n"
     "Exit status: 0 identical, 2 different, 1 an error.\n"},
    {"export",
     "quenfold-reg export KEY FILE [/y]\n"
     "\n"
     "Writes KEY and everything below it to FILE as a .reg file (UTF-16).\n"
     "FILE     - is standard output\n"
     "/y       no question before overwriting FILE\n"},
    {"import",
     "quenfold-reg import FILE [/strict]\n"
     "\n"
     "Applies the .reg file FILE as one transaction. A line that is not understood is\n"
     "skipped, named on standard error, and the rest imported.\n"
     "/strict  refuse the whole file at its first malformed line; nothing is imported\n"},
};

void printHelp(std::ostream& out, const char* op) {
  for (const Help& h : kHelp) {
    if (op && strcasecmp(op, h.op) == 0) {
      out << h.text << "\n" << kKeyHelp << "\n" << kStoreHelp;
      return;
    }
  }
  out << "quenfold-reg OPERATION [parameters]\n\n";
  // Each operation's first line, without the program's name.
  for (const Help& h : kHelp) {
    const std::string first(h.text, std::strchr(h.text, '\n'));
    out << "  " << first.substr(first.find(' ') + 1) << "\n";
  }
  out << "\n"
      << kKeyHelp
      << "Switches begin with / or -. \"quenfold-reg OPERATION /?\" explains one operation.\n\n"
      << kStoreHelp;
}

// "/name" or "-name" in any case.
bool sameSwitch(const std::string& arg, const char* name) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  return strcasecmp(arg.c_str() + 1, name) == 0;
}

// Asks on standard output, answers from standard input; end of input is no.
// `all`, if given, also takes "All" and is then set.
bool confirm(const std::string& question, bool* all = nullptr) {
  std::cout << question << (all ? "(Yes/No/All)? " : "(Yes/No)? ") << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    std::cout << "\n";
    return false;
  }
  const char c = answer.empty() ? '\0' : static_cast<char>(std::tolower(answer[0]));
  if (all && c == 'a') *all = true;
  return c == 'y' || (all && c == 'a');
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
void openStore(Key& key, RegistryDatabase::Access access = RegistryDatabase::Access::ReadWrite) {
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

std::string displayName(const std::string& name) { return name.empty() ? "(Default)" : name; }

std::string typeText(std::uint32_t type) {
  const char* name = typeName(type);
  return name ? name : "REG_TYPE_" + hexNumber(type);
}

// A line of query's listing: name, type and data, each after four spaces.
void printValue(const RegistryDatabase::Value& v) {
  std::cout << "    " << displayName(v.name) << "    " << typeText(v.type) << "    "
            << displayData(v.type, v.data) << "\n";
}

// An unsigned number in decimal or 0x hexadecimal, at most `max`; with
// `negative`, also one with a minus sign, taken modulo 2^64 as reg.exe
// takes it for REG_QWORD (-1 is 0xffffffffffffffff).
std::optional<std::uint64_t> parseNumber(std::string text, std::uint64_t max, bool negative) {
  bool minus = false;
  if (negative && !text.empty() && text[0] == '-') {
    minus = true;
    text.erase(0, 1);
  }
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex && !std::isxdigit(static_cast<unsigned char>(text[2]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  if (errno || *end || v > max) return std::nullopt;
  return minus ? std::uint64_t{0} - v : v;
}

std::string utf16z(const std::string& text) {
  std::string out;
  for (char16_t c : reg::bytesToUtf16(text)) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out + std::string(2, '\0');
}

// The bytes of `d` as a value of type `typeArg`. `d` is null without /d.
std::string encodeData(const std::string& typeArg, const std::string* d, const std::string& sep,
                       std::uint32_t& type) {
  std::string t;
  for (char c : typeArg)
    t.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  const std::string text = d ? *d : std::string();
  std::string data;
  if (t == "REG_SZ" || t == "REG_EXPAND_SZ") {
    type = t == "REG_SZ" ? 1 : 2;
    return text + '\0';
  }
  if (t == "REG_NONE") {
    // reg.exe stores the data of REG_NONE as a string, in UTF-16.
    type = 0;
    return utf16z(text);
  }
  if (t == "REG_MULTI_SZ") {
    type = 7;
    // Strings between separators; only the last may be empty, so that a
    // closing separator ("a\0") is taken and an empty string is not.
    for (std::size_t pos = 0; !text.empty();) {
      std::size_t end = text.find(sep, pos);
      std::string item = text.substr(pos, end == std::string::npos ? end : end - pos);
      if (end == std::string::npos) {
        if (!item.empty()) data += item + '\0';
        break;
      }
      if (item.empty())
        fail("ERROR: Invalid data \"" + text +
             "\" for REG_MULTI_SZ: an empty string before a separator.");
      data += item + '\0';
      pos = end + sep.size();
    }
    return data + '\0';
  }
  if (t == "REG_DWORD" || t == "REG_DWORD_LITTLE_ENDIAN" || t == "REG_QWORD") {
    const bool wide = t == "REG_QWORD";
    type = wide ? 11 : 4;
    if (!d) syntax("add", t + " needs /d DATA");
    auto n = parseNumber(*d, wide ? UINT64_MAX : UINT32_MAX, wide);
    if (!n)
      fail("ERROR: Invalid data \"" + text + "\" for " + t + ": expected " +
           (wide ? "a 64-bit number, decimal (also negative)"
                 : "an unsigned 32-bit number, decimal") +
           " or 0x hexadecimal.");
    for (int b = 0; b < (wide ? 8 : 4); ++b)
      data.push_back(static_cast<char>(*n >> (8 * b) & 0xFF));
    return data;
  }
  if (t == "REG_BINARY") {
    type = 3;
    if (text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      fail("ERROR: Invalid data \"" + text + "\" for REG_BINARY: expected hexadecimal digits.");
    // An odd count is read with a leading zero: "ABC" is 0a bc.
    const std::string digits = text.size() % 2 ? "0" + text : text;
    for (std::size_t i = 0; i < digits.size(); i += 2)
      data.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return data;
  }
  fail("ERROR: Invalid type \"" + typeArg +
       "\": use REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_DWORD_LITTLE_ENDIAN,"
       " REG_QWORD, REG_BINARY or REG_NONE.");
}

// ----- operations -----

struct Args {
  std::string op;
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // lower-case switch -> its argument
};

bool viewSwitch(const std::string& arg) {
  return sameSwitch(arg, "reg:32") || sameSwitch(arg, "reg:64");
}

// Switches that take an argument, and those that take none, of one
// operation; each may be given once. Arguments from `first` on are read;
// with `fixed`, the first `fixed` of them are positional whatever they
// look like, and every later one must be a switch.
Args parseArgs(int argc, char** argv, std::vector<std::string> withArg,
               std::vector<std::string> flags, int first = 2, std::size_t fixed = 0) {
  Args a;
  a.op = argv[1];
  for (int i = 2; i < first && i < argc; ++i) a.positional.push_back(argv[i]);
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (a.positional.size() < fixed) {
      a.positional.push_back(arg);
      continue;
    }
    bool matched = false;
    for (const auto& s : withArg) {
      if (!matched && sameSwitch(arg, s.c_str())) {
        if (i + 1 >= argc) syntax(a.op, "/" + s + " needs a value");
        if (a.options.count(s)) syntax(a.op, "/" + s + " given twice");
        a.options[s] = argv[++i];
        matched = true;
      }
    }
    for (const auto& s : flags) {
      if (!matched && sameSwitch(arg, s.c_str())) {
        if (a.options.count(s)) syntax(a.op, "/" + s + " given twice");
        a.options[s] = "";
        matched = true;
      }
    }
    if (!matched && viewSwitch(arg)) {
      if (a.options.count("reg:")) syntax(a.op, "/reg:32 or /reg:64 given twice");
      a.options["reg:"] = arg;
      matched = true;
    }
    if (!matched && fixed > 0) syntax(a.op, "\"" + arg + "\" is not a switch of " + a.op);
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

const char* const kNotSet = "    (Default)    REG_SZ    (value not set)\n";

// Without /s: a blank line, then, if the key has values, its name, the
// values and a blank line; then the full names of its sub-keys. With /s:
// a blank line, then every key's name and values, each followed by a blank
// line.
void queryKey(Key& key, bool recurse) {
  std::cout << "\n";
  if (recurse) {
    walkTree(*key.db, key.id, key.fullName,
             [&](KeyId id, const std::string& fullName, const std::string&, std::size_t) {
               std::cout << fullName << "\n";
               for (const auto& v : valuesOf(*key.db, id)) printValue(v);
               std::cout << "\n";
             });
    return;
  }
  const auto values = valuesOf(*key.db, key.id);
  const auto subKeys = subKeysOf(*key.db, key.id);
  if (!values.empty()) {
    std::cout << key.fullName << "\n";
    for (const auto& v : values) printValue(v);
    std::cout << "\n";
  }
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
  if (!has(a, "s")) {
    const auto values = valuesOf(*key.db, key.id);
    const RegistryDatabase::Value* v = findValue(values, *name);
    // A key without a default value shows it as not set, and that is no error.
    if (!v && !name->empty()) fail(kNotFound);
    std::cout << "\n" << key.fullName << "\n";
    if (v)
      printValue(*v);
    else
      std::cout << kNotSet;
    std::cout << "\n";
    return 0;
  }
  // A search through the tree, which reports the number of keys that hold
  // the value and fails if none does.
  std::size_t matches = 0;
  std::cout << "\n";
  walkTree(*key.db, key.id, key.fullName,
           [&](KeyId id, const std::string& fullName, const std::string&, std::size_t) {
             const auto values = valuesOf(*key.db, id);
             if (const RegistryDatabase::Value* v = findValue(values, *name)) {
               std::cout << fullName << "\n";
               printValue(*v);
               std::cout << "\n";
               ++matches;
             }
           });
  std::cout << "End of search: " << matches << " match(es) found.\n";
  return matches > 0 ? 0 : 1;
}

void refuseHive(const Key& key, const std::string& arg) {
  if (key.path.empty())
    fail("ERROR: Invalid key name \"" + arg + "\": values cannot be set on a hive itself.");
}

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
  std::string sep = has(a, "s") ? a.options.at("s") : "\\0";
  if (has(a, "s") && sep.size() != 1) syntax("add", "/s takes a single character");
  std::uint32_t type = 0;
  const std::string data = encodeData(has(a, "t") ? a.options.at("t") : "REG_SZ",
                                      has(a, "d") ? &a.options.at("d") : nullptr, sep, type);
  openStore(key);
  if (!has(a, "f")) {
    KeyId id = 0;
    std::uint32_t oldType = 0;
    std::string old;
    if (key.db->findKey(RegistryDatabase::kHiveKey, key.path, id) == Status::Ok &&
        key.db->readValue(id, name, nullptr, oldType, old) == Status::Ok &&
        !confirm("Value " + displayName(name) + " exists, overwrite")) {
      std::cout << kCanceled;
      return 1;
    }
  }
  RegistryDatabase::Transaction tx(*key.db);
  if (!tx.ok()) fail("ERROR: The registry store is busy or cannot be written.");
  Status st = key.db->createKey(RegistryDatabase::kHiveKey, key.path, key.id);
  if (st == Status::BadPath) fail("ERROR: Invalid key name \"" + a.positional[0] + "\".");
  if (st != Status::Ok) fail("ERROR: The key could not be created.");
  if (key.db->writeValue(key.id, name, type, data.data(), data.size()) != Status::Ok)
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
  if (!name && !all && key.id == RegistryDatabase::kHiveKey)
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
  Status st = all    ? key.db->deleteAllValues(key.id)
              : name ? key.db->deleteValue(key.id, *name)
                     : key.db->deleteTree(key.id);
  if (st == Status::NotFound || st == Status::KeyGone) fail(kNotFound);
  if (st != Status::Ok) fail("ERROR: The registry store could not be changed.");
  std::cout << kDone;
  return 0;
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
    std::string path;
    std::vector<RegistryDatabase::Value> values;
  };
  std::vector<Part> parts;
  auto collect = [&](KeyId id, const std::string& fullName, const std::string&, std::size_t below) {
    parts.push_back({below ? fullName.substr(from.fullName.size() + 1) : std::string(),
                     valuesOf(*from.db, id)});
  };
  if (recurse)
    walkTree(*from.db, from.id, from.fullName, collect);
  else
    collect(from.id, from.fullName, {}, 0);

  // The questions come before the transaction, which holds other writers.
  bool all = has(a, "f");
  std::map<std::pair<std::size_t, std::size_t>, bool> skip;
  for (std::size_t p = 0; p < parts.size() && !all; ++p) {
    KeyId id = 0;
    const std::string path = parts[p].path.empty() ? to.path : to.path + "\\" + parts[p].path;
    if (to.db->findKey(RegistryDatabase::kHiveKey, path, id) != Status::Ok) continue;
    for (std::size_t v = 0; v < parts[p].values.size() && !all; ++v) {
      std::uint32_t type = 0;
      std::string data;
      if (to.db->readValue(id, parts[p].values[v].name, nullptr, type, data) != Status::Ok)
        continue;
      if (!confirm("Value " + displayName(parts[p].values[v].name) + " exists in " +
                       reg::rootName(to.root) + "\\" + path + ", overwrite",
                   &all)) {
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
    Status st = to.db->createKey(RegistryDatabase::kHiveKey, path, id);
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

class Comparison {
 public:
  enum Output { Differences, All, Matches, Nothing };
  Comparison(RegistryDatabase& first, RegistryDatabase& second, Output output,
             std::optional<std::string> only)
      : first_(first), second_(second), output_(output), only_(std::move(only)) {}

  // Compares the values of two keys, and with `recurse` their sub-keys,
  // matched by name; a sub-key on one side only is a difference, and is not
  // entered. The order is that of a walk, each pair of keys before the
  // pairs below it; a stack of pending steps rather than recursion, so that
  // however deep the trees, the walk needs no more stack.
  void keys(KeyId a, const std::string& aName, KeyId b, const std::string& bName, bool recurse) {
    struct Step {
      KeyId a = 0, b = 0;  // a pair to compare, or
      char mark = 0;       // with a mark, a sub-key on one side only
      std::string aName, bName;
    };
    std::vector<Step> steps{{a, b, 0, aName, bName}};
    while (!steps.empty()) {
      Step step = std::move(steps.back());
      steps.pop_back();
      if (step.mark) {
        key(step.mark, step.aName);
        continue;
      }
      values(step.a, step.aName, step.b, step.bName);
      if (!recurse) continue;
      // Partners are looked up by the store's index, not by scanning the
      // other side's list: keys with many thousand sub-keys exist.
      auto has = [](RegistryDatabase& db, KeyId parent, const std::string& name, KeyId& partner,
                    std::string* stored) {
        const Status st = db.findKey(parent, name, partner, stored);
        if (st != Status::Ok && st != Status::NotFound)
          fail("ERROR: The registry store could not be read.");
        return st == Status::Ok;
      };
      std::vector<Step> next;
      for (const auto& s : subKeysOf(first_, step.a)) {
        KeyId partner = 0;
        std::string stored;
        if (has(second_, step.b, s.name, partner, &stored))
          next.push_back(
              {s.id, partner, 0, step.aName + "\\" + s.name, step.bName + "\\" + stored});
        else
          next.push_back({0, 0, '<', step.aName + "\\" + s.name, {}});
      }
      for (const auto& t : subKeysOf(second_, step.b)) {
        KeyId partner = 0;
        if (!has(first_, step.a, t.name, partner, nullptr))
          next.push_back({0, 0, '>', step.bName + "\\" + t.name, {}});
      }
      for (auto n = next.rbegin(); n != next.rend(); ++n) steps.push_back(std::move(*n));
    }
  }

  bool different() const { return different_; }

 private:
  void values(KeyId a, const std::string& aName, KeyId b, const std::string& bName) {
    const auto aValues = valuesOf(first_, a), bValues = valuesOf(second_, b);
    if (only_) {
      value(aName, findValue(aValues, *only_), bName, findValue(bValues, *only_));
      return;
    }
    for (const auto& v : aValues) value(aName, &v, bName, findValue(bValues, v.name));
    for (const auto& w : bValues)
      if (!findValue(aValues, w.name)) value(aName, nullptr, bName, &w);
  }

  void value(const std::string& aName, const RegistryDatabase::Value* v, const std::string& bName,
             const RegistryDatabase::Value* w) {
    if (!v && !w) return;
    if (v && w && v->type == w->type && v->data == w->data) {
      if (output_ == All || output_ == Matches) print('=', aName, *v);
      return;
    }
    different_ = true;
    if (output_ != All && output_ != Differences) return;
    if (v) print('<', aName, *v);
    if (w) print('>', bName, *w);
  }

  void key(char mark, const std::string& name) {
    different_ = true;
    if (output_ == All || output_ == Differences) std::cout << mark << " Key: " << name << "\n";
  }

  static void print(char mark, const std::string& keyName, const RegistryDatabase::Value& v) {
    std::cout << mark << " Value: " << keyName << "  " << displayName(v.name) << "  "
              << typeText(v.type) << "  " << displayData(v.type, v.data) << "\n";
  }

  RegistryDatabase& first_;
  RegistryDatabase& second_;
  Output output_;
  std::optional<std::string> only_;
  bool different_ = false;
};

int compare(int argc, char** argv) {
  Args a = parseArgs(argc, argv, {"v"}, {"ve", "s", "oa", "od", "os", "on"});
  if (a.positional.size() != 2) syntax("compare", "two key names expected");
  Key first = parseKey("compare", a.positional[0]);
  Key second = parseKey("compare", a.positional[1]);
  const auto only = valueName(a);
  Comparison::Output output = Comparison::Differences;
  int outputs = 0;
  for (auto [name, o] : {std::pair{"oa", Comparison::All},
                         {"od", Comparison::Differences},
                         {"os", Comparison::Matches},
                         {"on", Comparison::Nothing}}) {
    if (has(a, name)) {
      output = o;
      ++outputs;
    }
  }
  if (outputs > 1) syntax("compare", "/oa, /od, /os and /on exclude each other");
  if (within(first, second, false))
    fail("ERROR: The two keys are the same key: a key cannot be compared with itself.");
  openPair(first, second, false);
  findExisting(second, RegistryDatabase::Access::Read);
  if (only && !has(a, "s")) {
    // A named value that neither key holds is not there to compare.
    const auto aValues = valuesOf(*first.db, first.id), bValues = valuesOf(*second.db, second.id);
    if (!findValue(aValues, *only) && !findValue(bValues, *only)) fail(kNotFound);
  }
  Comparison c(*first.db, *second.db, output, only);
  c.keys(first.id, first.fullName, second.id, second.fullName, has(a, "s"));
  std::cout << "\nResult Compared: " << (c.different() ? "Different" : "Identical") << "\n"
            << kDone;
  return c.different() ? 2 : 0;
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
  // As reg.exe: the key and the file come first, switches only after them.
  Args a = parseArgs(argc, argv, {}, {"y"}, 2, 2);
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

// /?, -?, /h, -h (any case) or --help anywhere on the line.
bool wantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || sameSwitch(arg, "?") || sameSwitch(arg, "h")) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The tool gave the first format of the store its names in UTF-8.
  RegistryDatabase::firstFormatNamesInUtf8 = true;
  if (argc < 2) {
    std::cerr << "ERROR: Invalid syntax.\n";
    printHelp(std::cerr, nullptr);
    return 1;
  }
  if (wantsHelp(argc, argv)) {
    printHelp(std::cout, argc > 2 ? argv[1] : nullptr);
    return 0;
  }
  std::string op = argv[1];
  try {
    if (strcasecmp(op.c_str(), "query") == 0) return query(argc, argv);
    if (strcasecmp(op.c_str(), "add") == 0) return add(argc, argv);
    if (strcasecmp(op.c_str(), "delete") == 0) return remove(argc, argv);
    if (strcasecmp(op.c_str(), "copy") == 0) return copy(argc, argv);
    if (strcasecmp(op.c_str(), "compare") == 0) return compare(argc, argv);
    if (strcasecmp(op.c_str(), "export") == 0) return exportFile(argc, argv);
    if (strcasecmp(op.c_str(), "import") == 0) return importFile(argc, argv);
    std::cerr << "ERROR: Invalid operation \"" << op
              << "\": use query, add, delete, copy, compare, export or import.\n";
    printHelp(std::cerr, nullptr);
    return 1;
  } catch (const Failure& f) {
    std::cerr << f.message << "\n";
    return 1;
  }
}
