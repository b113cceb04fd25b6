/*
 * Splits the process's command line and returns its first argument, or an empty string on failure.
 */
#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "platform/command_line.h"

namespace quenfold::platform {
namespace {

struct LocalFreer {
  void operator()(LPWSTR* vector) const { LocalFree(vector); }
};

}  // namespace

std::wstring startedProgramName() {
  int count = 0;
  const std::unique_ptr<LPWSTR, LocalFreer> arguments(
      CommandLineToArgvW(GetCommandLineW(), &count));
  if (arguments == nullptr || count < 1) return std::wstring();
  // Copied into the result before LocalFree releases the one block holding all arguments.
  return arguments.get()[0];
}

}  // namespace quenfold::platform
