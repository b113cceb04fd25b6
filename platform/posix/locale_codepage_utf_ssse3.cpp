// The SSSE3 steps of the UTF conversions. Each is compiled for SSSE3 alone
// and runs only where the processor has it; a build for another processor
// gets the stand-ins at the end, which never let the steps run.
#include "platform/posix/locale_codepage_utf_ssse3.h"

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>

namespace quenfold::platform {
namespace {

// A byte shuffle for each of the 256 masks of eight lanes, and the size of
// what it leaves at the front.
struct ShuffleTable {
  alignas(16) std::uint8_t shuffle[256][16];
  std::uint8_t size[256];
};

// For each set of kept positions among eight 16-bit lanes, the shuffle that
// moves the kept lanes to the front; the size is the lanes kept.
constexpr ShuffleTable makeCompactTable() {
  ShuffleTable t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned j = 0;
    for (unsigned k = 0; k < 8; ++k) {
      if ((m >> k) & 1) {
        t.shuffle[m][2 * j] = static_cast<std::uint8_t>(2 * k);
        t.shuffle[m][2 * j + 1] = static_cast<std::uint8_t>(2 * k + 1);
        ++j;
      }
    }
    for (unsigned z = 2 * j; z < 16; ++z) t.shuffle[m][z] = 0x80;
    t.size[m] = static_cast<std::uint8_t>(j);
  }
  return t;
}

constexpr ShuffleTable kCompact = makeCompactTable();

// The block step of decodeTwoByteBlock (locale_codepage_utf.cpp): sixteen
// bytes classified at once, and the units kept moved together with a byte
// shuffle.
template <typename Unit>
__attribute__((target("ssse3"))) int decodeTwoByteBlockSsse3(const unsigned char* s, Unit* out) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1));
  const __m128i top2 = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i contMark = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i continuation = _mm_cmpeq_epi8(_mm_and_si128(v, top2), contMark);
  const __m128i nextContinuation = _mm_cmpeq_epi8(_mm_and_si128(next, top2), contMark);
  // C2..DF as signed bytes after flipping the top bit: 0x42..0x5F.
  const __m128i flipped = _mm_xor_si128(v, contMark);
  const __m128i lead = _mm_and_si128(_mm_cmpgt_epi8(flipped, _mm_set1_epi8(0x41)),
                                     _mm_cmplt_epi8(flipped, _mm_set1_epi8(0x60)));
  const int high = _mm_movemask_epi8(v);
  const int leadBits = _mm_movemask_epi8(lead);
  const int contBits = _mm_movemask_epi8(continuation);
  const int nextContBits = _mm_movemask_epi8(nextContinuation);
  if (((high & ~(leadBits | contBits)) | (leadBits ^ nextContBits)) != 0) return -1;

  const __m128i zero = _mm_setzero_si128();
  const __m128i low5 = _mm_set1_epi16(0x1F), low6 = _mm_set1_epi16(0x3F);
  int o = 0;
  for (int half = 0; half < 2; ++half) {
    const __m128i b = half == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero);
    const __m128i nb = half == 0 ? _mm_unpacklo_epi8(next, zero) : _mm_unpackhi_epi8(next, zero);
    const __m128i isLead =
        half == 0 ? _mm_unpacklo_epi8(lead, lead) : _mm_unpackhi_epi8(lead, lead);
    const __m128i two =
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b, low5), 6), _mm_and_si128(nb, low6));
    const __m128i value = _mm_or_si128(_mm_and_si128(isLead, two), _mm_andnot_si128(isLead, b));
    const unsigned keep = static_cast<unsigned>(~contBits >> (8 * half)) & 0xFF;
    const __m128i packed = _mm_shuffle_epi8(
        value, _mm_load_si128(reinterpret_cast<const __m128i*>(kCompact.shuffle[keep])));
    if constexpr (sizeof(Unit) == 2) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), packed);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_unpacklo_epi16(packed, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 4), _mm_unpackhi_epi16(packed, zero));
    }
    o += kCompact.size[keep];
  }
  return o;
}

template <typename Unit>
__attribute__((target("ssse3"))) void decodeBlocks(const unsigned char* s, std::size_t n,
                                                   std::size_t& i, Unit* base, std::size_t& o,
                                                   std::size_t limit) {
  while (i + 17 <= n && o <= limit && (s[i] & 0xC0) != 0x80) {
    const int units = decodeTwoByteBlockSsse3(s + i, base + o);
    if (units < 0) return;
    o += static_cast<std::size_t>(units);
    i += 16 + static_cast<std::size_t>((s[i + 16] & 0xC0) == 0x80);
  }
}

