// The Windows code page tables of the POSIX layer, generated from what the
// Win32 API returns for every character (best fit included) by
// tools/codepage-tables.
#ifndef QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_TABLES_H
#define QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_TABLES_H

#include <cstdint>

namespace quenfold::platform {

struct CodePageTable {
  unsigned number;
  // Byte to UTF-16 unit, for every byte that is not a lead byte.
  const std::uint16_t* single;
  // Per byte: 0, or the 1-based row in `pairs` of the lead byte.
  const std::uint8_t* leadRow;
  // Rows of 256 units, indexed by the trail byte; 0 where the pair is not
  // defined.
  const std::uint16_t* pairs;
  // Unit of an undefined pair or of a lead byte without a trail byte.
  std::uint16_t defaultUnit;
  // UTF-16 unit to code page character in two stages: the block of the
  // high byte, then the low byte within the block. A value above 0xFF is a
  // lead byte (high byte) and a trail byte.
  const std::uint16_t* blockOf;
  const std::uint16_t* blocks;

  bool isDoubleByte() const { return pairs != nullptr; }
  std::uint16_t encode(std::uint32_t unit) const {
    return blocks[(static_cast<std::uint32_t>(blockOf[unit >> 8]) << 8) | (unit & 0xFF)];
  }
};

// The table of a Windows code page, or null where there is none.
const CodePageTable* findCodePageTable(unsigned number);

// UTF-8 serves as the ANSI or the OEM page too, as current Windows allows;
// it has no table, and the conversions take this stand-in for it, which
// only isUtf8 tells apart.
inline constexpr unsigned kUtf8CodePage = 65001;
inline constexpr CodePageTable kUtf8Page{kUtf8CodePage, nullptr, nullptr, nullptr, 0,
                                         nullptr,       nullptr};

inline bool isUtf8(const CodePageTable& page) { return &page == &kUtf8Page; }

// The table of a page the conversions can use, the stand-in for 65001, or
// null where there is none.
inline const CodePageTable* findPage(unsigned number) {
  return number == kUtf8CodePage ? &kUtf8Page : findCodePageTable(number);
}

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_TABLES_H
