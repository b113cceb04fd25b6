// The UTF-8 and UTF-16 codecs: a scalar decoder and encoder for any input,
// and block steps that handle the common text of most alphabets (ASCII
// and two-byte sequences, units below U+0800) many bytes at a time, in
// portable word-at-a-time form here and with SSSE3 in
// locale_codepage_utf_ssse3.cpp where the processor has it.
#include "platform/posix/locale_codepage_utf.h"

#include <algorithm>
#include <cstdint>

#include "platform/posix/locale_codepage_utf_ssse3.h"
#include "platform/posix/locale_codepage_words.h"

namespace quenfold::platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The UTF-16 units that s gives if it is well-formed UTF-8: one for each
// byte that is not a continuation byte, one more for each four-byte lead.
std::size_t utf16UnitsIfWellFormed(const unsigned char* s, std::size_t n) {
  // Counted in blocks small enough for a narrow counter, which lets the
  // compiler count many bytes at once.
  std::size_t units = 0;
  for (std::size_t i = 0; i < n;) {
    const std::size_t end = i + std::min<std::size_t>(n - i, 64);
    std::uint32_t block = 0;
    for (; i < end; ++i) {
      block += static_cast<std::uint32_t>((s[i] & 0xC0) != 0x80) +
               static_cast<std::uint32_t>(s[i] >= 0xF0);
    }
    units += block;
  }
  return units;
}

// ---------------------------------------------------------------------------
// UTF-8 to UTF-16.

// Sequences decoded one by one before the block step is tried again, at
// first; it doubles while the block step keeps failing.
constexpr std::size_t kStretch = 16;

// Decodes the sequence at s[i] into at most two units at out.
template <typename Unit>
std::size_t decodeUtf8Sequence(const unsigned char* s, std::size_t n, std::size_t i, Unit*& out) {
  const unsigned b = s[i];
  if (b < 0x80) {
    *out++ = static_cast<Unit>(b);
    return i + 1;
  }
  unsigned need, lo = 0x80, hi = 0xBF, cp;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    *out++ = static_cast<Unit>(kReplacement);
    return i + 1;
  }
  std::size_t j = i + 1;
  for (unsigned k = 0; k < need; ++k, ++j) {
    if (j >= n || s[j] < lo || s[j] > hi) {
      *out++ = static_cast<Unit>(kReplacement);
      return j;
    }
    cp = (cp << 6) | (s[j] & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  if (cp >= 0x10000) {
    cp -= 0x10000;
    *out++ = static_cast<Unit>(0xD800 + (cp >> 10));
    *out++ = static_cast<Unit>(0xDC00 + (cp & 0x3FF));
  } else {
    *out++ = static_cast<Unit>(cp);
  }
  return j;
}

// Decodes the 16 bytes at s when they hold only ASCII and two-byte
// sequences (the text of most alphabets), reading s[16] for a trail byte
// there. Returns the units written (up to 16), or -1 with garbage written
// for any other block. Every step is the same for every byte: no branch for
// the processor to mispredict and no load that waits for the one before.
template <typename Unit>
int decodeTwoByteBlock(const unsigned char* s, Unit* out) {
  std::uint16_t value[16];
  unsigned bad = 0;
  for (int k = 0; k < 16; ++k) {
    const unsigned b = s[k], next = s[k + 1];
    const unsigned lead = static_cast<unsigned>(b - 0xC2u <= 0xDFu - 0xC2u);
    const unsigned continuation = static_cast<unsigned>((b & 0xC0) == 0x80);
    const unsigned nextContinuation = static_cast<unsigned>((next & 0xC0) == 0x80);
    // A byte above 0x7F must be a two-byte lead or a continuation byte; a
    // lead must be followed by a continuation byte and a continuation byte
    // preceded by a lead.
    bad |= ((b >> 7) & ~(lead | continuation)) | (lead ^ nextContinuation);
    const unsigned mask = 0u - lead;
    value[k] =
        static_cast<std::uint16_t>(((((b & 0x1F) << 6) | (next & 0x3F)) & mask) | (b & ~mask));
  }
  if (bad != 0) return -1;
  // Where each unit goes: the number of units before it, a prefix sum of
  // the bytes that are not continuation bytes, eight lanes at a time. A
  // continuation byte's garbage lands where the next unit then overwrites
  // it, or beyond the units kept.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  const std::uint64_t lo = load8(s), hi = load8(s + 8);
  const std::uint64_t keepLo = (~(lo & ~(lo << 1)) & kHighBits) >> 7;
  const std::uint64_t keepHi = (~(hi & ~(hi << 1)) & kHighBits) >> 7;
  const std::uint64_t beforeLo = keepLo * kOnes - keepLo;
  const std::uint64_t beforeHi = keepHi * kOnes - keepHi;
  const unsigned countLo = static_cast<unsigned>((keepLo * kOnes) >> 56);
  const unsigned countHi = static_cast<unsigned>((keepHi * kOnes) >> 56);
  for (int k = 0; k < 8; ++k) out[(beforeLo >> (8 * k)) & 0xFF] = static_cast<Unit>(value[k]);
  Unit* const second = out + countLo;
  for (int k = 0; k < 8; ++k)
    second[(beforeHi >> (8 * k)) & 0xFF] = static_cast<Unit>(value[8 + k]);
  return static_cast<int>(countLo + countHi);
}

// Block steps from s[i] on while they succeed, there are 17 bytes to read
// and o stays within limit.
template <typename Unit>
void decodeTwoByteBlocks(const unsigned char* s, std::size_t n, std::size_t& i, Unit* base,
                         std::size_t& o, std::size_t limit) {
  while (i + 17 <= n && o <= limit && (s[i] & 0xC0) != 0x80) {
    const int units = decodeTwoByteBlock(s + i, base + o);
    if (units < 0) return;
    o += static_cast<std::size_t>(units);
    // A lead byte at the end of the block took s[16] as its trail.
    i += 16 + static_cast<std::size_t>((s[i + 16] & 0xC0) == 0x80);
  }
}

// Appends the UTF-16 of s[0, n) to out from index o and cuts out there. The
// room is sized for well-formed input; malformed input that needs more
// grows it once to the worst case, one unit per byte.
template <typename Str>
void decodeUtf8Text(const unsigned char* s, std::size_t n, Str& out, std::size_t o) {
  using Unit = typename Str::value_type;
  // Room beyond the estimate for what a block step writes past the units it
  // keeps.
  constexpr std::size_t kSlack = 18;
  const bool ssse3 = ssse3StepsUsable();
  out.resize(o + utf16UnitsIfWellFormed(s, n) + kSlack);
  std::size_t i = 0;
  std::size_t stretch = kStretch;
  while (i < n) {
    if (o + kSlack > out.size()) out.resize(o + (n - i) + kSlack);
    Unit* const base = out.data();
    const std::size_t start = i;
    if (ssse3) {
      decodeTwoByteBlocksSsse3(s, n, i, base, o, out.size() - kSlack);
    } else {
      decodeTwoByteBlocks(s, n, i, base, o, out.size() - kSlack);
    }
    if (i != start) stretch = kStretch;
    if (i >= n || o + kSlack > out.size()) continue;
    // Sequence by sequence for a while; longer each time the block step
    // fails in a row, as in text of three-byte characters.
    Unit* p = base + o;
    Unit* const room = base + out.size() - 2;
    for (std::size_t k = 0; k < stretch && i < n && p <= room; ++k) {
      i = decodeUtf8Sequence(s, n, i, p);
    }
    o = static_cast<std::size_t>(p - base);
    if (stretch < kStretch * 8) stretch *= 2;
  }
  out.resize(o);
}

// ---------------------------------------------------------------------------
// UTF-16 to UTF-8.

template <typename Unit>
std::uint32_t unitAt(const Unit* s, std::size_t i) {
  return static_cast<std::uint32_t>(s[i]);
}

template <typename Unit>
std::size_t utf8BytesAtMost(const Unit* s, std::size_t n) {
  std::size_t bytes = n;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t c = unitAt(s, i);
    bytes += (c >= 0x80) + (c >= 0x800) + (c >= 0x10000);
  }
  return bytes;
}

