#include <cerrno>
#include <cstdint>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/posix/system_text.h"

namespace quenfold::platform {

std::FILE* openFileForReading(const std::string& name) {
  std::FILE* file = std::fopen(ansiToSystem(name).c_str(), "rb");
  if (file == nullptr) return nullptr;
  // POSIX opens directories for reading too; Win32 refuses, and so do we.
  struct stat info {};
  if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

bool seekFile(std::FILE* file, std::int64_t offset, int origin) {
  return fseeko(file, static_cast<off_t>(offset), origin) == 0;
}

std::int64_t tellFile(std::FILE* file) { return ftello(file); }

// MADV_POPULATE_WRITE (Linux 5.14) faults the pages in as writes would, in
// one call, without changing them: on first touch a fresh buffer otherwise
// costs a page fault per page, more than the copy that fills it. Older
// kernels refuse it, which is fine.
void prepareForWriting(char* data, std::size_t size) {
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;
#endif
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

}  // namespace quenfold::platform
