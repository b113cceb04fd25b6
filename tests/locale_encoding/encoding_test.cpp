#include <quenfold/encoding.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "tests/support/test_support.h"

namespace {

namespace platform = quenfold::platform;
using quenfold_test::hex;

std::wstring units(std::initializer_list<unsigned> list) {
  std::wstring s;
  for (unsigned u : list) s.push_back(static_cast<wchar_t>(u));
  return s;
}

// Puts the process on an ANSI/OEM pair for one test and back afterwards
// (oem 0: any OEM page). POSIX switches; Win32 has the system's pair
// (1252/437 under Wine, or the pair of the Unix locale), so there a test of
// another pair is skipped.
class PagesScope {
 public:
  PagesScope(unsigned ansi, unsigned oem)
      : oldAnsi_(platform::ansiCodePage()), oldOem_(platform::oemCodePage()) {
    active_ = platform::setCodePagesForTesting(ansi, oem != 0 ? oem : oldOem_) ||
              (platform::ansiCodePage() == ansi && (oem == 0 || platform::oemCodePage() == oem));
  }
  ~PagesScope() { platform::setCodePagesForTesting(oldAnsi_, oldOem_); }
  bool active() const { return active_; }

 private:
  unsigned oldAnsi_, oldOem_;
  bool active_;
};

#define USE_PAGES(ansi, oem)                                                     \
  PagesScope pagesScope(ansi, oem);                                              \
  if (!pagesScope.active()) {                                                    \
    GTEST_SKIP() << "the system's pages are " << platform::ansiCodePage() << "/" \
                 << platform::oemCodePage();                                     \
  }

TEST(Encoding, EmptyInputGivesEmptyResultEverywhere) {
  EXPECT_EQ(Encoding::AnsiToUtf8(""), "");
  EXPECT_EQ(Encoding::Utf8ToAnsi(""), "");
  EXPECT_EQ(Encoding::AnsiToDOS(""), "");
  EXPECT_EQ(Encoding::DOSToAnsi(""), "");
  EXPECT_EQ(Encoding::AnsiToWideChar(""), L"");
  EXPECT_EQ(Encoding::WideCharToAnsi(L""), "");
  EXPECT_EQ(Encoding::Utf8ToUtf16(""), L"");
  EXPECT_EQ(Encoding::Utf16ToUtf8(L""), "");
}

TEST(Encoding, ZeroCharacterEndsTheResultEverywhere) {
  const std::string narrow("ab\0cd", 5);
  const std::wstring wide(L"ab\0cd", 5);
  EXPECT_EQ(Encoding::AnsiToUtf8(narrow), "ab");
  EXPECT_EQ(Encoding::Utf8ToAnsi(narrow), "ab");
  EXPECT_EQ(Encoding::AnsiToDOS(narrow), "ab");
  EXPECT_EQ(Encoding::DOSToAnsi(narrow), "ab");
  EXPECT_EQ(Encoding::AnsiToWideChar(narrow), L"ab");
  EXPECT_EQ(Encoding::WideCharToAnsi(wide), "ab");
  EXPECT_EQ(Encoding::Utf8ToUtf16(narrow), L"ab");
  EXPECT_EQ(Encoding::Utf16ToUtf8(wide), "ab");
  // Also right at the start, and after characters that need conversion.
  EXPECT_EQ(Encoding::Utf8ToUtf16(std::string("\0x", 2)), L"");
  EXPECT_EQ(Encoding::Utf16ToUtf8(units({0x41F, 0, 0x41F})), "\xD0\x9F");
}

TEST(Encoding, AsciiIsTheSameInEveryDirection) {
  std::string ascii;
  std::wstring wide;
  for (int c = 1; c < 0x80; ++c) {
    ascii.push_back(static_cast<char>(c));
    wide.push_back(static_cast<wchar_t>(c));
  }
  ascii += ascii;  // long enough for the block-wise paths
  wide += wide;
  EXPECT_EQ(Encoding::AnsiToUtf8(ascii), ascii);
  EXPECT_EQ(Encoding::Utf8ToAnsi(ascii), ascii);
  EXPECT_EQ(Encoding::AnsiToDOS(ascii), ascii);
  EXPECT_EQ(Encoding::DOSToAnsi(ascii), ascii);
  EXPECT_EQ(Encoding::AnsiToWideChar(ascii), wide);
  EXPECT_EQ(Encoding::WideCharToAnsi(wide), ascii);
  EXPECT_EQ(Encoding::Utf8ToUtf16(ascii), wide);
  EXPECT_EQ(Encoding::Utf16ToUtf8(wide), ascii);
}

TEST(Encoding, WellFormedUtf8RoundTripsThroughUtf16) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"Привет", units({0x41F, 0x440, 0x438, 0x432, 0x435, 0x442})},
      {"x\xC2\x80\xDF\xBF", units({'x', 0x80, 0x7FF})},
      {"\xE0\xA0\x80\xEF\xBF\xBF\xEE\x80\x80", units({0x800, 0xFFFF, 0xE000})},
      // Beyond U+FFFF: a surrogate pair, also where wchar_t has 32 bits.
      {"a\xF0\x9F\x98\x80z", units({'a', 0xD83D, 0xDE00, 'z'})},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", units({0xD800, 0xDC00, 0xDBFF, 0xDFFF})},
      {std::string(40, 'a') + "\xD0\x96" + std::string(40, 'b'),
       std::wstring(40, L'a') + units({0x416}) + std::wstring(40, L'b')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(Encoding::Utf8ToUtf16(c.utf8)), hex(c.utf16)) << c.utf8;
    EXPECT_EQ(Encoding::Utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(Encoding, MalformedUtf8BecomesReplacementCharacters) {
  constexpr unsigned R = 0xFFFD;
  struct Case {
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"\x80", units({R})},  // lone continuation byte
      {"a\xFF"
       "b",
       units({'a', R, 'b'})},       // never a lead byte
      {"\xC0\x80", units({R, R})},  // overlong, C0 never a lead
      {"\xC2", units({R})},         // cut short at the end
      {"\xE1\x80"
       "a",
       units({R, 'a'})},  // cut short: one for the start
      {"\xF0\x90\x80"
       "a",
       units({R, 'a'})},
      {"\xF8\x88\x80\x80\x80", units({R, R, R, R, R})},  // five-byte forms are gone
      {"\xD0\x9F\x80\xD0\x9F", units({0x41F, R, 0x41F})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(Encoding::Utf8ToUtf16(c.utf8)), hex(c.utf16)) << hex(c.utf8);
  }
  // Encoded surrogates, overlong and too-large sequences. POSIX: one U+FFFD
  // per maximal subpart (each byte here), as current Windows does. Win32:
  // whatever the system gives, but only U+FFFD (Wine 8 merges the first two
  // bytes of each into one).
  for (const std::string bad : {"\xED\xA0\x80", "\xE0\x80\x80", "\xF4\x90\x80\x80"}) {
    const std::wstring got = Encoding::Utf8ToUtf16(bad);
#ifdef _WIN32
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(got.find_first_not_of(static_cast<wchar_t>(R)), std::wstring::npos) << hex(got);
#else
    EXPECT_EQ(got, std::wstring(bad.size(), static_cast<wchar_t>(R))) << hex(bad);
#endif
  }
}

