// Fatal errors in a message box.
#include "platform/fatal_error.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quenfold::platform {
namespace {

// Zero-initialised, so it holds before any static initialiser runs.
constinit bool toStandardError = false;

// A process started from a console, a pipe or a file has a standard error
// handle; one started from the desktop or as a service has none, and the
// message box is all there is.
bool hasStandardError() {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void fatalError(const char* text, const std::string& detail) {
  // The text goes to standard error first, so that it is there also where
  // no one can see the box (under Wine without a display, in a service).
  if (toStandardError || hasStandardError()) {
    std::string line = std::string("Fatal Error: ") + text + "\n";
    if (!detail.empty()) line += detail + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  if (!toStandardError) {
    const std::string shown =
        detail.empty() ? std::string(text) : text + std::string("\n") + detail;
    MessageBoxA(nullptr, shown.c_str(), "Fatal Error", MB_OK);
  }
  std::exit(1);
}

void reportFatalErrorsOnStandardError() { toStandardError = true; }

}  // namespace quenfold::platform
