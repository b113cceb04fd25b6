// The code pages the process converts with. They are chosen once, while
// the library loads: the ANSI/OEM pair that Windows gives a system locale
// of the language of LC_ALL, LC_CTYPE or LANG (the first one set), each
// replaced by the page that QUENFOLD_ANSI_CODEPAGE or QUENFOLD_OEM_CODEPAGE
// names where that variable is set. Tests may switch to other pages later.
#ifndef QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_CHOICE_H
#define QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_CHOICE_H

#include <cstdint>
#include <string_view>

#include "platform/posix/locale_codepage_tables.h"

namespace quenfold::platform {

// A pair of pages and what the conversions derive from it once.
struct CodePages {
  const CodePageTable* ansi;
  const CodePageTable* oem;
  // ANSI byte to OEM byte and back, where both pages are single-byte.
  bool byteMaps;
  std::uint8_t ansiToOem[256];
  std::uint8_t oemToAnsi[256];
  // Where the ANSI page is single-byte and not UTF-8: the UTF-8 of each
  // byte (fillUtf8OfBytes).
  std::uint32_t ansiUtf8[256];
};

// The pages the conversions use now. Never freed: a conversion may still
// read a pair after a test has switched to another.
const CodePages& processPages();

// From now on the process uses the pages numbered ansi and oem; false, and
// no change, where the library lacks one of them.
bool switchProcessPages(unsigned ansi, unsigned oem);

// The code page that a value of QUENFOLD_ANSI_CODEPAGE or
// QUENFOLD_OEM_CODEPAGE names: its decimal number in ASCII digits alone,
// of a page with a table or 65001 (UTF-8). 0 for any other value.
unsigned codePageNamedBy(std::string_view value);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_CHOICE_H
