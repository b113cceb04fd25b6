// The working folder through GetCurrentDirectoryA and GetFullPathNameA.
#include "platform/working_folder.h"

#include <windows.h>

#include <string>

namespace quenfold::platform {

std::string workingFolder() {
  // Without a buffer the call returns the size including the terminator, but on success the length
  // without it: for "C:\Temp" 8, then 7.
  const DWORD size = GetCurrentDirectoryA(0, nullptr);
  if (size == 0) return {};
  std::string folder(size, '\0');
  const DWORD length = GetCurrentDirectoryA(size, folder.data());
  // A length of `size` or more means the folder changed to a longer one between the calls, so the
  // buffer holds no usable path.
  if (length == 0 || length >= size) return {};
  folder.resize(length);
  return folder;
}

std::string fullPath(const std::string& path) {
  const DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::string full(size, '\0');
  const DWORD length = GetFullPathNameA(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return full;
}

}  // namespace quenfold::platform
