// Opening files for reading, with 64-bit positions.
#ifndef QUENFOLD_PLATFORM_FILE_H
#define QUENFOLD_PLATFORM_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quenfold::platform {

// Opens the file named by the ANSI text `name` for binary reading (mode
// "rb") with the C library's buffered functions; null when it cannot be
// opened or is a directory. Close it with std::fclose.
std::FILE* openFileForReading(const std::string& name);

// fseek and ftell with 64-bit offsets. seekFile returns false on failure,
// tellFile -1.
bool seekFile(std::FILE* file, std::int64_t offset, int origin);
std::int64_t tellFile(std::FILE* file);

// A hint that the `size` bytes at `data`, memory of the caller's, are about
// to be overwritten whole, so that the system maps them in at once rather
// than page by page on first touch. Leaves the contents as they are and
// reports nothing; does nothing where the system has no such hint.
void prepareForWriting(char* data, std::size_t size);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_FILE_H
