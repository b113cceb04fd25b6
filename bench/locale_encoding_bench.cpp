// Encoding on 1 MiB of ASCII and of Cyrillic text, beside ICU converting
// into a preallocated buffer (from a code page in one step), glibc's iconv,
// and a bare 256-entry table for the byte-for-byte OEM mapping.
#include <quenfold/encoding.h>

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace {

// Times text conversions by the library and its rivals on one shared set of input texts. The first
// call of texts() sets the code pages and builds both languages; each case fetches its input
// before its loop, so that preparation is not timed. A case then repeats one conversion and passes
// its byte count to setBytes, which turns it into a throughput. The macro at the end registers
// each case twice, once per language.
constexpr std::size_t kSize = 1 << 20;

// 1 MiB of UTF-8: ASCII prose, or Russian prose (two bytes a letter).
std::string utf8Text(bool cyrillic) {
  const std::string sentence = cyrillic
                                   ? "Съешь же ещё этих мягких французских булок, да выпей чаю. "
                                   : "The quick brown fox jumps over the lazy dog, then rests. ";
  std::string s;
  while (s.size() + sentence.size() <= kSize) s += sentence;
  // Only whole sentences are appended above, so no two-byte letter is cut; single-byte letters
  // fill the rest. The 104-byte Russian sentence fits 10,082 times and leaves 48 bytes, the
  // 57-byte English one 18,396 times and leaves 4, filled with "abcd".
  for (std::size_t i = 0; s.size() < kSize; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

// Fixes the ANSI page at 1251 and the OEM page at 866, so page conversions do not follow the
// machine's locale.
void useRussianPages() { quenfold::platform::setCodePagesForTesting(1251, 866); }

// One text in the forms the cases take as input. Only utf8 is 1 MiB in both languages: the Russian
// text has 584,804 characters, hence as many bytes in page 1251.
struct Texts {
  std::string utf8;
  std::wstring utf16;
  std::u16string icu16;
  std::string ansi;
};

const Texts& texts(bool cyrillic) {
  static const auto make = [](bool c) {
    // Must precede Utf8ToAnsi, whose output depends on the page set here.
    useRussianPages();
    Texts t;
    t.utf8 = utf8Text(c);
    t.utf16 = Encoding::Utf8ToUtf16(t.utf8);
    // Narrows each element on its own; a raw memory copy would fail where wchar_t has four bytes,
    // as on Linux.
    t.icu16.assign(t.utf16.begin(), t.utf16.end());
    t.ansi = Encoding::Utf8ToAnsi(t.utf8);
    return t;
  };
  static const Texts ascii = make(false), russian = make(true);
  return cyrillic ? russian : ascii;
}

// Call it after the loop, when the iteration count is final. Both UTF-8/UTF-16 directions count
// UTF-8 bytes, so their rates compare directly.
void setBytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// ---------------------------------------------------------------------------
// Ours.

void Utf8ToUtf16Ours(benchmark::State& state, bool cyrillic) {
  const Texts& t = texts(cyrillic);
  for (auto _ : state) benchmark::DoNotOptimize(Encoding::Utf8ToUtf16(t.utf8));
  setBytes(state, t.utf8.size());
}

void Utf16ToUtf8Ours(benchmark::State& state, bool cyrillic) {
  const Texts& t = texts(cyrillic);
  for (auto _ : state) benchmark::DoNotOptimize(Encoding::Utf16ToUtf8(t.utf16));
  setBytes(state, t.utf8.size());
}

void AnsiToUtf8Ours(benchmark::State& state, bool cyrillic) {
  const Texts& t = texts(cyrillic);
  useRussianPages();
  for (auto _ : state) benchmark::DoNotOptimize(Encoding::AnsiToUtf8(t.ansi));
  setBytes(state, t.ansi.size());
}

void AnsiToDOSOurs(benchmark::State& state, bool cyrillic) {
  const Texts& t = texts(cyrillic);
  useRussianPages();
  for (auto _ : state) benchmark::DoNotOptimize(Encoding::AnsiToDOS(t.ansi));
  setBytes(state, t.ansi.size());
}

// ---------------------------------------------------------------------------
// ICU into preallocated buffers.

void Utf8ToUtf16Icu(benchmark::State& state, bool cyrillic) {
  const Texts& t = texts(cyrillic);
  // UTF-16 never takes more units than UTF-8 takes bytes; one more leaves room for ICU's
  // terminating zero.
  std::vector<UChar> out(t.utf8.size() + 1);
  for (auto _ : state) {
    // ICU does nothing when handed a status that already holds a failure, so each pass starts with
    // a fresh one.
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &n, t.utf8.data(),
                  static_cast<int32_t>(t.utf8.size()), &err);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state, t.utf8.size());
}

void Utf16ToUtf8Icu(benchmark::State& state, bool cyrillic) {
  const Texts& t = texts(cyrillic);
  // A unit becomes at most three bytes; a surrogate pair, two units, becomes four.
  std::vector<char> out(3 * t.icu16.size() + 1);
  for (auto _ : state) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n, t.icu16.data(),
                static_cast<int32_t>(t.icu16.size()), &err);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state, t.utf8.size());
}

