#include <quenfold/os.h>

#include <charconv>
#include <string>

#include "platform/command_line.h"
#include "platform/environment.h"
#include "platform/error_text.h"
#include "system/os_internal.h"

namespace quenfold {

// Lower-case hexadecimal, no padding: the form in which codes appear in the
// texts of this library.
std::string hexCode(std::uint32_t code) {
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, code, 16).ptr;
  return std::string(digits, end);
}

}  // namespace quenfold

std::string OS::ExpandEnvironmentString(const std::string& source) {
  namespace platform = quenfold::platform;
  const std::size_t needed = platform::expandEnvironment(source.c_str(), nullptr, 0);
  if (needed == 0) return std::string();
  // One character more than asked for and a NUL put at `needed`: should the
  // environment grow between the two calls, the text is cut, never left
  // unterminated.
  std::string buffer(needed + 1, '\0');
  platform::expandEnvironment(source.c_str(), buffer.data(), buffer.size());
  buffer[needed] = '\0';
  buffer.resize(buffer.find('\0'));
  return buffer;
}

std::string OS::getErrorString(std::uint32_t code) {
  namespace platform = quenfold::platform;
  std::string text;
  if (!platform::systemErrorText(code, text)) {
    text = "Unknown error 0x" + quenfold::hexCode(code) + platform::systemTextLineBreak();
  }
  return text;
}

std::wstring OS::getStartedFileName() { return quenfold::platform::startedProgramName(); }