template <typename Unit>
void encodeUtf8Text(const Unit* s, std::size_t n, std::string& out, std::size_t o) {
  // Room beyond the most the text needs for what the block steps write past
  // the bytes they keep.
  constexpr std::size_t kSlack = 16;
  out.resize(o + utf8BytesAtMost(s, n) + kSlack);
  unsigned char* const base = reinterpret_cast<unsigned char*>(out.data());
  unsigned char* p = base + o;
  std::size_t i = 0;
  const bool ssse3 = ssse3StepsUsable();
  // One or two bytes for a unit below U+0800, without a branch between them
  // (text that mixes ASCII with Cyrillic, Greek, Hebrew or Arabic letters
  // would mispredict it); the second byte of a one-byte character is
  // overwritten by the next or lies beyond the text.
  const auto putShort = [&p](std::uint32_t c) {
    const bool two = c >= 0x80;
    p[0] = static_cast<unsigned char>(two ? 0xC0 | (c >> 6) : c);
    p[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    p += 1 + two;
  };
  while (i < n) {
    if (ssse3) i = encodeShortBlocksSsse3(s, n, i, p);
    for (; i + 4 <= n; i += 4) {
      const std::uint32_t c0 = unitAt(s, i), c1 = unitAt(s, i + 1), c2 = unitAt(s, i + 2),
                          c3 = unitAt(s, i + 3);
      if ((c0 | c1 | c2 | c3) >= 0x800) break;
      putShort(c0);
      putShort(c1);
      putShort(c2);
      putShort(c3);
    }
    if (i >= n) break;
    std::uint32_t c = unitAt(s, i++);
    if (c < 0x800) {
      putShort(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      const std::uint32_t next = i < n ? unitAt(s, i) : 0;
      if (c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        ++i;
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
      } else {
        c = kReplacement;
      }
    } else if (c > 0x10FFFF) {
      c = kReplacement;
    }
    if (c >= 0x10000) {
      *p++ = static_cast<unsigned char>(0xF0 | (c >> 18));
      *p++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    } else {
      *p++ = static_cast<unsigned char>(0xE0 | (c >> 12));
    }
    *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
  }
  out.resize(static_cast<std::size_t>(p - base));
}

}  // namespace

void decodeUtf8(const unsigned char* s, std::size_t n, std::u16string& out, std::size_t o) {
  decodeUtf8Text(s, n, out, o);
}

void decodeUtf8(const unsigned char* s, std::size_t n, std::wstring& out, std::size_t o) {
  decodeUtf8Text(s, n, out, o);
}

void encodeUtf8(const char16_t* s, std::size_t n, std::string& out, std::size_t o) {
  encodeUtf8Text(s, n, out, o);
}

void encodeUtf8(const wchar_t* s, std::size_t n, std::string& out, std::size_t o) {
  encodeUtf8Text(s, n, out, o);
}

}  // namespace quenfold::platform
