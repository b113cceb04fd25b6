// Code page conversions of the POSIX layer: Windows code pages from tables
// of what the Win32 API returns, and UTF-8 with the substitutions of
// MultiByteToWideChar(CP_UTF8, 0) and WideCharToMultiByte(CP_UTF8, 0).
//
// Each conversion runs in one pass into a result allocated for the worst
// case and then cut to size, with a fast path for ASCII, which every code
// page here maps to itself.
#include "platform/codepage.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/posix/locale_codepage_ansi.h"
#include "platform/posix/locale_codepage_tables.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace quenfold::platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// ---------------------------------------------------------------------------
// The process's code pages.

struct CodePages {
  const CodePageTable* ansi;
  const CodePageTable* oem;
  // ANSI byte to OEM byte and back, where both pages are single-byte.
  bool byteMaps;
  std::uint8_t ansiToOem[256];
  std::uint8_t oemToAnsi[256];
  // Where the ANSI page is single-byte: the UTF-8 of each byte in the low
  // three bytes, its length in the top byte.
  std::uint32_t ansiUtf8[256];
};

struct Pair {
  unsigned ansi, oem;
};

// The pair that Windows gives a system locale of this language (and
// territory, where it matters).
Pair pairOfLocale(std::string_view name) {
  const auto end = name.find_first_of(".@");
  if (end != name.npos) name = name.substr(0, end);
  const auto sep = name.find_first_of("_-");
  const std::string_view lang = name.substr(0, sep);
  const std::string_view region = sep == name.npos ? std::string_view() : name.substr(sep + 1);
  auto is = [&](std::initializer_list<std::string_view> set) {
    for (auto s : set) {
      if (lang == s) return true;
    }
    return false;
  };
  if (is({"ru", "uk", "be", "bg", "sr", "mk"})) return {1251, 866};
  if (lang == "en") return region.empty() || region == "US" ? Pair{1252, 437} : Pair{1252, 850};
  if (is({"de", "fr", "es", "it", "pt", "nl", "da", "sv", "nb", "nn", "no", "fi", "is", "ga",
          "ca", "eu", "gl", "fo", "lb", "rm", "br", "oc"})) {
    return {1252, 850};
  }
  if (is({"pl", "cs", "sk", "hu", "sl", "hr", "ro"})) return {1250, 852};
  if (lang == "el") return {1253, 737};
  if (lang == "tr") return {1254, 857};
  if (lang == "he") return {1255, 862};
  if (is({"ar", "fa"})) return {1256, 720};
  if (is({"et", "lv", "lt"})) return {1257, 775};
  if (lang == "vi") return {1258, 1258};
  if (lang == "th") return {874, 874};
  if (lang == "ja") return {932, 932};
  if (lang == "ko") return {949, 949};
  if (lang == "zh") {
    return region == "TW" || region == "HK" || region == "MO" ? Pair{950, 950} : Pair{936, 936};
  }
  return {1252, 437};
}

Pair pairOfLocale() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') return pairOfLocale(value);
  }
  return {1252, 437};
}

// UTF-8 serves as the ANSI or the OEM page too, as current Windows allows;
// it has no table, and the conversions take this stand-in for it.
constexpr unsigned kUtf8CodePage = 65001;
constexpr CodePageTable kUtf8Page{kUtf8CodePage, nullptr, nullptr, nullptr, 0, nullptr, nullptr};

bool isUtf8(const CodePageTable& page) { return &page == &kUtf8Page; }

const CodePageTable* findPage(unsigned number) {
  return number == kUtf8CodePage ? &kUtf8Page : findCodePageTable(number);
}

}  // namespace

// Digits alone, so that no value is taken in part the way strtoul takes a
// sign, blanks or a tail.
unsigned codePageNamedBy(std::string_view value) {
  if (value.empty()) return 0;
  unsigned number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return 0;
    // Past every page number; stays there rather than wrapping.
    number = std::min(number * 10 + static_cast<unsigned>(c - '0'), 100000u);
  }
  return findPage(number) != nullptr ? number : 0;
}

