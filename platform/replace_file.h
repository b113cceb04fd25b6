// Replacing a file's contents atomically.
#ifndef QUENFOLD_PLATFORM_REPLACE_FILE_H
#define QUENFOLD_PLATFORM_REPLACE_FILE_H

#include <string>

namespace quenfold::platform {

// Writes `contents` to "<path>.tmp" (created or truncated, in the folder of
// the ANSI path `path`) and renames it over `path`, so a reader sees the old
// file or the new one whole. False, with the temporary file removed and
// `path` untouched, when any step fails.
bool replaceFile(const std::string& path, const std::string& contents);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_REPLACE_FILE_H
