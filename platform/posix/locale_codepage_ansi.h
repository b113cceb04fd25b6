// Windows code page text straight to UTF-8 or UTF-16, one pass over the
// input from the page's table, with no intermediate buffer.
#ifndef QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_ANSI_H
#define QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_ANSI_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/posix/locale_codepage_tables.h"

namespace quenfold::platform {

// Appends the UTF-8 of the page's text s[0, n) to out from index o, cutting
// out there. `utf8OfByte`, where the page is single-byte, gives each byte's
// UTF-8 in its low three bytes and the length in the top byte; it is not
// read for a double-byte page.
void appendPageAsUtf8(const CodePageTable& page, const std::uint32_t* utf8OfByte,
                      const unsigned char* s, std::size_t n, std::string& out, std::size_t o);

// Appends the UTF-16 of the page's text s[0, n) to out from index o.
void appendPageAsUtf16(const CodePageTable& page, const unsigned char* s, std::size_t n,
                       std::wstring& out, std::size_t o);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_ANSI_H
