// The SSSE3 steps of the UTF-8 and UTF-16 conversions (every x86-64
// processor since 2006), chosen at run time. They do the work of the
// portable block steps of locale_codepage_utf.cpp on sixteen bytes or eight
// units at once, and return the same results.
//
// This pair of files is the only place that knows about the processor:
// built for another one, ssse3StepsUsable() is false and the steps leave
// their input untouched.
#ifndef QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_UTF_SSSE3_H
#define QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_UTF_SSSE3_H

#include <cstddef>

namespace quenfold::platform {

// Whether the steps may run now: the processor has SSSE3 and no test has
// turned them off. Safe to call while the library loads.
bool ssse3StepsUsable();

// For tests: false makes ssse3StepsUsable() false from now on, true lets it
// follow the processor again.
void allowSsse3Steps(bool allow);

// UTF-8 to UTF-16: decodes blocks of 16 bytes from s[i] on while each holds
// only ASCII and two-byte sequences, there are 17 bytes to read (a lead at
// the end takes s[16] as its trail) and o stays within limit. Writes the
// units at base + o, up to 16 a block and possibly garbage beyond them,
// and advances i and o past what it decoded.
void decodeTwoByteBlocksSsse3(const unsigned char* s, std::size_t n, std::size_t& i, char16_t* base,
                              std::size_t& o, std::size_t limit);
void decodeTwoByteBlocksSsse3(const unsigned char* s, std::size_t n, std::size_t& i, wchar_t* base,
                              std::size_t& o, std::size_t limit);

// UTF-16 to UTF-8: encodes blocks of 8 units from s[i] on while all are
// below U+0800; each block writes 16 bytes at p, keeping up to 16. Returns
// the new i; p is past the bytes kept.
std::size_t encodeShortBlocksSsse3(const char16_t* s, std::size_t n, std::size_t i,
                                   unsigned char*& p);
std::size_t encodeShortBlocksSsse3(const wchar_t* s, std::size_t n, std::size_t i,
                                   unsigned char*& p);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_POSIX_LOCALE_CODEPAGE_UTF_SSSE3_H
