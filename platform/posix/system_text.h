// The boundary between the library's ANSI text and the system's UTF-8
// (environment, file names, command line, error texts).
#ifndef QUENFOLD_PLATFORM_POSIX_SYSTEM_TEXT_H
#define QUENFOLD_PLATFORM_POSIX_SYSTEM_TEXT_H

#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace quenfold::platform {

// Every ANSI code page is a superset of ASCII, so ASCII text, by far the
// most common, passes unconverted.
inline bool isAscii(std::string_view text) {
  for (const unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// The length of `text` up to its first zero byte, which is what the
// conversions take: their input must hold no zero before its terminator.
inline std::size_t lengthToZero(const std::string& text) {
  const auto zero = text.find('\0');
  return zero == text.npos ? text.size() : zero;
}

inline std::string ansiToSystem(std::string_view ansi) {
  std::string text(ansi);
  if (isAscii(text)) return text;
  return narrowToNarrow(Narrow::ansi, Narrow::utf8, text.data(), lengthToZero(text));
}

inline std::string systemToAnsi(std::string_view utf8) {
  std::string text(utf8);
  if (isAscii(text)) return text;
  return narrowToNarrow(Narrow::utf8, Narrow::ansi, text.data(), lengthToZero(text));
}

inline std::wstring systemToUtf16(const std::string& utf8) {
  return narrowToUtf16(Narrow::utf8, utf8.data(), lengthToZero(utf8));
}

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_POSIX_SYSTEM_TEXT_H
