// The process's command line.
#ifndef QUENFOLD_PLATFORM_COMMAND_LINE_H
#define QUENFOLD_PLATFORM_COMMAND_LINE_H

#include <string>

namespace quenfold::platform {

// The first element of the command line the process was started with,
// unquoted, in UTF-16 units; empty when it cannot be read or split.
std::wstring startedProgramName();

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_COMMAND_LINE_H
