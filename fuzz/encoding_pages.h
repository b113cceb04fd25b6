// Shared by the Encoding targets: the ANSI/OEM pairs an input may pick,
// and the test that a result is well formed in its code page.
#ifndef QUENFOLD_FUZZ_ENCODING_PAGES_H
#define QUENFOLD_FUZZ_ENCODING_PAGES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/codepage.h"
#include "platform/posix/locale_codepage_choice.h"

namespace fuzz {

using quenfold::platform::PagePair;

// Whether row i of the library's table is the first to give its pair.
constexpr bool firstRowOfItsPair(std::size_t i) {
  const auto& rows = quenfold::platform::kLocalePages;
  for (std::size_t j = 0; j < i; ++j) {
    if (rows[j].pages == rows[i].pages) return false;
  }
  return true;
}

// The pairs a system locale can give, in the order they first appear in
// the library's table, then UTF-8 (65001) as the ANSI page.
inline constexpr std::size_t kPagePairCount = [] {
  std::size_t n = 1;
  for (std::size_t i = 0; i < std::size(quenfold::platform::kLocalePages); ++i) {
    n += firstRowOfItsPair(i) ? 1 : 0;
  }
  return n;
}();

inline constexpr std::array<PagePair, kPagePairCount> kPagePairs = [] {
  std::array<PagePair, kPagePairCount> pairs{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < std::size(quenfold::platform::kLocalePages); ++i) {
    if (firstRowOfItsPair(i)) pairs[n++] = quenfold::platform::kLocalePages[i].pages;
  }
  pairs[n] = PagePair{65001, 850};
  return pairs;
}();

// The targets pick a pair with the low four bits of their first byte (the
// wide target reads the bit above them too, and the seed corpora rely on
// the order); a table with other pairs needs them looked at again.
static_assert(kPagePairs.size() == 16, "the fuzz targets pick one of 16 code page pairs");

// The pair the low four bits of a selector byte pick, made the process's.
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
    if (t->pairs[((row - 1) << 8) | trail] == 0 &&
        ((lead << 8) | trail) != t->encode(t->defaultUnit)) {
      return false;
    }
  }
  return true;
}

}  // namespace fuzz

#endif  // QUENFOLD_FUZZ_ENCODING_PAGES_H
