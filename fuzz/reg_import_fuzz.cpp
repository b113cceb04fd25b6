// "quenfold-reg import" on any file, and "quenfold-reg export" of any names,
// run through the tool's own main against a store in a folder of this
// target's own. Each input is used twice, on a store reset to the same few
// keys and values:
// - as a .reg file, imported with /strict and without: an import the tool
//   rejects (exit status 1) leaves the dump of both hives as it was; a file
//   that /strict takes whole is imported the same without it; a file the
//   import takes (skipping what it cannot read) survives a round trip;
// - as a list of names and data written straight into the store, so that
//   names the import cannot produce get exported too: the store survives a
//   round trip.
// A round trip exports each hive, empties the store, imports the exports and
// finds the store as it was (but for the NUL that REG_EXPAND_SZ and
// REG_MULTI_SZ data gets where it lacks one). An export may refuse only a store that holds a
// name with a line end or a NUL, or one beyond Win32's limits; it then
// writes nothing.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"
#include "platform/registry_hive.h"

// quenfold-reg's sources (tools/quenfold-reg/sources.cmake), compiled into
// this target with its main renamed (fuzz/CMakeLists.txt).
int quenfoldRegMain(int argc, char** argv);

namespace {

using quenfold::platform::RegistryHive;
using quenfold::platform::RegistryRoot;
using Status = RegistryHive::Status;

std::string folder;
RegistryHive hives[2];

int tool(std::vector<std::string> args) {
  args.insert(args.begin(), "quenfold-reg");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return quenfoldRegMain(static_cast<int>(args.size()), argv.data());
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Whether a name is one an export may refuse: a line end or a NUL in it,
// or more bytes than Win32 allows characters (a character takes at least
// one byte).
bool unexportable(const std::string& name, std::size_t limit) {
  return name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos || name.size() > limit;
}

struct Dump {
  std::string text;
  bool exportable[2] = {true, true};  // per hive
};

void dumpKey(const RegistryHive& db, RegistryHive::KeyId id, const std::string& path,
             std::size_t depth, std::string& out, bool& exportable) {
  std::vector<RegistryHive::Value> values;
  std::vector<RegistryHive::SubKey> subKeys;
  FUZZ_CHECK(db.listValues(id, values) == Status::Ok);
  FUZZ_CHECK(db.listSubKeys(id, subKeys) == Status::Ok);
  if (depth > 512) exportable = false;
  out += "[" + path + "]\n";
  for (const auto& v : values) {
    if (unexportable(v.name, 16383)) exportable = false;
    // A string of no bytes is exported as "", which imports as the empty
    // string with its NUL.
    const bool noBytes = v.type == 1 && v.data.empty();
    // REG_EXPAND_SZ and REG_MULTI_SZ data without its closing NUL gets one
    // on import, as Windows' import appends it.
    std::string data = v.data;
    if ((v.type == 2 || v.type == 7) && !data.empty() && data.back() != '\0') data.push_back('\0');
    out += hex(v.name) + " " + std::to_string(v.type) + " " + (noBytes ? "00" : hex(data)) + "\n";
  }
  for (const auto& s : subKeys) {
    if (unexportable(s.name, 255)) exportable = false;
    dumpKey(db, s.id, path + "\\" + hex(s.name), depth + 1, out, exportable);
  }
}

Dump dump() {
  Dump out;
  for (int h = 0; h < 2; ++h)
    dumpKey(hives[h], RegistryHive::kHiveKey, "", 0, out.text, out.exportable[h]);
  return out;
}

void clear(const RegistryHive& db) {
  std::vector<RegistryHive::SubKey> subKeys;
  FUZZ_CHECK(db.listSubKeys(RegistryHive::kHiveKey, subKeys) == Status::Ok);
  for (const auto& s : subKeys) FUZZ_CHECK(db.deleteTree(s.id) == Status::Ok);
  FUZZ_CHECK(db.deleteAllValues(RegistryHive::kHiveKey) == Status::Ok);
}

// Both hives back to the same content: keys with a value of each kind the
// import writes, so that a rejected import has something to spoil.
void reset() {
  for (auto& db : hives) {
    RegistryHive::Transaction tx(db);
    FUZZ_CHECK(tx.ok());
    clear(db);
    RegistryHive::KeyId id = 0;
    FUZZ_CHECK(db.createKey(RegistryHive::kHiveKey, "Software\\Quenfold\\Seed", id) == Status::Ok);
    FUZZ_CHECK(db.writeValue(id, "Text", 1, "value", 6) == Status::Ok);
    FUZZ_CHECK(db.writeValue(id, "Number", 4, "\x2a\0\0\0", 4) == Status::Ok);
    FUZZ_CHECK(db.writeValue(id, "", 3, "\x01\x02", 2) == Status::Ok);
    FUZZ_CHECK(db.createKey(RegistryHive::kHiveKey, "Software\\Other", id) == Status::Ok);
    FUZZ_CHECK(db.writeValue(RegistryHive::kHiveKey, "AtHive", 7, "a\0b\0\0", 5) == Status::Ok);
    FUZZ_CHECK(tx.commit());
  }
}

// Exports both hives, empties the store and imports the exports: the store
// must come back as it was. A hive whose export is refused must hold a
// name that allows it, and its file must not have been written.
void roundTrip() {
  const Dump state = dump();
  const std::string exports[2] = {folder + "/user.reg", folder + "/machine.reg"};
  const char* const roots[2] = {"HKCU", "HKLM"};
  bool refused = false;
  for (int h = 0; h < 2; ++h) {
    std::remove(exports[h].c_str());
    const int status = tool({"export", roots[h], exports[h], "/y"});
    FUZZ_CHECK(status == 0 || status == 1);
    if (status == 1) {
      FUZZ_CHECK(!state.exportable[h]);
      FUZZ_CHECK(access(exports[h].c_str(), F_OK) != 0);
      refused = true;
    }
  }
  if (refused) return;
  for (auto& db : hives) {
    RegistryHive::Transaction tx(db);
    FUZZ_CHECK(tx.ok());
    clear(db);
    FUZZ_CHECK(tx.commit());
  }
  // An export has no line the import would skip.
  for (const auto& e : exports) FUZZ_CHECK(tool({"import", e, "/strict"}) == 0);
  FUZZ_CHECK(dump().text == state.text);
}

// The input as names and data: each chunk is a length byte (below 0xF0; or
// 0xF0 + the high four bits of a 12-bit length and a byte more) and that
// many bytes. Chunks come in threes: a path below Fuzz (backslashes make
// levels), a value name, the data. Whatever the store itself refuses is
// left out.
void writeNames(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> chunks;
  for (std::size_t i = 0; i < size;) {
    std::size_t length = data[i++];
    if (length >= 0xF0) {
      if (i == size) break;
      length = (length - 0xF0) << 8 | data[i++];
    }
    length = std::min(length, size - i);
    chunks.emplace_back(reinterpret_cast<const char*>(data + i), length);
    i += length;
  }
  static const std::uint32_t types[] = {1, 2, 7, 3, 4, 0, 11};
  for (std::size_t c = 0; c + 2 < chunks.size(); c += 3) {
    const RegistryHive& db = hives[c / 3 % 2];
    RegistryHive::KeyId id = 0;
    if (db.createKey(RegistryHive::kHiveKey, "Fuzz\\" + chunks[c], id) != Status::Ok) continue;
    const std::string& bytes = chunks[c + 2];
    db.writeValue(id, chunks[c + 1], types[c / 3 % 7], bytes.data(), bytes.size());
  }
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
  FUZZ_CHECK(std::fclose(f) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory where possible: the store syncs every commit.
  folder = fuzz::makeScratchFolder("reg", true);
  FUZZ_CHECK(setenv("QUENFOLD_REGISTRY_DIR", (folder + "/registry").c_str(), 1) == 0);
  // The store stays open between inputs: these handles hold it.
  hives[0] = RegistryHive::open(RegistryRoot::CurrentUser);
  hives[1] = RegistryHive::open(RegistryRoot::LocalMachine);
  FUZZ_CHECK(hives[0] && hives[1]);
  // The tool's messages would drown the fuzzer's.
  std::cout.rdbuf(nullptr);
  std::cerr.rdbuf(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reset();
  const std::string before = dump().text;
  const std::string input = folder + "/input.reg";
  writeFile(input, data, size);
  const int strict = tool({"import", input, "/strict"});
  FUZZ_CHECK(strict == 0 || strict == 1);
  const std::string strictState = dump().text;
  if (strict == 1) FUZZ_CHECK(strictState == before);
  reset();
  const int status = tool({"import", input});
  FUZZ_CHECK(status == 0 || status == 1);
  if (status == 1) {
    FUZZ_CHECK(strict == 1);
    FUZZ_CHECK(dump().text == before);
  } else {
    if (strict == 0) FUZZ_CHECK(dump().text == strictState);
    roundTrip();
  }

  reset();
  writeNames(data, size);
  roundTrip();
  return 0;
}
