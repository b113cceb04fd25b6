// The working folder through getcwd.
#include "platform/working_folder.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace quenfold::platform {

std::string workingFolder() {
  std::string folder(256, '\0');
  while (getcwd(folder.data(), folder.size()) == nullptr) {
    // Only ERANGE means too small a buffer; doubling from 256 bytes, the last try is at 2 MiB.
    if (errno != ERANGE || folder.size() > (1u << 20)) return {};
    folder.resize(folder.size() * 2);
  }
  folder.resize(folder.find('\0'));
  return folder;
}

std::string fullPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  const std::string folder = workingFolder();
  // With the folder unknown, the path comes back still relative.
  if (folder.empty()) return path;
  // In the root folder "a" becomes "/a", not "//a".
  return folder.back() == '/' ? folder + path : folder + '/' + path;
}

}  // namespace quenfold::platform
