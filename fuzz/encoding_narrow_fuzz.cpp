// The six Encoding conversions that read narrow text. The first byte picks
// the ANSI/OEM pair (fuzz::kPagePairs), the rest is the text, taken as ANSI,
// as OEM and as UTF-8 in turn. Every result must be well formed in its
// encoding and free of zero units, the conversions through UTF-16 must
// agree with the direct ones, and valid UTF-8 must survive UTF-8 -> UTF-16
// -> UTF-8. The text is also taken as the value of a code page variable.
#include <quenfold/encoding.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/encoding_pages.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const fuzz::PagePair pages = fuzz::usePagePair(data[0]);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // What the conversions see: the text up to its first zero.
  const std::string cut = text.substr(0, text.find('\0'));
  const bool singleByteAnsi =
      pages.ansi != 65001 && !quenfold::platform::findCodePageTable(pages.ansi)->isDoubleByte();

  // As a code page variable: a page is named by its digits alone.
  if (const unsigned named = quenfold::platform::codePageNamedBy(cut)) {
    const std::size_t digits = cut.find_first_not_of('0');
    FUZZ_CHECK(digits != cut.npos && cut.substr(digits) == std::to_string(named));
    FUZZ_CHECK(named == 65001 || quenfold::platform::findCodePageTable(named) != nullptr);
  } else if (!cut.empty() && cut.size() < 6 && cut.find_first_not_of("0123456789") == cut.npos) {
    const unsigned number = static_cast<unsigned>(std::stoul(cut));
    FUZZ_CHECK(number != 65001 && quenfold::platform::findCodePageTable(number) == nullptr);
  }

  // As ANSI.
  const std::string utf8 = Encoding::AnsiToUtf8(text);
  FUZZ_CHECK(fuzz::isUtf8(utf8) && !fuzz::hasZero(utf8));
  const std::wstring wide = Encoding::AnsiToWideChar(text);
  FUZZ_CHECK(fuzz::isUtf16(wide) && !fuzz::hasZero(wide));
  if (singleByteAnsi) FUZZ_CHECK(wide.size() == cut.size());
  FUZZ_CHECK(Encoding::Utf16ToUtf8(wide) == utf8);
  // A UTF-8 page may make the OEM mapping longer than its input, never
  // another pair (where ANSI and OEM are one double-byte page, it is cut).
  const bool utf8Pair = pages.ansi == 65001 || pages.oem == 65001;
  const std::string oem = Encoding::AnsiToDOS(text);
  FUZZ_CHECK((utf8Pair || oem.size() <= cut.size()) && !fuzz::hasZero(oem));
  FUZZ_CHECK(fuzz::isPageText(pages.oem, oem));

  // As OEM.
  const std::string ansi = Encoding::DOSToAnsi(text);
  FUZZ_CHECK((utf8Pair || ansi.size() <= cut.size()) && !fuzz::hasZero(ansi));
  FUZZ_CHECK(fuzz::isPageText(pages.ansi, ansi));

  // As UTF-8.
  const std::wstring utf16 = Encoding::Utf8ToUtf16(text);
  FUZZ_CHECK(fuzz::isUtf16(utf16) && !fuzz::hasZero(utf16));
  const std::string back = Encoding::Utf16ToUtf8(utf16);
  FUZZ_CHECK(fuzz::isUtf8(back));
  if (fuzz::isUtf8(cut)) FUZZ_CHECK(back == cut);
  const std::string fromUtf8 = Encoding::Utf8ToAnsi(text);
  FUZZ_CHECK(!fuzz::hasZero(fromUtf8) && fuzz::isPageText(pages.ansi, fromUtf8));
  FUZZ_CHECK(Encoding::WideCharToAnsi(utf16) == fromUtf8);
  return 0;
}