// Straightforward one-sequence-at-a-time conversions, to hold the fast
// paths against on random text: one U+FFFD per maximal subpart of a
// malformed sequence, one per unpaired surrogate.
std::wstring referenceUtf8ToUtf16(const std::string& in) {
  std::wstring out;
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned b = s[i];
    unsigned need = 0, lo = 0x80, hi = 0xBF, cp = b;
    if (b >= 0xC2 && b <= 0xDF)
      need = 1, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF)
      need = 2, cp = b & 0x0F, lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    else if (b >= 0xF0 && b <= 0xF4)
      need = 3, cp = b & 0x07, lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    else if (b >= 0x80)
      cp = 0xFFFD;
    std::size_t j = i + 1;
    for (unsigned k = 0; k < need; ++k, ++j, lo = 0x80, hi = 0xBF) {
      if (j >= n || s[j] < lo || s[j] > hi) {
        cp = 0xFFFD;
        break;
      }
      cp = (cp << 6) | (s[j] & 0x3F);
    }
    i = j;
    if (cp >= 0x10000) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
  }
  return out;
}

std::string referenceUtf16ToUtf8(const std::wstring& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    std::uint32_t c = static_cast<std::uint32_t>(in[i]);
    if (c >= 0xD800 && c <= 0xDFFF) {
      const std::uint32_t d = i + 1 < in.size() ? static_cast<std::uint32_t>(in[i + 1]) : 0;
      if (c <= 0xDBFF && d >= 0xDC00 && d <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Random text: runs of ASCII, two-, three- and four-byte characters, and,
// when `malformed`, stray bytes, so that every kind meets every other at
// every offset of the block-wise paths.
std::string randomUtf8(std::mt19937& rng, bool malformed) {
  static const char* const pieces[] = {"a",
                                       " ",
                                       "Zz.",
                                       "\xD0\x96",
                                       "\xD1\x8F",
                                       "\xC3\xA9",
                                       "\xE2\x82\xAC",
                                       "\xE6\x97\xA5",
                                       "\xF0\x9F\x98\x80"};
  static const char* const bad[] = {"\x80",     "\xBF",         "\xC0",     "\xC2",
                                    "\xE1\x80", "\xED\xA0\x80", "\xF0\x90", "\xF4\x90\x80\x80",
                                    "\xFF",     "\xE0\x80\x80"};
  std::string s;
  const std::size_t length = rng() % 200;
  while (s.size() < length) {
    if (malformed && rng() % 8 == 0) {
      s += bad[rng() % std::size(bad)];
    } else {
      const char* piece = pieces[rng() % std::size(pieces)];
      for (unsigned k = rng() % 12; k > 0; --k) s += piece;
    }
  }
  return s;
}

class EncodingFastPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { platform::useVectorInstructionsForTesting(GetParam()); }
  void TearDown() override { platform::useVectorInstructionsForTesting(true); }
};

TEST_P(EncodingFastPaths, MatchAStraightforwardConversion) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 1500; ++round) {
    const std::string good = randomUtf8(rng, false);
    const std::wstring wide = Encoding::Utf8ToUtf16(good);
    ASSERT_EQ(hex(wide), hex(referenceUtf8ToUtf16(good))) << hex(good);
    ASSERT_EQ(Encoding::Utf16ToUtf8(wide), good);
    // Malformed UTF-8: Win32 merges some malformed sequences its own way
    // (see above), so there only the well-formed text is compared.
#ifndef _WIN32
    const std::string bad = randomUtf8(rng, true);
    ASSERT_EQ(hex(Encoding::Utf8ToUtf16(bad)), hex(referenceUtf8ToUtf16(bad))) << hex(bad);
#endif
    // UTF-16 with surrogates cut loose.
    std::wstring loose = wide;
    for (unsigned k = rng() % 3; k > 0 && !loose.empty(); --k) {
      loose[rng() % loose.size()] = static_cast<wchar_t>(0xD800 + rng() % 0x800);
    }
    ASSERT_EQ(hex(Encoding::Utf16ToUtf8(loose)), hex(referenceUtf16ToUtf8(loose))) << hex(loose);
    // UTF-8 to ANSI goes through a UTF-16 buffer of its own.
    ASSERT_EQ(hex(Encoding::Utf8ToAnsi(good)), hex(Encoding::WideCharToAnsi(wide)));
  }
}

