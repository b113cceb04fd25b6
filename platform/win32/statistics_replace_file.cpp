/*
 * Writes the contents to a temporary file beside the target and moves it into place only after all
 * bytes are written and the handle is closed.
 */
#include <windows.h>

#include "platform/replace_file.h"

namespace quenfold::platform {

bool replaceFile(const std::string& path, const std::string& contents) {
  const std::string temporary = path + ".tmp";
  HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool written = true;
  for (std::size_t done = 0; written && done < contents.size();) {
    const std::size_t chunk = contents.size() - done;
    // WriteFile counts in a DWORD, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    const DWORD ask = chunk > 0x40000000 ? 0x40000000 : static_cast<DWORD>(chunk);
    DWORD n = 0;
    if (!WriteFile(file, contents.data() + done, ask, &n, nullptr) || n == 0) {
      written = false;
    } else {
      done += n;
    }
  }
  // Must come before the move: the handle was opened without sharing, so the file could not be
  // renamed while open.
  if (!CloseHandle(file)) written = false;
  if (written && MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  DeleteFileA(temporary.c_str());
  return false;
}

}  // namespace quenfold::platform
