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

}  // namespace

void fatalError(const char* text, const std::string& detail) {
  if (toStandardError) {
    std::string line = std::string("Fatal Error: ") + text + "\n";
    if (!detail.empty()) line += detail + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } else {
    const std::string shown =
        detail.empty() ? std::string(text) : text + std::string("\n") + detail;
    MessageBoxA(nullptr, shown.c_str(), "Fatal Error", MB_OK);
  }
  std::exit(1);
}

void reportFatalErrorsOnStandardError() { toStandardError = true; }

}  // namespace quenfold::platform