namespace {

// The value as it stands, quoted, with its control bytes escaped, so that
// the report stays one line.
std::string quoted(std::string_view value) {
  std::string text = "\"";
  for (const unsigned char c : value) {
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      static const char digits[] = "0123456789abcdef";
      text += c == '"' || c == '\\' ? std::string{'\\', static_cast<char>(c)}
                                    : std::string{'\\', 'x', digits[c >> 4], digits[c & 15]};
    } else {
      text += static_cast<char>(c);
    }
  }
  return text + "\"";
}

// A code page number from the environment, or `fallback` where the
// variable is unset or empty. A value that is not the decimal number of a
// page of the library is reported on the standard error stream, once,
// since the pages are chosen once per process.
unsigned pageFromEnvironment(const char* var, unsigned fallback) {
  const char* value = std::getenv(var);
  if (value == nullptr || *value == '\0') return fallback;
  const unsigned page = codePageNamedBy(value);
  if (page != 0) return page;
  const std::string line = std::string("Quenfold: ") + var + "=" + quoted(value) +
                           " names no code page of the library; the locale's page " +
                           std::to_string(fallback) + " applies\n";
  std::fputs(line.c_str(), stderr);
  return fallback;
}

std::unique_ptr<CodePages> makeCodePages(const CodePageTable* ansi, const CodePageTable* oem) {
  auto pages = std::make_unique<CodePages>();
  pages->ansi = ansi;
  pages->oem = oem;
  const bool utf8 = isUtf8(*ansi) || isUtf8(*oem);
  pages->byteMaps = !utf8 && !ansi->isDoubleByte() && !oem->isDoubleByte();
  if (pages->byteMaps) {
    // Through UTF-16, as Windows maps between the two pages.
    for (unsigned b = 1; b < 256; ++b) {
      pages->ansiToOem[b] = static_cast<std::uint8_t>(oem->encode(ansi->single[b]));
      pages->oemToAnsi[b] = static_cast<std::uint8_t>(ansi->encode(oem->single[b]));
    }
    pages->ansiToOem[0] = pages->oemToAnsi[0] = 0;
  }
  if (!isUtf8(*ansi) && !ansi->isDoubleByte()) {
    for (unsigned b = 0; b < 256; ++b) {
      const std::uint32_t c = ansi->single[b];
      std::uint32_t utf8;
      if (c < 0x80) {
        utf8 = c | 1u << 24;
      } else if (c < 0x800) {
        utf8 = (0xC0 | (c >> 6)) | (0x80 | (c & 0x3F)) << 8 | 2u << 24;
      } else {
        utf8 = (0xE0 | (c >> 12)) | (0x80 | ((c >> 6) & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16 |
               3u << 24;
      }
      pages->ansiUtf8[b] = utf8;
    }
  }
  return pages;
}

// Every pair ever used stays alive until exit, so a conversion that runs
// while a test switches pages never sees freed tables.
std::mutex pagesLock;
std::map<std::pair<unsigned, unsigned>, std::unique_ptr<CodePages>>& knownPages() {
  static std::map<std::pair<unsigned, unsigned>, std::unique_ptr<CodePages>> known;
  return known;
}

const CodePages* pagesFor(unsigned ansi, unsigned oem) {
  const CodePageTable* a = findPage(ansi);
  const CodePageTable* o = findPage(oem);
  if (a == nullptr || o == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(pagesLock);
  auto& slot = knownPages()[{ansi, oem}];
  if (!slot) slot = makeCodePages(a, o);
  return slot.get();
}

std::atomic<const CodePages*> overridden{nullptr};

const CodePages& processPages() {
  if (const CodePages* p = overridden.load(std::memory_order_acquire)) return *p;
  static const CodePages* const fromEnvironment = [] {
    const Pair locale = pairOfLocale();
    const unsigned ansi = pageFromEnvironment("QUENFOLD_ANSI_CODEPAGE", locale.ansi);
    const unsigned oem = pageFromEnvironment("QUENFOLD_OEM_CODEPAGE", locale.oem);
    const CodePages* p = pagesFor(ansi, oem);
    return p != nullptr ? p : pagesFor(1252, 437);
  }();
  return *fromEnvironment;
}

// The pages are chosen while the library loads, so that the report of a
// bad variable comes at the start and not at some later first conversion.
[[maybe_unused]] const bool pagesChosenAtLoad = (processPages(), true);

// ---------------------------------------------------------------------------
// Counting, eight bytes at a time where it helps.

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint64_t load8(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The longest prefix without a byte or unit above 0x7F: ASCII, which every
// code page here maps to itself.
std::size_t asciiPrefix(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if (((load8(s + i) | load8(s + i + 8)) & kHighBits) != 0) break;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

std::size_t asciiPrefix(const wchar_t* s, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint32_t any = 0;
    for (std::size_t k = 0; k < 8; ++k) any |= static_cast<std::uint32_t>(s[i + k]);
    if (any >= 0x80) break;
  }
  while (i < n && static_cast<std::uint32_t>(s[i]) < 0x80) ++i;
  return i;
}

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
      block += static_cast<std::uint32_t>((s[i] & 0xC0) != 0x80) + static_cast<std::uint32_t>(s[i] >= 0xF0);
    }
    units += block;
  }
  return units;
}

// ---------------------------------------------------------------------------
// UTF-8 to UTF-16. A malformed sequence gives one U+FFFD for each maximal
// subpart (the longest start of a well-formed sequence, else one byte), as
// current Windows does; surrogates encoded in UTF-8 are malformed.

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
    value[k] = static_cast<std::uint16_t>(((((b & 0x1F) << 6) | (next & 0x3F)) & mask) | (b & ~mask));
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
  for (int k = 0; k < 8; ++k) second[(beforeHi >> (8 * k)) & 0xFF] = static_cast<Unit>(value[8 + k]);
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

#if defined(__x86_64__) || defined(__i386__)
#define QUENFOLD_CODEPAGE_SSSE3 1

// For each set of kept positions among eight 16-bit lanes, the byte
// shuffle that moves the kept lanes to the front, and how many there are.
struct CompactTable {
  alignas(16) std::uint8_t shuffle[256][16];
  std::uint8_t count[256];
};

constexpr CompactTable makeCompactTable() {
  CompactTable t{};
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
    t.count[m] = static_cast<std::uint8_t>(j);
  }
  return t;
}

