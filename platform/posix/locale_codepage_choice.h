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

// An ANSI and an OEM code page, by their Windows numbers.
struct PagePair {
  unsigned ansi, oem;
  friend constexpr bool operator==(PagePair, PagePair) = default;
};

// One row of the pairs that Windows gives a system locale: the language's
// code as in a POSIX locale name, and the territory's, where it matters.
// A territory "*" stands for every territory of the language that no other
// row names, and for none; "" for a locale name without one.
struct LocalePages {
  std::string_view language;
  std::string_view territory;
  PagePair pages;
};

// The table: every language it names, and the pair of any other locale.
// The order of the rows does not matter to the lookup; the fuzz targets
// take the pairs in the order they first appear.
inline constexpr LocalePages kLocalePages[] = {
    {"en", "", {1252, 437}},  {"en", "US", {1252, 437}}, {"en", "*", {1252, 850}},
    {"de", "*", {1252, 850}}, {"fr", "*", {1252, 850}},  {"es", "*", {1252, 850}},
    {"it", "*", {1252, 850}}, {"pt", "*", {1252, 850}},  {"nl", "*", {1252, 850}},
    {"da", "*", {1252, 850}}, {"sv", "*", {1252, 850}},  {"nb", "*", {1252, 850}},
    {"nn", "*", {1252, 850}}, {"no", "*", {1252, 850}},  {"fi", "*", {1252, 850}},
    {"is", "*", {1252, 850}}, {"ga", "*", {1252, 850}},  {"ca", "*", {1252, 850}},
    {"eu", "*", {1252, 850}}, {"gl", "*", {1252, 850}},  {"fo", "*", {1252, 850}},
    {"lb", "*", {1252, 850}}, {"rm", "*", {1252, 850}},  {"br", "*", {1252, 850}},
    {"oc", "*", {1252, 850}}, {"ru", "*", {1251, 866}},  {"uk", "*", {1251, 866}},
    {"be", "*", {1251, 866}}, {"bg", "*", {1251, 866}},  {"sr", "*", {1251, 866}},
    {"mk", "*", {1251, 866}}, {"ja", "*", {932, 932}},   {"zh", "*", {936, 936}},
    {"ko", "*", {949, 949}},  {"zh", "TW", {950, 950}},  {"zh", "HK", {950, 950}},
    {"zh", "MO", {950, 950}}, {"pl", "*", {1250, 852}},  {"cs", "*", {1250, 852}},
    {"sk", "*", {1250, 852}}, {"hu", "*", {1250, 852}},  {"sl", "*", {1250, 852}},
    {"hr", "*", {1250, 852}}, {"ro", "*", {1250, 852}},  {"el", "*", {1253, 737}},
    {"tr", "*", {1254, 857}}, {"he", "*", {1255, 862}},  {"ar", "*", {1256, 720}},
    {"fa", "*", {1256, 720}}, {"et", "*", {1257, 775}},  {"lv", "*", {1257, 775}},
    {"lt", "*", {1257, 775}}, {"vi", "*", {1258, 1258}}, {"th", "*", {874, 874}},
};
// C, POSIX, no locale at all, and every language the table does not name.
inline constexpr PagePair kPagesOfOtherLocales{1252, 437};

// The pair of a locale name such as "ru_RU.UTF-8", "zh-TW" or "de@euro":
// the row of its language and territory, else the language's "*" row,
// else kPagesOfOtherLocales.
PagePair pagesOfLocale(std::string_view name);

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
