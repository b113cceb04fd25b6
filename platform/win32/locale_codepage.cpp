// Code page conversions through the Win32 API. Every step measures first,
// allocates a zero-filled buffer of exactly the measured size, converts into
// it and reads the buffer as zero-terminated text; flags are 0 and no
// default character is passed, so Windows substitutes instead of failing.
#include "platform/codepage.h"

#include <windows.h>

#include <climits>
#include <cwchar>
#include <stdexcept>

namespace quenfold::platform {
namespace {

UINT codePageOf(Narrow n) { return n == Narrow::utf8 ? CP_UTF8 : CP_ACP; }

// The API counts in int; the terminator is counted too.
int sourceLength(std::size_t length) {
  if (length >= static_cast<std::size_t>(INT_MAX)) {
    throw std::length_error("Encoding: text too long for the Win32 conversion");
  }
  return static_cast<int>(length) + 1;
}

// The buffer read as zero-terminated text. A measured size without a zero
// in it (a lead byte that took the terminator as its trail byte) keeps the
// whole buffer.
template <typename Str>
Str& cutAtZero(Str& s) {
  s.resize(std::char_traits<typename Str::value_type>::length(s.c_str()));
  return s;
}

std::wstring toWide(UINT cp, const char* text, int count) {
  const int units = MultiByteToWideChar(cp, 0, text, count, nullptr, 0);
  if (units <= 0) return std::wstring();
  std::wstring buffer(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(cp, 0, text, count, buffer.data(), units);
  return buffer;
}

std::string fromWide(UINT cp, const wchar_t* text, int count) {
  const int bytes = WideCharToMultiByte(cp, 0, text, count, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string buffer(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(cp, 0, text, count, buffer.data(), bytes, nullptr, nullptr);
  return buffer;
}

}  // namespace

std::wstring narrowToUtf16(Narrow from, const char* text, std::size_t length) {
  std::wstring wide = toWide(codePageOf(from), text, sourceLength(length));
  return cutAtZero(wide);
}

std::string utf16ToNarrow(Narrow to, const wchar_t* text, std::size_t length) {
  std::string narrow = fromWide(codePageOf(to), text, sourceLength(length));
  return cutAtZero(narrow);
}

std::string narrowToNarrow(Narrow from, Narrow to, const char* text, std::size_t length) {
  // The whole intermediate buffer, terminator included, is the second
  // step's source.
  const std::wstring wide = toWide(codePageOf(from), text, sourceLength(length));
  std::string narrow = fromWide(codePageOf(to), wide.data(), static_cast<int>(wide.size()));
  return cutAtZero(narrow);
}

namespace {

// CharToOemA and OemToCharA write no more than the input's length and a
// terminator, which cuts characters off a longer result. Only a UTF-8 page
// makes one longer (where ANSI and OEM are the same double-byte page, only
// a lead byte at the end does, and that the buffer's terminator takes).
bool oemMappingMayGrow() { return GetACP() == CP_UTF8 || GetOEMCP() == CP_UTF8; }

// The whole conversion, measured in both steps.
std::string convertWhole(UINT from, UINT to, const char* text, std::size_t length) {
  const std::wstring wide = toWide(from, text, sourceLength(length));
  std::string narrow = fromWide(to, wide.data(), static_cast<int>(wide.size()));
  return cutAtZero(narrow);
}

}  // namespace

std::string ansiToOem(const char* text, std::size_t length) {
  if (oemMappingMayGrow()) return convertWhole(CP_ACP, CP_OEMCP, text, length);
  std::string oem(length + 1, '\0');
  CharToOemA(text, oem.data());
  return cutAtZero(oem);
}

std::string oemToAnsi(const char* text, std::size_t length) {
  if (oemMappingMayGrow()) return convertWhole(CP_OEMCP, CP_ACP, text, length);
  std::string ansi(length + 1, '\0');
  OemToCharA(text, ansi.data());
  return cutAtZero(ansi);
}

unsigned ansiCodePage() { return GetACP(); }
unsigned oemCodePage() { return GetOEMCP(); }

bool setCodePagesForTesting(unsigned, unsigned) { return false; }

void useVectorInstructionsForTesting(bool) {}

}  // namespace quenfold::platform