constexpr CompactTable kCompact = makeCompactTable();

// The block step of decodeTwoByteBlock with SSSE3 (every x86-64 processor
// since 2006; checked at run time): sixteen bytes classified at once, and
// the units kept moved together with a byte shuffle.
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
    const __m128i isLead = half == 0 ? _mm_unpacklo_epi8(lead, lead) : _mm_unpackhi_epi8(lead, lead);
    const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b, low5), 6), _mm_and_si128(nb, low6));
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
    o += kCompact.count[keep];
  }
  return o;
}

template <typename Unit>
__attribute__((target("ssse3"))) void decodeTwoByteBlocksSsse3(const unsigned char* s,
                                                               std::size_t n, std::size_t& i,
                                                               Unit* base, std::size_t& o,
                                                               std::size_t limit) {
  while (i + 17 <= n && o <= limit && (s[i] & 0xC0) != 0x80) {
    const int units = decodeTwoByteBlockSsse3(s + i, base + o);
    if (units < 0) return;
    o += static_cast<std::size_t>(units);
    i += 16 + static_cast<std::size_t>((s[i + 16] & 0xC0) == 0x80);
  }
}

std::atomic<bool> ssse3Allowed{true};

bool haveSsse3() {
  // The first conversion may run in a constructor of the library's load,
  // possibly before the one that fills in the processor's features.
  static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
  return have && ssse3Allowed.load(std::memory_order_relaxed);
}
#endif