// ICU's one-step conversion from the page to UTF-8.
void AnsiToUtf8Icu(benchmark::State& state, bool cyrillic) {
  const Texts& t = texts(cyrillic);
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("windows-1251", &err);
  std::vector<char> out(3 * t.ansi.size() + 1);
  for (auto _ : state) {
    err = U_ZERO_ERROR;
    const int32_t n =
        ucnv_toAlgorithmic(UCNV_UTF8, cnv, out.data(), static_cast<int32_t>(out.size()),
                           t.ansi.data(), static_cast<int32_t>(t.ansi.size()), &err);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  ucnv_close(cnv);
  setBytes(state, t.ansi.size());
}

// ---------------------------------------------------------------------------
// iconv into preallocated buffers.

void runIconv(benchmark::State& state, const char* to, const char* from, const char* in,
              std::size_t inBytes, std::size_t outBytes) {
  iconv_t cd = iconv_open(to, from);
  std::vector<char> out(outBytes);
  for (auto _ : state) {
    // iconv moves both pointers and lowers both counts, so all four are set anew for each pass;
    // otherwise the second would find no input left.
    char* src = const_cast<char*>(in);
    std::size_t srcLeft = inBytes;
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    benchmark::DoNotOptimize(dst);
  }
  iconv_close(cd);
}

void Utf8ToUtf16Iconv(benchmark::State& state, bool cyrillic) {
  const Texts& t = texts(cyrillic);
  // Naming the byte order keeps glibc from writing a byte order mark, as it does for plain UTF-16.
  runIconv(state, "UTF-16LE", "UTF-8", t.utf8.data(), t.utf8.size(), 2 * t.utf8.size());
  setBytes(state, t.utf8.size());
}

void Utf16ToUtf8Iconv(benchmark::State& state, bool cyrillic) {
  const Texts& t = texts(cyrillic);
  // iconv counts bytes, hence two per unit. The units match UTF-16LE only on a little-endian
  // machine.
  runIconv(state, "UTF-8", "UTF-16LE", reinterpret_cast<const char*>(t.icu16.data()),
           2 * t.icu16.size(), 3 * t.icu16.size());
  setBytes(state, t.utf8.size());
}

void AnsiToUtf8Iconv(benchmark::State& state, bool cyrillic) {
  const Texts& t = texts(cyrillic);
  runIconv(state, "UTF-8", "CP1251", t.ansi.data(), t.ansi.size(), 3 * t.ansi.size());
  setBytes(state, t.ansi.size());
}

// ---------------------------------------------------------------------------
// A bare table lookup into a preallocated buffer.

void AnsiToDOSTable(benchmark::State& state, bool cyrillic) {
  const Texts& t = texts(cyrillic);
  unsigned char table[256];
  for (int b = 0; b < 256; ++b) table[b] = static_cast<unsigned char>(b ^ 0x40);
  std::string out(t.ansi.size(), '\0');
  for (auto _ : state) {
    // Unsigned, because Russian letters lie above 0x7F in page 1251: as a signed char, 0xD1 would
    // index at -47.
    const auto* s = reinterpret_cast<const unsigned char*>(t.ansi.data());
    for (std::size_t i = 0; i < t.ansi.size(); ++i) out[i] = static_cast<char>(table[s[i]]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, t.ansi.size());
}

// who must be a string literal, as it is joined to the name: Utf8ToUtf16 with "icu" gives
// Utf8ToUtf16_1MiB_ascii/icu and Utf8ToUtf16_1MiB_cyrillic/icu.
#define ENCODING_BENCH(op, who, fn)                                  \
  BENCHMARK_CAPTURE(fn, ascii, false)->Name(#op "_1MiB_ascii/" who); \
  BENCHMARK_CAPTURE(fn, cyrillic, true)->Name(#op "_1MiB_cyrillic/" who)

ENCODING_BENCH(Utf8ToUtf16, "quenfold", Utf8ToUtf16Ours);
ENCODING_BENCH(Utf8ToUtf16, "icu", Utf8ToUtf16Icu);
ENCODING_BENCH(Utf8ToUtf16, "iconv", Utf8ToUtf16Iconv);
ENCODING_BENCH(Utf16ToUtf8, "quenfold", Utf16ToUtf8Ours);
ENCODING_BENCH(Utf16ToUtf8, "icu", Utf16ToUtf8Icu);
ENCODING_BENCH(Utf16ToUtf8, "iconv", Utf16ToUtf8Iconv);
ENCODING_BENCH(AnsiToUtf8, "quenfold", AnsiToUtf8Ours);
ENCODING_BENCH(AnsiToUtf8, "icu", AnsiToUtf8Icu);
ENCODING_BENCH(AnsiToUtf8, "iconv", AnsiToUtf8Iconv);
ENCODING_BENCH(AnsiToDOS, "quenfold", AnsiToDOSOurs);
ENCODING_BENCH(AnsiToDOS, "table", AnsiToDOSTable);

}  // namespace
