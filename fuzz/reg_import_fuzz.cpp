// "quenfold-reg import" on any file, run through the tool's own main
// against a store in a folder of this target's own, which is reset to the
// same few keys and values before every input. Checked: an import the tool
// rejects (exit status 1) leaves the dump of both hives as it was; one it
// accepts survives a round trip, that is, exporting each hive and importing
// the exports back is accepted and changes nothing.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_scratch.h"
#include "platform/posix/system_registry_sqlite.h"

// tools/quenfold-reg/main.cpp, compiled into this target with its main
// renamed (fuzz/CMakeLists.txt).
int quenfoldRegMain(int argc, char** argv);

namespace {

using quenfold::platform::RegistryDatabase;
using quenfold::platform::RegistryRoot;
using Status = RegistryDatabase::Status;

std::string folder;
std::shared_ptr<RegistryDatabase> hives[2];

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

void dumpKey(RegistryDatabase& db, RegistryDatabase::KeyId id, const std::string& path,
             std::string& out) {
  std::vector<RegistryDatabase::Value> values;
  std::vector<RegistryDatabase::SubKey> subKeys;
  FUZZ_CHECK(db.listValues(id, values) == Status::Ok);
  FUZZ_CHECK(db.listSubKeys(id, subKeys) == Status::Ok);
  out += "[" + path + "]\n";
  for (const auto& v : values) {
    out += hex(v.name) + " " + std::to_string(v.type) + " " + hex(v.data) + "\n";
  }
  for (const auto& s : subKeys) dumpKey(db, s.id, path + "\\" + hex(s.name), out);
}

std::string dump() {
  std::string out;
  for (auto& db : hives) dumpKey(*db, RegistryDatabase::kHiveKey, "", out);
  return out;
}

// Both hives back to the same content: keys with a value of each kind the
// import writes, so that a rejected import has something to spoil.
void reset() {
  for (auto& db : hives) {
    RegistryDatabase::Transaction tx(*db);
    FUZZ_CHECK(tx.ok());
    std::vector<RegistryDatabase::SubKey> subKeys;
    FUZZ_CHECK(db->listSubKeys(RegistryDatabase::kHiveKey, subKeys) == Status::Ok);
    for (const auto& s : subKeys) FUZZ_CHECK(db->deleteTree(s.id) == Status::Ok);
    FUZZ_CHECK(db->deleteAllValues(RegistryDatabase::kHiveKey) == Status::Ok);
    RegistryDatabase::KeyId id = 0;
    FUZZ_CHECK(db->createKey(RegistryDatabase::kHiveKey, "Software\\Quenfold\\Seed", id) == Status::Ok);
    FUZZ_CHECK(db->writeValue(id, "Text", 1, "value", 6) == Status::Ok);
    FUZZ_CHECK(db->writeValue(id, "Number", 4, "\x2a\0\0\0", 4) == Status::Ok);
    FUZZ_CHECK(db->writeValue(id, "", 3, "\x01\x02", 2) == Status::Ok);
    FUZZ_CHECK(db->createKey(RegistryDatabase::kHiveKey, "Software\\Other", id) == Status::Ok);
    FUZZ_CHECK(db->writeValue(RegistryDatabase::kHiveKey, "AtHive", 7, "a\0b\0\0", 5) == Status::Ok);
    FUZZ_CHECK(tx.commit());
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
  hives[0] = RegistryDatabase::forRoot(RegistryRoot::CurrentUser);
  hives[1] = RegistryDatabase::forRoot(RegistryRoot::LocalMachine);
  FUZZ_CHECK(hives[0] && hives[1]);
  // The tool's messages would drown the fuzzer's.
  std::cout.rdbuf(nullptr);
  std::cerr.rdbuf(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reset();
  const std::string before = dump();
  const std::string input = folder + "/input.reg";
  writeFile(input, data, size);
  const int status = tool({"import", input});
  FUZZ_CHECK(status == 0 || status == 1);
  const std::string after = dump();
  if (status == 1) {
    FUZZ_CHECK(after == before);
    return 0;
  }
  const std::string exports[2] = {folder + "/user.reg", folder + "/machine.reg"};
  FUZZ_CHECK(tool({"export", "HKCU", exports[0], "/y"}) == 0);
  FUZZ_CHECK(tool({"export", "HKLM", exports[1], "/y"}) == 0);
  for (const auto& e : exports) FUZZ_CHECK(tool({"import", e}) == 0);
  FUZZ_CHECK(dump() == after);
  return 0;
}