// For each set of two-byte characters among eight (bit k: unit k), the
// shuffle that drops the unused second byte of every one-byte one; the size
// is the bytes kept.
constexpr ShuffleTable makeUtf8PackTable() {
  ShuffleTable t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned j = 0;
    for (unsigned k = 0; k < 8; ++k) {
      t.shuffle[m][j++] = static_cast<std::uint8_t>(2 * k);
      if ((m >> k) & 1) t.shuffle[m][j++] = static_cast<std::uint8_t>(2 * k + 1);
    }
    t.size[m] = static_cast<std::uint8_t>(j);
    for (; j < 16; ++j) t.shuffle[m][j] = 0x80;
  }
  return t;
}

constexpr ShuffleTable kUtf8Pack = makeUtf8PackTable();

// Both bytes of every unit formed at once, then packed with a shuffle.
template <typename Unit>
__attribute__((target("ssse3"))) std::size_t encodeBlocks(const Unit* s, std::size_t n,
                                                          std::size_t i, unsigned char*& p) {
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    __m128i c;
    if constexpr (sizeof(Unit) == 2) {
      c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i big = _mm_and_si128(c, _mm_set1_epi16(static_cast<short>(0xF800)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(big, zero)) != 0xFFFF) break;
    } else {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 4));
      const __m128i high = _mm_set1_epi32(~0x7FF);
      const __m128i big = _mm_or_si128(_mm_and_si128(a, high), _mm_and_si128(b, high));
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(big, zero)) != 0xFFFF) break;
      c = _mm_packs_epi32(a, b);
    }
    const __m128i two = _mm_cmpgt_epi16(c, _mm_set1_epi16(0x7F));
    const __m128i lead = _mm_or_si128(_mm_srli_epi16(c, 6), _mm_set1_epi16(0xC0));
    const __m128i first = _mm_or_si128(_mm_and_si128(two, lead), _mm_andnot_si128(two, c));
    const __m128i second =
        _mm_or_si128(_mm_and_si128(c, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
    const __m128i pairs = _mm_or_si128(first, _mm_slli_epi16(second, 8));
    const unsigned twoBits = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(two, zero)));
    const __m128i packed = _mm_shuffle_epi8(
        pairs, _mm_load_si128(reinterpret_cast<const __m128i*>(kUtf8Pack.shuffle[twoBits])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packed);
    p += kUtf8Pack.size[twoBits];
  }
  return i;
}

std::atomic<bool> allowed{true};

}  // namespace

bool ssse3StepsUsable() {
  // The first conversion may run in a constructor of the library's load,
  // possibly before the one that fills in the processor's features.
  static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
  return have && allowed.load(std::memory_order_relaxed);
}

void allowSsse3Steps(bool allow) { allowed.store(allow, std::memory_order_relaxed); }

// The overloads the portable code calls; each is a jump to its instance.
void decodeTwoByteBlocksSsse3(const unsigned char* s, std::size_t n, std::size_t& i, char16_t* base,
                              std::size_t& o, std::size_t limit) {
  decodeBlocks(s, n, i, base, o, limit);
}
void decodeTwoByteBlocksSsse3(const unsigned char* s, std::size_t n, std::size_t& i, wchar_t* base,
                              std::size_t& o, std::size_t limit) {
  decodeBlocks(s, n, i, base, o, limit);
}
std::size_t encodeShortBlocksSsse3(const char16_t* s, std::size_t n, std::size_t i,
                                   unsigned char*& p) {
  return encodeBlocks(s, n, i, p);
}
std::size_t encodeShortBlocksSsse3(const wchar_t* s, std::size_t n, std::size_t i,
                                   unsigned char*& p) {
  return encodeBlocks(s, n, i, p);
}

}  // namespace quenfold::platform

#else  // no SSSE3 on this processor

namespace quenfold::platform {

bool ssse3StepsUsable() { return false; }
void allowSsse3Steps(bool) {}
void decodeTwoByteBlocksSsse3(const unsigned char*, std::size_t, std::size_t&, char16_t*,
                              std::size_t&, std::size_t) {}
void decodeTwoByteBlocksSsse3(const unsigned char*, std::size_t, std::size_t&, wchar_t*,
                              std::size_t&, std::size_t) {}
std::size_t encodeShortBlocksSsse3(const char16_t*, std::size_t, std::size_t i, unsigned char*&) {
  return i;
}
std::size_t encodeShortBlocksSsse3(const wchar_t*, std::size_t, std::size_t i, unsigned char*&) {
  return i;
}

}  // namespace quenfold::platform

#endif
