// Shared by the fuzz targets: a check that stops the run with a message,
// and the well-formedness tests of UTF-8 and UTF-16 text.
#ifndef QUENFOLD_FUZZ_FUZZ_CHECK_H
#define QUENFOLD_FUZZ_FUZZ_CHECK_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// A violated property is a finding: libFuzzer saves the input on abort().
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace fuzz {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing past
// U+10FFFF.
inline bool isUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned b = static_cast<unsigned char>(s[i]);
    unsigned need;
    unsigned lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (s.size() - i - 1 < need) return false;
    for (unsigned k = 1; k <= need; ++k) {
      const unsigned c = static_cast<unsigned char>(s[i + k]);
      if (c < lo || c > hi) return false;
      lo = 0x80;
      hi = 0xBF;
    }
    i += need + 1;
  }
  return true;
}

// Well-formed UTF-16 in wchar_t units: every unit below 0x10000 and every
// surrogate in a high-low pair.
inline bool isUtf16(const std::wstring& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto u = static_cast<std::uint32_t>(s[i]);
    if (u > 0xFFFF || (u >= 0xDC00 && u <= 0xDFFF)) return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 == s.size()) return false;
      const auto v = static_cast<std::uint32_t>(s[++i]);
      if (v < 0xDC00 || v > 0xDFFF) return false;
    }
  }
  return true;
}

template <typename Str>
bool hasZero(const Str& s) {
  return s.find(typename Str::value_type(0)) != Str::npos;
}

}  // namespace fuzz

#endif  // QUENFOLD_FUZZ_FUZZ_CHECK_H
