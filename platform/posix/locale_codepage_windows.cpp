// The table codecs of the Windows code pages.
//
// Page to UTF-16 needs at most one unit per byte, so its result is sized
// once. For UTF-8, a byte of a single-byte page, and a byte or pair of a
// double-byte page, is one unit of the basic plane, at most three bytes:
// the result is sized for two bytes per byte (alphabets, CJK pairs and
// ASCII need no more), grown block by block where a text needs more, and
// cut to size at the end. Runs of eight ASCII bytes, which every page maps
// to themselves, are copied at once.
#include "platform/posix/locale_codepage_windows.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/posix/locale_codepage_words.h"

namespace quenfold::platform {
namespace {

// Stores a byte's UTF-8 from its table entry four bytes at once, the bytes
// beyond its length overwritten by the next character or lying beyond the
// text; no branch on the length, which in mixed text would mispredict.
inline unsigned char* putTableEntry(unsigned char* p, std::uint32_t entry) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &entry, 4);
  } else {
    p[0] = static_cast<unsigned char>(entry);
    p[1] = static_cast<unsigned char>(entry >> 8);
    p[2] = static_cast<unsigned char>(entry >> 16);
  }
  return p + (entry >> 24);
}

unsigned char* singleByteToUtf8(const std::uint32_t* utf8, const unsigned char* s, std::size_t n,
                                unsigned char* p) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (allAscii(s + i)) {
      std::memcpy(p, s + i, 8);
      p += 8;
      continue;
    }
    for (std::size_t k = 0; k < 8; ++k) p = putTableEntry(p, utf8[s[i + k]]);
  }
  for (; i < n; ++i) p = putTableEntry(p, utf8[s[i]]);
  return p;
}

inline unsigned char* putUnit(unsigned char* p, std::uint32_t c) {
  if (c < 0x80) {
    *p++ = static_cast<unsigned char>(c);
  } else if (c < 0x800) {
    *p++ = static_cast<unsigned char>(0xC0 | (c >> 6));
    *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
  } else {
    // The tables hold no surrogates; should one ever, it is unpaired.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    *p++ = static_cast<unsigned char>(0xE0 | (c >> 12));
    *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
  }
  return p;
}

// Calls put(unit) for each character of the double-byte page's text s[0, n)
// that starts at i < end, and copy(i) for each run of eight ASCII bytes
// from s[i]; returns where the next character starts. A lead byte takes
// the next byte as its trail byte even where the pair is undefined, as
// Windows does; an undefined pair and a lead byte at the end give the
// page's default unit.
template <typename Put, typename Copy>
std::size_t forEachDoubleByteCharacter(const CodePageTable& page, const unsigned char* s,
                                       std::size_t i, std::size_t end, std::size_t n, Put put,
                                       Copy copy) {
  while (i < end) {
    // Lead bytes lie above 0x7F, so eight ASCII bytes at a character's
    // start are eight characters.
    if (i + 8 <= end && allAscii(s + i)) {
      copy(i);
      i += 8;
      continue;
    }
    const unsigned b = s[i];
    const unsigned row = page.leadRow[b];
    if (row == 0) {
      put(page.single[b]);
      ++i;
    } else if (i + 1 < n) {
      const std::uint16_t u = page.pairs[((row - 1) << 8) | s[i + 1]];
      put(u != 0 ? u : page.defaultUnit);
      i += 2;
    } else {
      put(page.defaultUnit);
      ++i;
    }
  }
  return i;
}

template <typename Unit>
void encodePage(const CodePageTable& page, const Unit* s, std::size_t n, std::string& out,
                std::size_t o) {
  out.resize(o + (page.isDoubleByte() ? 2 * n : n));
  char* const start = out.data() + o;
  char* p = start;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t unit = static_cast<std::uint32_t>(s[i]);
    const std::uint16_t c = unit <= 0xFFFF ? page.encode(unit) : std::uint16_t{'?'};
    if (page.isDoubleByte() && c > 0xFF) *p++ = static_cast<char>(c >> 8);
    *p++ = static_cast<char>(c);
  }
  out.resize(o + static_cast<std::size_t>(p - start));
}

}  // namespace

