// The association file reader (LocaleAssociations) on any file contents.
// The first two bytes shift the rest by up to 8191 bytes of a longer first
// key, so that line ends and carriage returns fall on every place of the
// reader's 4096-byte blocks. The table must be the one the rules at
// getLocaleAssociation in <quenfold/locale.h> give, worked out here line by
// line.
#include <quenfold/locale.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"
#include "locale/associations.h"

namespace {

std::string path;

void addLine(std::map<std::string, std::string>& table, std::string_view line) {
  const std::size_t key = line.find(';');
  if (key == line.npos || key + 1 == line.size()) return;  // fewer than two fields
  const std::size_t value = line.find(';', key + 1);
  const std::size_t length = value == line.npos ? line.npos : value - key - 1;
  table.emplace(std::string(line.substr(0, key)), std::string(line.substr(key + 1, length)));
}

std::map<std::string, std::string> expected(std::string_view file) {
  std::map<std::string, std::string> table;
  std::size_t at = 0;
  for (std::size_t feed; (feed = file.find('\n', at)) != file.npos; at = feed + 1) {
    std::string_view line = file.substr(at, feed - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    addLine(table, line);
  }
  addLine(table, file.substr(at));
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  path = fuzz::makeScratchFolder("associations") + "/associations.txt";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t shift = (data[0] | data[1] << 8) % 8192;
  std::string file(shift, 'k');
  file.append(reinterpret_cast<const char*>(data + 2), size - 2);

  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(file.data(), 1, file.size(), f) == file.size());
  FUZZ_CHECK(std::fclose(f) == 0);

  const quenfold::LocaleAssociations table(path.c_str());
  const auto want = expected(file);
  FUZZ_CHECK(table.size() == want.size());
  for (const auto& [key, value] : want) FUZZ_CHECK(table.find(key) == value);
  // A key of no line: the shared empty string.
  FUZZ_CHECK(&table.find(file + "\n") == &quenfold::LocaleAssociations::missing());
  return 0;
}