// Appends the UTF-16 of s[0, n) to out from index o and cuts out there. The
// room is sized for well-formed input; malformed input that needs more
// grows it once to the worst case, one unit per byte.
template <typename Str>
void decodeUtf8(const unsigned char* s, std::size_t n, Str& out, std::size_t o) {
  using Unit = typename Str::value_type;
  // Room beyond the estimate for what a block step writes past the units it
  // keeps.
  constexpr std::size_t kSlack = 18;
#ifdef QUENFOLD_CODEPAGE_SSSE3
  const bool ssse3 = haveSsse3();
#endif
  out.resize(o + utf16UnitsIfWellFormed(s, n) + kSlack);
  std::size_t i = 0;
  std::size_t stretch = kStretch;
  while (i < n) {
    if (o + kSlack > out.size()) out.resize(o + (n - i) + kSlack);
    Unit* const base = out.data();
    const std::size_t start = i;
#ifdef QUENFOLD_CODEPAGE_SSSE3
    if (ssse3) {
      decodeTwoByteBlocksSsse3(s, n, i, base, o, out.size() - kSlack);
    } else {
      decodeTwoByteBlocks(s, n, i, base, o, out.size() - kSlack);
    }
#else
    decodeTwoByteBlocks(s, n, i, base, o, out.size() - kSlack);
#endif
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
// UTF-16 to UTF-8. An unpaired surrogate gives U+FFFD. A wide element above
// 0xFFFF, which only a 32-bit wchar_t holds, is taken as that code point
// where it is one, else as U+FFFD.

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

#ifdef QUENFOLD_CODEPAGE_SSSE3
// For each set of two-byte characters among eight (bit k: unit k), the
// byte shuffle that drops the unused second byte of every one-byte one.
struct Utf8PackTable {
  alignas(16) std::uint8_t shuffle[256][16];
  std::uint8_t bytes[256];
};

constexpr Utf8PackTable makeUtf8PackTable() {
  Utf8PackTable t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned j = 0;
    for (unsigned k = 0; k < 8; ++k) {
      t.shuffle[m][j++] = static_cast<std::uint8_t>(2 * k);
      if ((m >> k) & 1) t.shuffle[m][j++] = static_cast<std::uint8_t>(2 * k + 1);
    }
    t.bytes[m] = static_cast<std::uint8_t>(j);
    for (; j < 16; ++j) t.shuffle[m][j] = 0x80;
  }
  return t;
}

constexpr Utf8PackTable kUtf8Pack = makeUtf8PackTable();

// Encodes blocks of 8 units from s[i] on while all are below U+0800: both
// bytes of every unit formed at once, then packed with a shuffle; each
// block writes 16 bytes at p. Returns the new i; p is past the text.
template <typename Unit>
__attribute__((target("ssse3"))) std::size_t encodeShortBlocksSsse3(const Unit* s, std::size_t n,
                                                                    std::size_t i,
                                                                    unsigned char*& p) {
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
    p += kUtf8Pack.bytes[twoBits];
  }
  return i;
}
#endif

template <typename Unit>
void encodeUtf8(const Unit* s, std::size_t n, std::string& out, std::size_t o) {
  // Room beyond the most the text needs for what the block steps write past
  // the bytes they keep.
  constexpr std::size_t kSlack = 16;
  out.resize(o + utf8BytesAtMost(s, n) + kSlack);
  unsigned char* const base = reinterpret_cast<unsigned char*>(out.data());
  unsigned char* p = base + o;
  std::size_t i = 0;
#ifdef QUENFOLD_CODEPAGE_SSSE3
  const bool ssse3 = haveSsse3();
#endif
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
#ifdef QUENFOLD_CODEPAGE_SSSE3
    if (ssse3) i = encodeShortBlocksSsse3(s, n, i, p);
#endif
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

// ---------------------------------------------------------------------------
// Windows code pages.

// Appends the page's bytes for the units s[0, n) to out from index o;
// what the page lacks, surrogates included, is its best fit or '?'.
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

// The page's text to UTF-16 and back, for UTF-8 as the ANSI or OEM page
// too.
void decodeNarrow(const CodePageTable& page, const unsigned char* s, std::size_t n,
                  std::wstring& out, std::size_t o) {
  if (isUtf8(page)) {
    decodeUtf8(s, n, out, o);
  } else {
    appendPageAsUtf16(page, s, n, out, o);
  }
}

template <typename Unit>
void encodeNarrow(const CodePageTable& page, const Unit* s, std::size_t n, std::string& out,
                  std::size_t o) {
  if (isUtf8(page)) {
    encodeUtf8(s, n, out, o);
  } else {
    encodePage(page, s, n, out, o);
  }
}

// The bytes of the character that starts with `lead` in the page's text.
std::size_t characterBytes(const CodePageTable& page, unsigned char lead) {
  if (isUtf8(page)) return lead < 0xE0 ? (lead < 0x80 ? 1 : 2) : (lead < 0xF0 ? 3 : 4);
  return page.leadRow[lead] != 0 ? 2 : 1;
}

// ANSI bytes to OEM bytes or back: byte for byte where both pages are
// single-byte, else through UTF-16, as Windows does, cut to the input's
// length. The cut falls between characters: a lead byte without its trail
// byte would take the first byte of whatever the caller puts after the
// text.
std::string mapNarrow(const CodePageTable& from, const CodePageTable& to, const std::uint8_t* map,
                      const unsigned char* s, std::size_t n) {
  if (map != nullptr) {
    // Every pair maps ASCII to itself: eight such bytes are copied at once.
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
  std::wstring wide;
  decodeNarrow(from, s, n, wide, 0);
  std::string result;
  encodeNarrow(to, wide.data(), wide.size(), result, 0);
  if (result.size() > n) {
    std::size_t fits = 0;
    for (std::size_t i = 0; i < result.size();) {
      i += characterBytes(to, static_cast<unsigned char>(result[i]));
      if (i > n) break;
      fits = i;
    }
    result.resize(fits);
  }
  return result;
}

}  // namespace

std::wstring narrowToUtf16(Narrow from, const char* text, std::size_t length) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const std::size_t ascii = asciiPrefix(s, length);
  std::wstring result(s, s + ascii);
  if (ascii == length) return result;
  if (from == Narrow::utf8) {
    decodeUtf8(s + ascii, length - ascii, result, ascii);
  } else {
    decodeNarrow(*processPages().ansi, s + ascii, length - ascii, result, ascii);
  }
  return result;
}

