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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/posix/locale_codepage_tables.h"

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

// A code page number from the environment, or `fallback` where the
// variable is unset or names no code page with a table.
unsigned pageFromEnvironment(const char* var, unsigned fallback) {
  const char* value = std::getenv(var);
  if (value == nullptr || *value == '\0') return fallback;
  char* end = nullptr;
  const unsigned long n = std::strtoul(value, &end, 10);
  if (*end != '\0' || n > 65535 || findCodePageTable(static_cast<unsigned>(n)) == nullptr) {
    return fallback;
  }
  return static_cast<unsigned>(n);
}

std::unique_ptr<CodePages> makeCodePages(const CodePageTable* ansi, const CodePageTable* oem) {
  auto pages = std::make_unique<CodePages>();
  pages->ansi = ansi;
  pages->oem = oem;
  pages->byteMaps = !ansi->isDoubleByte() && !oem->isDoubleByte();
  if (pages->byteMaps) {
    // Through UTF-16, as Windows maps between the two pages.
    for (unsigned b = 1; b < 256; ++b) {
      pages->ansiToOem[b] = static_cast<std::uint8_t>(oem->encode(ansi->single[b]));
      pages->oemToAnsi[b] = static_cast<std::uint8_t>(ansi->encode(oem->single[b]));
    }
    pages->ansiToOem[0] = pages->oemToAnsi[0] = 0;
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
  const CodePageTable* a = findCodePageTable(ansi);
  const CodePageTable* o = findCodePageTable(oem);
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

// ---------------------------------------------------------------------------
// ASCII: the longest prefix without a byte or unit above 0x7F.

std::size_t asciiPrefix(const char* text, std::size_t length) {
  std::size_t i = 0;
  for (; i + 16 <= length; i += 16) {
    std::uint64_t a, b;
    std::memcpy(&a, text + i, 8);
    std::memcpy(&b, text + i + 8, 8);
    if (((a | b) & 0x8080808080808080ULL) != 0) break;
  }
  while (i < length && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

std::size_t asciiPrefix(const wchar_t* text, std::size_t length) {
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint32_t any = 0;
    for (std::size_t k = 0; k < 8; ++k) any |= static_cast<std::uint32_t>(text[i + k]);
    if (any >= 0x80) break;
  }
  while (i < length && static_cast<std::uint32_t>(text[i]) < 0x80) ++i;
  return i;
}

// ---------------------------------------------------------------------------
// UTF-8. A malformed sequence gives one U+FFFD for each maximal subpart (the
// longest start of a well-formed sequence, or else a single byte), as
// Windows does; surrogates encoded in UTF-8 are malformed.

template <typename Unit>
Unit* decodeUtf8(const unsigned char* s, std::size_t n, Unit* out) {
  std::size_t i = 0;
  while (i < n) {
    const unsigned b = s[i];
    if (b < 0x80) {
      *out++ = static_cast<Unit>(b);
      ++i;
      continue;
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
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (unsigned k = 0; k < need; ++k, ++j) {
      if (j >= n || s[j] < lo || s[j] > hi) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[j] & 0x3F);
      lo = 0x80;
      hi = 0xBF;
    }
    i = j;
    if (!ok) {
      *out++ = static_cast<Unit>(kReplacement);
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      *out++ = static_cast<Unit>(0xD800 + (cp >> 10));
      *out++ = static_cast<Unit>(0xDC00 + (cp & 0x3FF));
    } else {
      *out++ = static_cast<Unit>(cp);
    }
  }
  return out;
}

// An unpaired surrogate gives U+FFFD.
template <typename Unit>
char* encodeUtf8(const Unit* s, std::size_t n, char* out) {
  std::size_t i = 0;
  while (i < n) {
    std::uint32_t c = static_cast<std::uint32_t>(s[i++]) & 0xFFFF;
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
      continue;
    }
    if (c < 0x800) {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      const std::uint32_t next = i < n ? static_cast<std::uint32_t>(s[i]) & 0xFFFF : 0;
      if (c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        ++i;
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
        continue;
      }
      c = kReplacement;
    }
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Windows code pages.

template <typename Unit>
Unit* decodePage(const CodePageTable& page, const unsigned char* s, std::size_t n, Unit* out) {
  if (!page.isDoubleByte()) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<Unit>(page.single[s[i]]);
    return out + n;
  }
  std::size_t i = 0;
  while (i < n) {
    const unsigned b = s[i];
    const unsigned row = page.leadRow[b];
    if (row == 0) {
      *out++ = static_cast<Unit>(page.single[b]);
      ++i;
    } else if (i + 1 < n) {
      const std::uint16_t u = page.pairs[((row - 1) << 8) | s[i + 1]];
      *out++ = static_cast<Unit>(u != 0 ? u : page.defaultUnit);
      i += 2;
    } else {
      *out++ = static_cast<Unit>(page.defaultUnit);
      ++i;
    }
  }
  return out;
}

template <typename Unit>
char* encodePage(const CodePageTable& page, const Unit* s, std::size_t n, char* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t c = page.encode(static_cast<std::uint32_t>(s[i]) & 0xFFFF);
    if (c > 0xFF) *out++ = static_cast<char>(c >> 8);
    *out++ = static_cast<char>(c);
  }
  return out;
}

// Worst-case sizes of the results.
std::size_t decodedCapacity(std::size_t bytes) { return bytes; }
std::size_t encodedCapacity(const CodePageTable* page, std::size_t units) {
  return page == nullptr ? 3 * units : (page->isDoubleByte() ? 2 * units : units);
}

template <typename Unit>
Unit* decode(Narrow from, const char* text, std::size_t length, Unit* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  return from == Narrow::utf8 ? decodeUtf8(s, length, out)
                              : decodePage(*processPages().ansi, s, length, out);
}

template <typename Unit>
char* encode(Narrow to, const Unit* text, std::size_t length, char* out) {
  return to == Narrow::utf8 ? encodeUtf8(text, length, out)
                            : encodePage(*processPages().ansi, text, length, out);
}

}  // namespace

std::wstring narrowToUtf16(Narrow from, const char* text, std::size_t length) {
  const std::size_t ascii = asciiPrefix(text, length);
  const auto* u = reinterpret_cast<const unsigned char*>(text);
  std::wstring result(u, u + ascii);
  if (ascii == length) return result;
  result.resize(ascii + decodedCapacity(length - ascii));
  wchar_t* end = decode(from, text + ascii, length - ascii, result.data() + ascii);
  result.resize(static_cast<std::size_t>(end - result.data()));
  return result;
}

std::string utf16ToNarrow(Narrow to, const wchar_t* text, std::size_t length) {
  const std::size_t ascii = asciiPrefix(text, length);
  std::string result(text, text + ascii);
  if (ascii == length) return result;
  const CodePageTable* page = to == Narrow::utf8 ? nullptr : processPages().ansi;
  result.resize(ascii + encodedCapacity(page, length - ascii));
  char* end = encode(to, text + ascii, length - ascii, result.data() + ascii);
  result.resize(static_cast<std::size_t>(end - result.data()));
  return result;
}

std::string narrowToNarrow(Narrow from, Narrow to, const char* text, std::size_t length) {
  const std::size_t ascii = asciiPrefix(text, length);
  if (ascii == length || from == to) return std::string(text, length);
  // The rest goes through a UTF-16 scratch buffer.
  std::u16string wide(decodedCapacity(length - ascii), u'\0');
  char16_t* wideEnd = decode(from, text + ascii, length - ascii, wide.data());
  const std::size_t units = static_cast<std::size_t>(wideEnd - wide.data());
  const CodePageTable* page = to == Narrow::utf8 ? nullptr : processPages().ansi;
  std::string result(text, ascii);
  result.resize(ascii + encodedCapacity(page, units));
  char* end = encode(to, wide.data(), units, result.data() + ascii);
  result.resize(static_cast<std::size_t>(end - result.data()));
  return result;
}

std::string ansiToOem(const char* text, std::size_t length) {
  const CodePages& pages = processPages();
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  if (pages.byteMaps) {
    std::string result(length, '\0');
    for (std::size_t i = 0; i < length; ++i) result[i] = static_cast<char>(pages.ansiToOem[s[i]]);
    return result;
  }
  // Through UTF-16 into a buffer of the input's size, as Windows does.
  std::u16string wide(length, u'\0');
  char16_t* wideEnd = decodePage(*pages.ansi, s, length, wide.data());
  std::string result(2 * length, '\0');
  char* end = encodePage(*pages.oem, wide.data(), static_cast<std::size_t>(wideEnd - wide.data()),
                         result.data());
  result.resize(std::min(length, static_cast<std::size_t>(end - result.data())));
  return result;
}

std::string oemToAnsi(const char* text, std::size_t length) {
  const CodePages& pages = processPages();
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  if (pages.byteMaps) {
    std::string result(length, '\0');
    for (std::size_t i = 0; i < length; ++i) result[i] = static_cast<char>(pages.oemToAnsi[s[i]]);
    return result;
  }
  std::u16string wide(length, u'\0');
  char16_t* wideEnd = decodePage(*pages.oem, s, length, wide.data());
  std::string result(2 * length, '\0');
  char* end = encodePage(*pages.ansi, wide.data(), static_cast<std::size_t>(wideEnd - wide.data()),
                         result.data());
  result.resize(std::min(length, static_cast<std::size_t>(end - result.data())));
  return result;
}

unsigned ansiCodePage() { return processPages().ansi->number; }
unsigned oemCodePage() { return processPages().oem->number; }

bool setCodePagesForTesting(unsigned ansi, unsigned oem) {
  const CodePages* p = pagesFor(ansi, oem);
  if (p == nullptr) return false;
  overridden.store(p, std::memory_order_release);
  return true;
}

}  // namespace quenfold::platform
