// UTF-8 to UTF-16 and back, with the substitutions of
// MultiByteToWideChar(CP_UTF8, 0) and WideCharToMultiByte(CP_UTF8, 0).
// Each conversion runs in one pass into a result allocated for the worst
// case (or, from UTF-8, for well-formed input) and then cut to size.
#ifndef QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_UTF_H
#define QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_UTF_H

#include <cstddef>
#include <string>

namespace quenfold::platform {

// Appends the UTF-16 of the UTF-8 s[0, n) to out from index o, cutting out
// there. A malformed sequence gives one U+FFFD for each maximal subpart
// (the longest start of a well-formed sequence, else one byte), as current
// Windows does; surrogates encoded in UTF-8 are malformed.
void decodeUtf8(const unsigned char* s, std::size_t n, std::u16string& out, std::size_t o);
void decodeUtf8(const unsigned char* s, std::size_t n, std::wstring& out, std::size_t o);

// Appends the UTF-8 of the UTF-16 s[0, n) to out from index o, cutting out
// there. An unpaired surrogate gives U+FFFD. A wide element above 0xFFFF,
// which only a 32-bit wchar_t holds, is taken as that code point where it
// is one, else as U+FFFD.
void encodeUtf8(const char16_t* s, std::size_t n, std::string& out, std::size_t o);
void encodeUtf8(const wchar_t* s, std::size_t n, std::string& out, std::size_t o);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_UTF_H