INSTANTIATE_TEST_SUITE_P(VectorInstructions, EncodingFastPaths, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "used" : "unused"; });

TEST(Encoding, UnpairedSurrogatesBecomeReplacementCharacter) {
  EXPECT_EQ(Encoding::Utf16ToUtf8(units({0xD800, 'a'})),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(Encoding::Utf16ToUtf8(units({0xDC00, 0xD800})), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(Encoding::Utf16ToUtf8(units({'a', 0xD83D})), "a\xEF\xBF\xBD");
  // The ANSI pages other than UTF-8 have no U+FFFD: the default character.
  EXPECT_EQ(Encoding::WideCharToAnsi(units({0xD800, 'a'})), platform::ansiCodePage() == 65001
                                                                ? "\xEF\xBF\xBD"
                                                                  "a"
                                                                : "?a");
}

TEST(Encoding, WideElementsAboveFfffWhereWcharTHasRoomForThem) {
  if constexpr (sizeof(wchar_t) == 4) {
    // POSIX: a code point in one element, as L"" literals hold it.
    EXPECT_EQ(Encoding::Utf16ToUtf8(units({'a', 0x1F600, 0x110000})),
              "a\xF0\x9F\x98\x80\xEF\xBF\xBD");
    EXPECT_EQ(Encoding::WideCharToAnsi(units({'a', 0x1F600})), "a?");
  } else {
    // Win32: wchar_t has 16 bits; no element is above 0xFFFF.
    GTEST_SKIP();
  }
}

TEST(Encoding, CharacterMissingFromAnsiIsSubstituted) {
  USE_PAGES(1252, 0);
  // Best fit where Windows has one (U+0100 to A), else '?'; a character
  // beyond U+FFFF is two '?', one for each surrogate.
  EXPECT_EQ(hex(Encoding::Utf8ToAnsi("\xC4\x80\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80")),
            hex(std::string("A?\x80??")));
  EXPECT_EQ(hex(Encoding::WideCharToAnsi(units({0x100, 0x416, 0x20AC}))),
            hex(std::string("A?\x80")));
}

TEST(Encoding, OemConversionsKeepTheLength) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (auto [ansi, oem] : {std::pair{1252u, 437u}, {1252u, 850u}, {1251u, 866u}}) {
    PagesScope scope(ansi, oem);
    if (!scope.active()) continue;
    EXPECT_EQ(Encoding::AnsiToDOS(all).size(), all.size()) << ansi;
    EXPECT_EQ(Encoding::DOSToAnsi(all).size(), all.size()) << oem;
  }
}

// UTF-8 as the ANSI page or the OEM page: the ANSI functions convert as the
// UTF-8 ones do, malformed input included, and the OEM mapping is the whole
// conversion, however long. Win32 has the system's pages, which Wine makes
// UTF-8 only as both (below).
TEST(Encoding, Utf8AsAnsiOrOemPage) {
  constexpr unsigned R = 0xFFFD;
#ifdef _WIN32
  GTEST_SKIP() << "the system's pages are " << platform::ansiCodePage() << "/"
               << platform::oemCodePage();
#endif
  {
    const PagesScope scope(65001, 850);
    ASSERT_TRUE(scope.active());
    EXPECT_EQ(hex(Encoding::AnsiToWideChar("M\xC3\xBCnchen")), hex(std::wstring(L"M\u00FCnchen")));
    EXPECT_EQ(hex(Encoding::AnsiToWideChar("a\xFF\xE1\x80"
                                           "b")),
              hex(units({'a', R, R, 'b'})));
    EXPECT_EQ(hex(Encoding::WideCharToAnsi(units({'G', 'r', 0xFC, 0xDF, 0xD800, 'e'}))),
              hex(std::string("Gr\xC3\xBC\xC3\x9F\xEF\xBF\xBD"
                              "e")));
    EXPECT_EQ(hex(Encoding::AnsiToUtf8("\xC3\xBC\xC0")), hex(std::string("\xC3\xBC\xEF\xBF\xBD")));
    EXPECT_EQ(hex(Encoding::Utf8ToAnsi("\xF0\x9F\x98\x80\xED\xA0\x80")),
              hex(std::string("\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")));
    EXPECT_EQ(hex(Encoding::AnsiToDOS("\xC3\xBC"
                                      "a\xFF")),
              hex(std::string("\x81"
                              "a?")));
    // Two bytes for one: longer than the input, and whole.
    EXPECT_EQ(hex(Encoding::DOSToAnsi("a\x81"
                                      "b")),
              hex(std::string("a\xC3\xBC"
                              "b")));
    EXPECT_EQ(hex(Encoding::DOSToAnsi("\x81")), hex(std::string("\xC3\xBC")));
  }
  {
    const PagesScope scope(1252, 65001);
    ASSERT_TRUE(scope.active());
    EXPECT_EQ(hex(Encoding::AnsiToDOS("\xFC"
                                      "ab")),
              hex(std::string("\xC3\xBC"
                              "ab")));
    EXPECT_EQ(hex(Encoding::DOSToAnsi("\xC3\xBC\xFF")), hex(std::string("\xFC?")));
    EXPECT_EQ(hex(Encoding::AnsiToUtf8("\xFC")), hex(std::string("\xC3\xBC")));
  }
}

// UTF-8 as both pages, as Windows' UTF-8 option sets them (Wine does for a
// locale without an ANSI page, such as hi_IN): the OEM mapping loses no
// character after a malformed byte, nor one that needs more bytes than
// the input had left.
TEST(Encoding, Utf8AsBothPagesLosesNothing) {
  USE_PAGES(65001, 65001);
  const std::pair<std::string, std::string> cases[] = {
      {"A\xFF"
       "B",
       "A\xEF\xBF\xBD"
       "B"},
      {"\xFF\xFE"
       "x",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "x"},
      {"\x80\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xEF\xBF\xBD\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(hex(Encoding::AnsiToDOS(in)), hex(out)) << hex(in);
    EXPECT_EQ(hex(Encoding::DOSToAnsi(in)), hex(out)) << hex(in);
  }
}

// A text in each of the pairs that must round-trip, with its bytes in the
// ANSI and the OEM page.
struct PairCase {
  unsigned ansi, oem;
  std::string utf8, ansiBytes, oemBytes;
};

class EncodingPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(EncodingPair, RoundTripsThroughUtf8AndUtf16) {
  const PairCase& c = GetParam();
  USE_PAGES(c.ansi, c.oem);
  EXPECT_EQ(hex(Encoding::Utf8ToAnsi(c.utf8)), hex(c.ansiBytes));
  EXPECT_EQ(Encoding::AnsiToUtf8(c.ansiBytes), c.utf8);
  const std::wstring wide = Encoding::Utf8ToUtf16(c.utf8);
  EXPECT_EQ(hex(Encoding::AnsiToWideChar(c.ansiBytes)), hex(wide));
  EXPECT_EQ(hex(Encoding::WideCharToAnsi(wide)), hex(c.ansiBytes));
  EXPECT_EQ(hex(Encoding::AnsiToDOS(c.ansiBytes)), hex(c.oemBytes));
  EXPECT_EQ(hex(Encoding::DOSToAnsi(c.oemBytes)), hex(c.ansiBytes));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, EncodingPair,
    ::testing::Values(PairCase{1251, 866, "Привет, мир! Ёё №",
                               "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xA8\xB8 \xB9",
                               "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0! \xF0\xF1 \xFC"},
                      PairCase{1252, 437, "Grüße, café £ ½",
                               "Gr\xFC\xDF"
                               "e, caf\xE9 \xA3 \xBD",
                               "Gr\x81\xE1"
                               "e, caf\x82 \x9C \xAB"},
                      PairCase{1252, 850, "Grüße, café Ø ©",
                               "Gr\xFC\xDF"
                               "e, caf\xE9 \xD8 \xA9",
                               "Gr\x81\xE1"
                               "e, caf\x82 \x9D \xB8"},
                      PairCase{
                          932, 932, "日本語のテキスト、ｶﾀｶﾅ",
                          "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67\x81\x41"
                          "\xB6\xC0\xB6\xC5",
                          "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67\x81\x41"
                          "\xB6\xC0\xB6\xC5"},
                      PairCase{936, 936, "中文文本，测试",
                               "\xD6\xD0\xCE\xC4\xCE\xC4\xB1\xBE\xA3\xAC\xB2\xE2\xCA\xD4",
                               "\xD6\xD0\xCE\xC4\xCE\xC4\xB1\xBE\xA3\xAC\xB2\xE2\xCA\xD4"}),
    [](const auto& info) {
      return "cp" + std::to_string(info.param.ansi) + "_" + std::to_string(info.param.oem);
    });

TEST(Encoding, DoubleByteLeadWithoutValidTrail932) {
  USE_PAGES(932, 0);
  // An undefined pair gives the page's default character and takes both
  // bytes; a lead byte at the end gives it too; a zero still ends the text.
  EXPECT_EQ(hex(Encoding::AnsiToWideChar("\x85\x40"
                                         "a")),
            hex(units({0x30FB, 'a'})));
  EXPECT_EQ(hex(Encoding::AnsiToWideChar("\x81 a")), hex(units({0x30FB, 'a'})));
  EXPECT_EQ(hex(Encoding::AnsiToWideChar("a\x82")), hex(units({'a', 0x30FB})));
  EXPECT_EQ(hex(Encoding::AnsiToWideChar(std::string("a\x82\0b", 4))), hex(units({'a', 0x30FB})));
  EXPECT_EQ(hex(Encoding::AnsiToUtf8("\xA0")), hex(std::string("\xEF\xA3\xB0")));  // U+F8F0
}

TEST(Encoding, OemConversionOfDoubleBytePages) {
  USE_PAGES(932, 932);
  // Through UTF-16: an undefined pair becomes the two-byte default
  // character and keeps the length.
  EXPECT_EQ(hex(Encoding::AnsiToDOS("\x85\x40\xA0")), hex(std::string("\x81\x45\xA0")));
  // A lead byte at the end becomes the default character too, one byte
  // more than the input. POSIX: cut to the input's length, between
  // characters. Win32: CharToOemA writes it into the terminator's place.
#ifdef _WIN32
  const std::string tail = "\x81\x45";
#else
  const std::string tail;
#endif
  EXPECT_EQ(hex(Encoding::AnsiToDOS("a\xE9")), hex("a" + tail));
  EXPECT_EQ(hex(Encoding::DOSToAnsi("\xE9")), hex(tail));
  EXPECT_EQ(hex(Encoding::AnsiToDOS("\x93\xFA"
                                    "a\x82")),
            hex("\x93\xFA"
                "a" +
                tail));
}

TEST(Encoding, DoubleByteLeadWithoutValidTrail936) {
  USE_PAGES(936, 0);
  // Here the default character is '?'.
  EXPECT_EQ(hex(Encoding::AnsiToWideChar("a\x81")), hex(units({'a', '?'})));
  EXPECT_EQ(hex(Encoding::AnsiToWideChar("\x81\x7F"
                                         "b")),
            hex(units({'?', 'b'})));
}

// ---------------------------------------------------------------------------
// What the Win32 API returns, copied from observations of it: the POSIX
// tables must give the same, best fit included; on Win32 this checks the
// system against the observations.

struct PageData {
  std::vector<std::pair<std::string, unsigned>> toUnicode;    // bytes -> unit
  std::vector<std::pair<unsigned, std::string>> fromUnicode;  // unit -> bytes
};

std::string bytesOf(const std::string& hexText) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hexText.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoul(hexText.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

PageData readPage(const std::string& name) {
  std::ifstream in("../../data/i18n/" + name);
  EXPECT_TRUE(in) << name;
  PageData data;
  int section = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("#", 0) == 0) {
      if (line.find("MultiByteToWideChar") != line.npos) section = 1;
      if (line.find("WideCharToMultiByte") != line.npos) section = 2;
      continue;
    }
    std::istringstream fields(line);
    std::string a, b, c;
    fields >> a >> b >> c;
    if (section == 1) data.toUnicode.emplace_back(bytesOf(a), std::stoul(b, nullptr, 16));
    if (section == 2) data.fromUnicode.emplace_back(std::stoul(a, nullptr, 16), bytesOf(b + c));
  }
  return data;
}

struct DataCase {
  const char* file;
  unsigned page;
  bool complete;  // every code point the file leaves out gives '?'
};

class EncodingData : public ::testing::TestWithParam<DataCase> {};

TEST_P(EncodingData, AnsiPageGivesWhatWin32Gives) {
  const DataCase& c = GetParam();
  USE_PAGES(c.page, 0);
  const PageData data = readPage(c.file);
  ASSERT_GT(data.toUnicode.size(), 100u);
  for (const auto& [bytes, unit] : data.toUnicode) {
    ASSERT_EQ(hex(Encoding::AnsiToWideChar(bytes)), hex(units({unit}))) << hex(bytes);
    ASSERT_EQ(hex(Encoding::AnsiToUtf8(bytes)), hex(Encoding::Utf16ToUtf8(units({unit}))));
  }
  std::set<unsigned> listed;
  for (const auto& [unit, bytes] : data.fromUnicode) {
    listed.insert(unit);
    ASSERT_EQ(hex(Encoding::WideCharToAnsi(units({unit}))), hex(bytes)) << std::hex << unit;
  }
  if (!c.complete) return;
  for (unsigned u = 1; u <= 0xFFFF; ++u) {
    if ((u >= 0xD800 && u <= 0xDFFF) || listed.count(u) != 0) continue;
    ASSERT_EQ(Encoding::WideCharToAnsi(units({u})), "?") << std::hex << u;
  }
}

// Text made of the page's characters, with ASCII runs of every length
// between them, converts as the characters one by one do: what the
// block-wise steps do at any offset matches the data.
TEST_P(EncodingData, TextConvertsAsItsCharacters) {
  const DataCase& c = GetParam();
  USE_PAGES(c.page, 0);
  const PageData data = readPage(c.file);
  std::vector<std::pair<std::string, unsigned>> characters;
  for (const auto& [bytes, unit] : data.toUnicode) {
    if (unit != 0 && bytes.find('\0') == std::string::npos) characters.emplace_back(bytes, unit);
  }
  ASSERT_FALSE(characters.empty());
  std::mt19937 rng(c.page);
  for (int round = 0; round < 300; ++round) {
    std::string ansi;
    std::wstring wide;
    for (int piece = rng() % 40; piece > 0; --piece) {
      if (rng() % 3 == 0) {
        for (int k = rng() % 20; k > 0; --k) {
          const char ascii = static_cast<char>('!' + rng() % 90);
          ansi += ascii;
          wide += static_cast<wchar_t>(ascii);
        }
      } else {
        const auto& [bytes, unit] = characters[rng() % characters.size()];
        ansi += bytes;
        wide += static_cast<wchar_t>(unit);
      }
    }
    ASSERT_EQ(hex(Encoding::AnsiToWideChar(ansi)), hex(wide)) << hex(ansi);
    ASSERT_EQ(hex(Encoding::AnsiToUtf8(ansi)), hex(Encoding::Utf16ToUtf8(wide))) << hex(ansi);
  }
  // A long text mostly of single bytes that take three bytes of UTF-8, where
  // the page has them: more than the room a conversion first sets aside.
  std::vector<std::pair<std::string, unsigned>> wideOnes;
  for (const auto& ch : characters) {
    if (ch.first.size() == 1 && ch.second >= 0x800) wideOnes.push_back(ch);
  }
  if (wideOnes.empty()) return;
  std::string ansi;
  std::wstring wide;
  for (int k = 0; k < 30000; ++k) {
    const auto& [bytes, unit] =
        k % 7 == 0 ? characters[rng() % characters.size()] : wideOnes[rng() % wideOnes.size()];
    ansi += bytes;
    wide += static_cast<wchar_t>(unit);
  }
  EXPECT_EQ(Encoding::AnsiToUtf8(ansi), Encoding::Utf16ToUtf8(wide));
  EXPECT_EQ(Encoding::AnsiToWideChar(ansi), wide);
}

INSTANTIATE_TEST_SUITE_P(Pages, EncodingData,
                         ::testing::Values(DataCase{"cp1251.txt", 1251, true},
                                           DataCase{"cp1252.txt", 1252, true},
                                           DataCase{"cp866.txt", 866, true},
                                           DataCase{"cp932-sample.txt", 932, false},
                                           DataCase{"cp936-sample.txt", 936, false}),
                         [](const auto& info) { return "cp" + std::to_string(info.param.page); });

class EncodingOemData : public ::testing::TestWithParam<const char*> {};

TEST_P(EncodingOemData, AnsiOemMappingGivesWhatWin32Gives) {
  std::ifstream in(std::string("../../data/i18n/") + GetParam());
  ASSERT_TRUE(in) << GetParam();
  std::string line;
  std::getline(in, line);
  unsigned ansi = 0, oem = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "# ACP %u OEMCP %u", &ansi, &oem), 2) << line;
  USE_PAGES(ansi, oem);
  bool toOem = true;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.rfind("#", 0) == 0) {
      toOem = line.find("CharToOem") != line.npos;
      continue;
    }
    unsigned from = 0, to = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%x %x", &from, &to), 2) << line;
    const std::string in1(1, static_cast<char>(from)), out1(1, static_cast<char>(to));
    ASSERT_EQ(hex(toOem ? Encoding::AnsiToDOS(in1) : Encoding::DOSToAnsi(in1)), hex(out1))
        << (toOem ? "CharToOemA " : "OemToCharA ") << line;
    ++checked;
  }
  EXPECT_EQ(checked, 2 * 255);
}

INSTANTIATE_TEST_SUITE_P(Locales, EncodingOemData,
                         ::testing::Values("ansi-oem-en_US.txt", "ansi-oem-de_DE.txt",
                                           "ansi-oem-ru_RU.txt"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(9, 5);
                         });

}  // namespace
