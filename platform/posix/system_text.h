// The boundary between the library's ANSI text and the system's UTF-8
// (environment, file names, command line, error texts).
#ifndef QUENFOLD_PLATFORM_POSIX_SYSTEM_TEXT_H
#define QUENFOLD_PLATFORM_POSIX_SYSTEM_TEXT_H

#include <quenfold/encoding.h>

#include <string>
#include <string_view>

namespace quenfold::platform {

// Every ANSI code page is a superset of ASCII, so ASCII text, by far the
// most common, passes unconverted.
inline bool isAscii(std::string_view text) {
  for (const unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

inline std::string ansiToSystem(std::string_view ansi) {
  std::string text(ansi);
  return isAscii(text) ? text : Encoding::AnsiToUtf8(text);
}

inline std::string systemToAnsi(std::string_view utf8) {
  std::string text(utf8);
  return isAscii(text) ? text : Encoding::Utf8ToAnsi(text);
}

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_POSIX_SYSTEM_TEXT_H
