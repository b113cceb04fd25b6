#include <cerrno>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/posix/system_text.h"
#include "platform/posix/unix_specific.h"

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

// Only the whole pages inside the buffer: its first and last pages may hold
// other data of the process.
void prepareForWriting(char* data, std::size_t size) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
  if (end > begin) populateForWriting(reinterpret_cast<void*>(begin), end - begin);
}

}  // namespace quenfold::platform
