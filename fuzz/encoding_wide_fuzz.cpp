// The two Encoding conversions that read UTF-16. The first byte picks the
// ANSI/OEM pair (low four bits, fuzz::kPagePairs) and the width of a unit in
// the input: two bytes, or with bit 4 set four bytes, which gives the
// elements above 0xFFFF only a 32-bit wchar_t can hold. Every result must
// be well formed and free of zero units, UTF-8 of well-formed UTF-16 must
// decode back to it, and the ANSI result must be the one the way through
// UTF-8 gives.
#include <quenfold/encoding.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/encoding_pages.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const fuzz::PagePair pages = fuzz::usePagePair(data[0]);
  const bool wideUnits = (data[0] & 0x10) != 0;
  const std::size_t unitSize = wideUnits ? 4 : 2;
  std::wstring text;
  for (std::size_t i = 1; i + unitSize <= size; i += unitSize) {
    std::uint32_t u = 0;
    std::memcpy(&u, data + i, unitSize);  // little-endian hosts only
    text.push_back(static_cast<wchar_t>(u));
  }
  const std::wstring cut = text.substr(0, text.find(L'\0'));

  const std::string utf8 = Encoding::Utf16ToUtf8(text);
  FUZZ_CHECK(fuzz::isUtf8(utf8) && !fuzz::hasZero(utf8));
  if (fuzz::isUtf16(cut)) FUZZ_CHECK(Encoding::Utf8ToUtf16(utf8) == cut);

  const std::string ansi = Encoding::WideCharToAnsi(text);
  FUZZ_CHECK(!fuzz::hasZero(ansi) && fuzz::isPageText(pages.ansi, ansi));
  // An element above 0xFFFF is one character of UTF-8 but one '?' of ANSI.
  if (!wideUnits) FUZZ_CHECK(Encoding::Utf8ToAnsi(utf8) == ansi);
  return 0;
}
