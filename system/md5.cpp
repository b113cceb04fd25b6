#include <quenfold/files.h>

#include "platform/digest.h"

std::string calc_md5(const void* data, std::uint32_t length) {
  if (length == 0 || data == nullptr) return std::string();
  return quenfold::platform::md5Digest(data, length);
}

std::string calc_md5(const std::string& fileName) {
  std::vector<char> contents;
  if (!readFile(fileName, contents) || contents.empty()) return std::string();
  // The whole file, also beyond the 32-bit length of the overload above.
  return quenfold::platform::md5Digest(contents.data(), contents.size());
}