std::string utf16ToNarrow(Narrow to, const wchar_t* text, std::size_t length) {
  const std::size_t ascii = asciiPrefix(text, length);
  std::string result(text, text + ascii);
  if (ascii == length) return result;
  const wchar_t* rest = text + ascii;
  if (to == Narrow::utf8) {
    encodeUtf8(rest, length - ascii, result, ascii);
  } else {
    encodeNarrow(*processPages().ansi, rest, length - ascii, result, ascii);
  }
  return result;
}

std::string narrowToNarrow(Narrow from, Narrow to, const char* text, std::size_t length) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const std::size_t ascii = asciiPrefix(s, length);
  std::string result(text, ascii);
  if (ascii == length) return result;
  const CodePages& pages = processPages();
  const CodePageTable& ansi = *pages.ansi;
  const unsigned char* rest = s + ascii;
  const std::size_t n = length - ascii;
  if (from == Narrow::ansi && !isUtf8(ansi)) {
    if (to == Narrow::utf8) {
      appendPageAsUtf8(ansi, pages.ansiUtf8, rest, n, result, ascii);
      return result;
    }
    // ANSI to ANSI, which no caller asks for: through UTF-16, as Windows.
    std::wstring wide;
    appendPageAsUtf16(ansi, rest, n, wide, 0);
    encodePage(ansi, wide.data(), wide.size(), result, ascii);
    return result;
  }
  std::u16string wide;
  // From UTF-8, or from an ANSI page that is UTF-8.
  decodeUtf8(rest, n, wide, 0);
  if (to == Narrow::utf8) {
    encodeUtf8(wide.data(), wide.size(), result, ascii);
  } else {
    encodeNarrow(ansi, wide.data(), wide.size(), result, ascii);
  }
  return result;
}

std::string ansiToOem(const char* text, std::size_t length) {
  const CodePages& pages = processPages();
  return mapNarrow(*pages.ansi, *pages.oem, pages.byteMaps ? pages.ansiToOem : nullptr,
                   reinterpret_cast<const unsigned char*>(text), length);
}

std::string oemToAnsi(const char* text, std::size_t length) {
  const CodePages& pages = processPages();
  return mapNarrow(*pages.oem, *pages.ansi, pages.byteMaps ? pages.oemToAnsi : nullptr,
                   reinterpret_cast<const unsigned char*>(text), length);
}

unsigned ansiCodePage() { return processPages().ansi->number; }
unsigned oemCodePage() { return processPages().oem->number; }

void useVectorInstructionsForTesting(bool use) {
#ifdef QUENFOLD_CODEPAGE_SSSE3
  ssse3Allowed.store(use, std::memory_order_relaxed);
#else
  (void)use;
#endif
}

bool setCodePagesForTesting(unsigned ansi, unsigned oem) {
  const CodePages* p = pagesFor(ansi, oem);
  if (p == nullptr) return false;
  overridden.store(p, std::memory_order_release);
  return true;
}

}  // namespace quenfold::platform
