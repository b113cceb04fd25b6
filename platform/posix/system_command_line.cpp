/*
 * Supplies the program's name, taken from the first command-line argument, as UTF-16; an empty
 * argument gives an empty string.
 */
#include <string>

#include "platform/command_line.h"
#include "platform/posix/system_text.h"
#include "platform/posix/unix_specific.h"

namespace quenfold::platform {

std::wstring startedProgramName() {
  const std::string first = firstCommandLineArgument();
  return first.empty() ? std::wstring() : systemToUtf16(first);
}

}  // namespace quenfold::platform
