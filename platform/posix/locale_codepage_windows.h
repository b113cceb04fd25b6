// The Windows code pages as the POSIX layer converts them: from the tables
// of locale_codepage_tables.h to UTF-8 or UTF-16 in one pass with no
// intermediate buffer, from UTF-16 back to the page, and from page to page
// byte for byte. What a page lacks is its best fit or '?', what a page's
// text leaves undefined its default unit, as the Win32 API gives them.
//
// None of these takes UTF-8 as a page: the callers route it to the UTF
// codecs of locale_codepage_utf.h.
#ifndef QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_WINDOWS_H
#define QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_WINDOWS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/posix/locale_codepage_tables.h"

namespace quenfold::platform {

// Appends the UTF-8 of the page's text s[0, n) to out from index o, cutting
// out there. `utf8OfByte`, where the page is single-byte, is the table
// fillUtf8OfBytes makes; it is not read for a double-byte page.
void appendPageAsUtf8(const CodePageTable& page, const std::uint32_t* utf8OfByte,
                      const unsigned char* s, std::size_t n, std::string& out, std::size_t o);

// Appends the UTF-16 of the page's text s[0, n) to out from index o.
void appendPageAsUtf16(const CodePageTable& page, const unsigned char* s, std::size_t n,
                       std::wstring& out, std::size_t o);

// Appends the page's bytes for the UTF-16 units s[0, n) to out from index
// o; what the page lacks, surrogates included, is its best fit or '?'.
void appendUtf16AsPage(const CodePageTable& page, const char16_t* s, std::size_t n,
                       std::string& out, std::size_t o);
void appendUtf16AsPage(const CodePageTable& page, const wchar_t* s, std::size_t n, std::string& out,
                       std::size_t o);

// The bytes of the character that starts with `lead` in the page's text.
inline std::size_t characterBytes(const CodePageTable& page, unsigned char lead) {
  return page.leadRow[lead] != 0 ? 2 : 1;
}

// For a single-byte page: each byte's UTF-8 in the low three bytes of its
// entry, the length in the top byte.
void fillUtf8OfBytes(const CodePageTable& page, std::uint32_t (&utf8OfByte)[256]);

// For two single-byte pages: each byte of `from` mapped to the byte of `to`
// through UTF-16, as Windows maps between them; 0 to 0.
void fillByteMap(const CodePageTable& from, const CodePageTable& to, std::uint8_t (&map)[256]);

// The n bytes at s, each replaced by its entry in map (fillByteMap's).
std::string mapBytes(const std::uint8_t* map, const unsigned char* s, std::size_t n);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_WINDOWS_H
