// The code page conversions of platform/codepage.h on POSIX: Windows code
// pages from tables of what the Win32 API returns
// (locale_codepage_windows.h), UTF-8 with the substitutions of the Win32
// API (locale_codepage_utf.h), for the pages the process has chosen
// (locale_codepage_choice.h).
//
// Every conversion first copies the text's ASCII prefix, which every page
// maps to itself, and hands the rest to the codecs.
#include "platform/codepage.h"

#include <cstdint>
#include <string>

#include "platform/posix/locale_codepage_choice.h"
#include "platform/posix/locale_codepage_utf.h"
#include "platform/posix/locale_codepage_utf_ssse3.h"
#include "platform/posix/locale_codepage_windows.h"
#include "platform/posix/locale_codepage_words.h"

namespace quenfold::platform {
namespace {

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
    appendUtf16AsPage(page, s, n, out, o);
  }
}

// The bytes of the character that starts with `lead` in the page's text,
// UTF-8 included.
std::size_t narrowCharacterBytes(const CodePageTable& page, unsigned char lead) {
  if (isUtf8(page)) return lead < 0xE0 ? (lead < 0x80 ? 1 : 2) : (lead < 0xF0 ? 3 : 4);
  return characterBytes(page, lead);
}

// ANSI bytes to OEM bytes or back: byte for byte where both pages are
// single-byte, else through UTF-16, as Windows does, whole. Only between a
// double-byte page and itself, where a result grows beyond the input's
// length from a lead byte at the end alone (which is no character; it
// becomes the two-byte default character), is the result cut to the
// input's length. The cut falls between characters: a lead byte without
// its trail byte would take the first byte of whatever the caller puts
// after the text.
std::string mapNarrow(const CodePageTable& from, const CodePageTable& to, const std::uint8_t* map,
                      const unsigned char* s, std::size_t n) {
  if (map != nullptr) return mapBytes(map, s, n);
  std::wstring wide;
  decodeNarrow(from, s, n, wide, 0);
  std::string result;
  encodeNarrow(to, wide.data(), wide.size(), result, 0);
  if (&from == &to && !isUtf8(to) && result.size() > n) {
    std::size_t fits = 0;
    for (std::size_t i = 0; i < result.size();) {
      i += narrowCharacterBytes(to, static_cast<unsigned char>(result[i]));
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
    appendUtf16AsPage(ansi, wide.data(), wide.size(), result, ascii);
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

void useVectorInstructionsForTesting(bool use) { allowSsse3Steps(use); }

bool setCodePagesForTesting(unsigned ansi, unsigned oem) { return switchProcessPages(ansi, oem); }

}  // namespace quenfold::platform
