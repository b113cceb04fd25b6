// Word-at-a-time helpers that every code page conversion of the POSIX layer
// shares. They are inline: the conversions call them in their inner loops.
#ifndef QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_WORDS_H
#define QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_WORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quenfold::platform {

inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The eight bytes at p, which need not be aligned.
inline std::uint64_t load8(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Whether the eight bytes at p are all below 0x80.
inline bool allAscii(const unsigned char* p) { return (load8(p) & kHighBits) == 0; }

// The longest prefix of s[0, n) without a byte or unit above 0x7F: ASCII,
// which every code page here maps to itself.
inline std::size_t asciiPrefix(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if (((load8(s + i) | load8(s + i + 8)) & kHighBits) != 0) break;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

inline std::size_t asciiPrefix(const wchar_t* s, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint32_t any = 0;
    for (std::size_t k = 0; k < 8; ++k) any |= static_cast<std::uint32_t>(s[i + k]);
    if (any >= 0x80) break;
  }
  while (i < n && static_cast<std::uint32_t>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_WORDS_H
