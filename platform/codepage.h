// Code page conversions of the platform: the process's ANSI and OEM code
// pages, UTF-8 and UTF-16.
//
// Every conversion reads `length` units at `text`, which the caller
// guarantees to be followed by a zero unit and to hold no zero unit before
// it, converts them together with that terminating zero, and returns the
// converted text without its terminator (cut at the first zero unit of the
// converted buffer, should a conversion ever produce one early).
// Wide text is UTF-16 in wchar_t units, also where wchar_t is 32 bits wide.
#ifndef QUENFOLD_PLATFORM_CODEPAGE_H
#define QUENFOLD_PLATFORM_CODEPAGE_H

#include <cstddef>
#include <string>

namespace quenfold::platform {

// The narrow encodings that the conversions read and write.
enum class Narrow { ansi, utf8 };

std::wstring narrowToUtf16(Narrow from, const char* text, std::size_t length);
std::string utf16ToNarrow(Narrow to, const wchar_t* text, std::size_t length);

// From one narrow encoding to the other through UTF-16.
std::string narrowToNarrow(Narrow from, Narrow to, const char* text, std::size_t length);

// The ANSI text mapped into the OEM code page and back: byte for byte
// between single-byte pages; whole, however long, where a page is UTF-8;
// between a double-byte page and itself as the header of Encoding says.
std::string ansiToOem(const char* text, std::size_t length);
std::string oemToAnsi(const char* text, std::size_t length);

// The Windows numbers of the code pages the conversions use now.
unsigned ansiCodePage();
unsigned oemCodePage();

// For tests: makes the process use other ANSI and OEM code pages from now
// on. Returns false where the platform has no such switch (Win32, where the
// system's code pages rule) or where it lacks one of the two pages.
bool setCodePagesForTesting(unsigned ansi, unsigned oem);

// For tests: where the conversions have paths for vector instructions of
// the processor, false makes them take the portable ones instead.
void useVectorInstructionsForTesting(bool use);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_CODEPAGE_H
