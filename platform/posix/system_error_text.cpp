#include <climits>
#include <cstring>
#include <locale.h>
#include <string>

#include "platform/error_text.h"
#include "platform/posix/system_text.h"
#include "platform/posix/unix_specific.h"

namespace quenfold::platform {
namespace {

// Locale objects are made once and kept for the life of the process.
locale_t russianLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "ru_RU.UTF-8", locale_t{});
  return locale;
}

locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

}  // namespace

bool systemErrorText(std::uint32_t code, std::string& text) {
  // strerror_l invents "Unknown error N" for codes the C library does not
  // know; those count as having no text.
  if (code > INT_MAX || !isKnownErrorNumber(static_cast<int>(code))) return false;
  const int number = static_cast<int>(code);
  if (const locale_t russian = russianLocale()) {
    // Russian text is taken only where the ANSI code page holds it: in
    // code page 1252 it would turn into question marks.
    const std::string utf8 = strerror_l(number, russian);
    std::string ansi = systemToAnsi(utf8);
    if (isAscii(utf8) || ansiToSystem(ansi) == utf8) {
      text = std::move(ansi) + systemTextLineBreak();
      return true;
    }
  }
  const locale_t c = cLocale();
  if (c == locale_t{}) return false;
  text = systemToAnsi(strerror_l(number, c)) + systemTextLineBreak();
  return true;
}

const char* systemTextLineBreak() { return "\n"; }

}  // namespace quenfold::platform
