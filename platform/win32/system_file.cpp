#include <stdio.h>

#include "platform/file.h"

namespace quenfold::platform {

// The C runtime takes the name in the ANSI code page and refuses
// directories by itself.
std::FILE* openFileForReading(const std::string& name) { return std::fopen(name.c_str(), "rb"); }

bool seekFile(std::FILE* file, std::int64_t offset, int origin) {
  return _fseeki64(file, offset, origin) == 0;
}

std::int64_t tellFile(std::FILE* file) { return _ftelli64(file); }

void prepareForWriting(char*, std::size_t) {}

}  // namespace quenfold::platform