void appendPageAsUtf8(const CodePageTable& page, const std::uint32_t* utf8OfByte,
                      const unsigned char* s, std::size_t n, std::string& out, std::size_t o) {
  // Room beyond the text for the four-byte stores of the last characters.
  constexpr std::size_t kSlack = 4;
  // Small enough that checking the room costs nothing, large enough that
  // the next block's input is still on its way from memory.
  constexpr std::size_t kBlock = 4096;
  // Two bytes a byte, and a block's worst case on top, so that only a text
  // of more than two bytes a byte on average ever grows it.
  out.resize(o + std::min(3 * n + 3, 2 * n + 3 * kBlock) + kSlack);
  std::size_t written = o;
  for (std::size_t i = 0; i < n;) {
    const std::size_t end = i + std::min(kBlock, n - i);
    // A pair may run one byte past the block.
    const std::size_t worst = 3 * (end + 1 - i) + kSlack;
    if (out.size() - written < worst) {
      out.resize(std::max(out.size() + out.size() / 2, written + worst));
    }
    auto* const start = reinterpret_cast<unsigned char*>(out.data()) + written;
    unsigned char* p = start;
    if (!page.isDoubleByte()) {
      p = singleByteToUtf8(utf8OfByte, s + i, end - i, p);
      i = end;
    } else {
      i = forEachDoubleByteCharacter(
          page, s, i, end, n, [&p](std::uint32_t unit) { p = putUnit(p, unit); },
          [&p, s](std::size_t k) {
            std::memcpy(p, s + k, 8);
            p += 8;
          });
    }
    written += static_cast<std::size_t>(p - start);
  }
  out.resize(written);
}

void appendPageAsUtf16(const CodePageTable& page, const unsigned char* s, std::size_t n,
                       std::wstring& out, std::size_t o) {
  out.resize(o + n);
  wchar_t* const start = out.data() + o;
  wchar_t* p = start;
  if (!page.isDoubleByte()) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      if (allAscii(s + i)) {
        for (std::size_t k = 0; k < 8; ++k) p[i + k] = static_cast<wchar_t>(s[i + k]);
      } else {
        for (std::size_t k = 0; k < 8; ++k) p[i + k] = static_cast<wchar_t>(page.single[s[i + k]]);
      }
    }
    for (; i < n; ++i) p[i] = static_cast<wchar_t>(page.single[s[i]]);
    return;
  }
  forEachDoubleByteCharacter(
      page, s, 0, n, n, [&p](std::uint32_t unit) { *p++ = static_cast<wchar_t>(unit); },
      [&p, s](std::size_t i) {
        for (std::size_t k = 0; k < 8; ++k) p[k] = static_cast<wchar_t>(s[i + k]);
        p += 8;
      });
  out.resize(o + static_cast<std::size_t>(p - start));
}

void appendUtf16AsPage(const CodePageTable& page, const char16_t* s, std::size_t n,
                       std::string& out, std::size_t o) {
  encodePage(page, s, n, out, o);
}

void appendUtf16AsPage(const CodePageTable& page, const wchar_t* s, std::size_t n, std::string& out,
                       std::size_t o) {
  encodePage(page, s, n, out, o);
}

void fillUtf8OfBytes(const CodePageTable& page, std::uint32_t (&utf8OfByte)[256]) {
  for (unsigned b = 0; b < 256; ++b) {
    const std::uint32_t c = page.single[b];
    std::uint32_t utf8;
    if (c < 0x80) {
      utf8 = c | 1u << 24;
    } else if (c < 0x800) {
      utf8 = (0xC0 | (c >> 6)) | (0x80 | (c & 0x3F)) << 8 | 2u << 24;
    } else {
      utf8 = (0xE0 | (c >> 12)) | (0x80 | ((c >> 6) & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16 |
             3u << 24;
    }
    utf8OfByte[b] = utf8;
  }
}

void fillByteMap(const CodePageTable& from, const CodePageTable& to, std::uint8_t (&map)[256]) {
  map[0] = 0;
  for (unsigned b = 1; b < 256; ++b) map[b] = static_cast<std::uint8_t>(to.encode(from.single[b]));
}

std::string mapBytes(const std::uint8_t* map, const unsigned char* s, std::size_t n) {
  // Every pair of pages maps ASCII to itself: eight such bytes are copied
  // at once.
  std::string result(n, '\0');
  auto* out = reinterpret_cast<unsigned char*>(result.data());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t x = load8(s + i);
    if ((x & kHighBits) == 0) {
      std::memcpy(out + i, &x, 8);
    } else {
      for (std::size_t k = 0; k < 8; ++k) out[i + k] = map[s[i + k]];
    }
  }
  for (; i < n; ++i) out[i] = map[s[i]];
  return result;
}

}  // namespace quenfold::platform
