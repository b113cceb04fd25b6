// Shared by the two Encoding targets: the ANSI/OEM pairs an input may pick,
// and the test that a result is well formed in its code page.
#ifndef QUENFOLD_FUZZ_ENCODING_PAGES_H
#define QUENFOLD_FUZZ_ENCODING_PAGES_H

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform/codepage.h"
#include "platform/posix/locale_codepage_choice.h"

namespace fuzz {

struct PagePair {
  unsigned ansi, oem;
};

// The pairs the encoding tests use first, then the other pairs a system
// locale can give, and UTF-8 (65001) as the ANSI page; 16 entries, picked by
// the low four bits of a byte.
inline constexpr PagePair kPagePairs[16] = {
    {1252, 437}, {1252, 850}, {1251, 866}, {932, 932},  {936, 936},   {949, 949},
    {950, 950},  {1250, 852}, {1253, 737}, {1254, 857}, {1255, 862},  {1256, 720},
    {1257, 775}, {1258, 1258}, {874, 874}, {65001, 850},
};

inline PagePair usePagePair(unsigned selector) {
  const PagePair p = kPagePairs[selector % 16];
  FUZZ_CHECK(quenfold::platform::setCodePagesForTesting(p.ansi, p.oem));
  return p;
}

// Text in a double-byte page is well formed when every lead byte has a trail
// byte after it that makes a defined pair; text the conversions write must
// not leave a lead byte to swallow whatever the caller appends. Every byte
// sequence of a single-byte page is well formed; text in UTF-8 is well
// formed UTF-8, cut between characters.
inline bool isPageText(unsigned page, const std::string& s) {
  if (page == 65001) return isUtf8(s);
  const quenfold::platform::CodePageTable* t = quenfold::platform::findCodePageTable(page);
  FUZZ_CHECK(t != nullptr);
  if (!t->isDoubleByte()) return true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned row = t->leadRow[static_cast<unsigned char>(s[i])];
    if (row == 0) continue;
    if (i + 1 == s.size()) return false;
    const unsigned lead = static_cast<unsigned char>(s[i]);
    const unsigned trail = static_cast<unsigned char>(s[++i]);
    // The tables leave out the pair of the default character itself, since
    // an undefined pair decodes to it anyway.
    if (t->pairs[((row - 1) << 8) | trail] == 0 && ((lead << 8) | trail) != t->encode(t->defaultUnit)) {
      return false;
    }
  }
  return true;
}

}  // namespace fuzz

#endif  // QUENFOLD_FUZZ_ENCODING_PAGES_H
