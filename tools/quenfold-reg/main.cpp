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
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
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

Key parseKey(const std::string& op, const std::string& arg) {
  Key key{};
  if (arg.rfind("\\\\", 0) == 0) fail("ERROR: Remote registries are not supported: " + arg);
  if (!reg::parseKeyName(arg, key.root, key.path))
    fail("ERROR: Invalid key name \"" + arg +
         "\": keys begin with HKCU, HKEY_CURRENT_USER, HKLM or HKEY_LOCAL_MACHINE.\n"
         "Type \"quenfold-reg " + op + " /?\" for usage.");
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
  fail("ERROR: Cannot open the registry store " + (file.empty() ? std::string("of ") + reg::rootName(key.root) : file) +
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
    case 0: return "REG_NONE";
    case 1: return "REG_SZ";
    case 2: return "REG_EXPAND_SZ";
    case 3: return "REG_BINARY";
    case 4: return "REG_DWORD";
    case 5: return "REG_DWORD_BIG_ENDIAN";
    case 6: return "REG_LINK";
    case 7: return "REG_MULTI_SZ";
    case 8: return "REG_RESOURCE_LIST";
    case 9: return "REG_FULL_RESOURCE_DESCRIPTOR";
    case 10: return "REG_RESOURCE_REQUIREMENTS_LIST";
    case 11: return "REG_QWORD";
    default: return nullptr;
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
    case 2: return data.substr(0, data.find('\0'));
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
  if (errno || *end || end == text.c_str() || (hex && text.size() == 2) || v > max) return std::nullopt;
  return v;
}

std::string encodeData(const std::string& typeArg, const std::string& d, const std::string& sep,
                       std::uint32_t& type) {
  std::string t;
  for (char c : typeArg) t.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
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
    for (int b = 0; b < (wide ? 8 : 4); ++b) data.push_back(static_cast<char>(*n >> (8 * b) & 0xFF));
    return data;
  }
  if (t == "REG_BINARY") {
    type = 3;
    if (d.size() % 2 || d.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      fail("ERROR: Invalid data \"" + d + "\" for REG_BINARY: expected pairs of hexadecimal digits.");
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

void queryKey(Key& key, KeyId id, const std::string& fullName, bool recurse) {
  std::vector<RegistryDatabase::Value> values;
  std::vector<RegistryDatabase::SubKey> subKeys;
  if (key.db->listValues(id, values) != Status::Ok || key.db->listSubKeys(id, subKeys) != Status::Ok)
    fail("ERROR: The registry store could not be read.");
  std::cout << "\n" << fullName << "\n";
  for (const auto& v : values) printValue(v);
  if (recurse) {
    for (const auto& s : subKeys) queryKey(key, s.id, fullName + "\\" + s.name, true);
    return;
  }
  if (!values.empty()) std::cout << "\n";
  for (const auto& s : subKeys) std::cout << fullName << "\\" << s.name << "\n";
}

int query(int argc, char** argv) {
  Args a = parseArgs(argc, argv, {"v"}, {"ve", "s"});
  if (a.positional.size() != 1) syntax("query", "one key name expected");
  Key key = parseKey("query", a.positional[0]);
  auto name = valueName(a);
  findExisting(key, RegistryDatabase::Access::Read);
  if (!name) {
    queryKey(key, key.id, key.fullName, has(a, "s"));
    return 0;
  }
  std::vector<RegistryDatabase::Value> values;
  if (key.db->listValues(key.id, values) != Status::Ok) fail("ERROR: The registry store could not be read.");
  for (const auto& v : values) {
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
  Key key = parseKey("add", a.positional[0]);
  auto name = valueName(a);
  // Data or a type without a value name set the key's default value.
  if (!name && (has(a, "d") || has(a, "t"))) name = std::string();
  std::string sep = has(a, "s") ? a.options.at("s") : "\\0";
  if (has(a, "s") && sep.size() != 1) syntax("add", "/s takes a single character");
  std::uint32_t type = 0;
  std::string data;
  if (name) {
    data = encodeData(has(a, "t") ? a.options.at("t") : "REG_SZ", has(a, "d") ? a.options.at("d") : "",
                      sep, type);
  }
  openStore(key);
  if (name && !has(a, "f")) {
    KeyId id = 0;
    std::uint32_t oldType = 0;
    std::string old;
    if (key.db->findKey(RegistryDatabase::kHiveKey, key.path, id) == Status::Ok &&
        key.db->readValue(id, *name, nullptr, oldType, old) == Status::Ok &&
        !confirm("Value " + (name->empty() ? std::string("(Default)") : *name) + " exists, overwrite")) {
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
    std::string what = all    ? "all values of the registry key " + key.fullName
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

void exportKey(Key& key, KeyId id, const std::string& fullName, reg::RegWriter& out) {
  std::vector<RegistryDatabase::Value> values;
  std::vector<RegistryDatabase::SubKey> subKeys;
  if (key.db->listValues(id, values) != Status::Ok || key.db->listSubKeys(id, subKeys) != Status::Ok)
    fail("ERROR: The registry store could not be read.");
  out.key(fullName);
  for (auto& v : values) out.value({v.name, v.type, v.data});
  for (const auto& s : subKeys) exportKey(key, s.id, fullName + "\\" + s.name, out);
}

int exportFile(int argc, char** argv) {
  Args a = parseArgs(argc, argv, {}, {"y"});
  if (a.positional.size() != 2) syntax("export", "a key name and a file name expected");
  Key key = parseKey("export", a.positional[0]);
  const std::string& file = a.positional[1];
  findExisting(key, RegistryDatabase::Access::Read);
  reg::RegWriter writer;
  {
    // One read transaction, so that the file shows one state of the store.
    RegistryDatabase::Transaction tx(*key.db);
    exportKey(key, key.id, key.fullName, writer);
  }
  if (!has(a, "y") && std::ifstream(file) && !confirm("File " + file + " already exists. Overwrite")) {
    std::cout << "The operation was canceled by the user.\n";
    return 1;
  }
  std::string bytes = writer.file();
  std::string temp = file + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) fail("ERROR: Cannot write " + file + ": " + std::strerror(errno));
  }
  if (std::rename(temp.c_str(), file.c_str()) != 0) {
    std::remove(temp.c_str());
    fail("ERROR: Cannot write " + file + ": " + std::strerror(errno));
  }
  std::cout << "The operation completed successfully.\n";
  return 0;
}

int importFile(int argc, char** argv) {
  Args a = parseArgs(argc, argv, {}, {});
  if (a.positional.size() != 1) syntax("import", "one file name expected");
  const std::string& file = a.positional[0];
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("ERROR: Cannot open " + file + ": " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<reg::RegOperation> ops;
  std::string error;
  if (!reg::parseRegFile(bytes, ops, error)) fail("ERROR: " + file + ": " + error + ". Nothing was imported.");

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
        if (st == Status::Ok) st = id == RegistryDatabase::kHiveKey ? Status::BadPath : db.deleteTree(id);
        if (st == Status::NotFound) st = Status::Ok;  // nothing to delete
        break;
      case reg::RegOperation::SetValue:
        st = db.createKey(RegistryDatabase::kHiveKey, op.path, id);
        if (st == Status::Ok) st = db.writeValue(id, op.name, op.type, op.data.data(), op.data.size());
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
      fail("ERROR: " + file + ": cannot apply the change to " + reg::rootName(op.root) + "\\" + op.path +
           ". Nothing was imported.");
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
    std::cerr << "ERROR: Invalid operation \"" << op << "\": use query, add, delete, export or import.\n"
              << kUsage;
    return 1;
  } catch (const Failure& f) {
    std::cerr << f.message << "\n";
    return 1;
  }
}
