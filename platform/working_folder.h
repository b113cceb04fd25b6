// The working folder of the process, for messages that name a path.
#ifndef QUENFOLD_PLATFORM_WORKING_FOLDER_H
#define QUENFOLD_PLATFORM_WORKING_FOLDER_H

#include <string>

namespace quenfold::platform {

// The working folder as an ANSI text, "" when it cannot be told.
std::string workingFolder();

// `path` (ANSI) as a full path: as it stands where it is absolute, otherwise
// beneath the working folder. Win32: GetFullPathNameA, which also resolves
// "." and "..". POSIX: the working folder, '/', `path`, with "." and ".."
// left as they stand (a symbolic link may make them mean something else).
std::string fullPath(const std::string& path);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_WORKING_FOLDER_H
