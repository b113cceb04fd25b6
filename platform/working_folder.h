// The working folder of the process, to resolve relative paths against and
// for messages that name a path.
#ifndef QUENFOLD_PLATFORM_WORKING_FOLDER_H
#define QUENFOLD_PLATFORM_WORKING_FOLDER_H

#include <string>

namespace quenfold::platform {

// The working folder in the system's encoding (POSIX: the file system's
// bytes; Win32: ANSI text), "" when it cannot be told.
std::string workingFolder();

// `path` (in the system's encoding, as workingFolder) as a full path: as it
// stands where it is absolute, otherwise beneath the working folder, and as
// it stands where the working folder cannot be told. Win32: GetFullPathNameA, which also resolves
// "." and "..". POSIX: the working folder, '/', `path`, with "." and ".."
// left as they stand (a symbolic link may make them mean something else).
std::string fullPath(const std::string& path);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_WORKING_FOLDER_H
