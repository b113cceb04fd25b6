// Conversions between the ANSI code page, the OEM ("DOS") code page, UTF-8
// and UTF-16.
#ifndef QUENFOLD_ENCODING_H
#define QUENFOLD_ENCODING_H

#include <quenfold/export.h>

#include <string>
#include <string_view>

// Every conversion takes its input by reference and returns a new string.
// A zero character inside the input ends the result there (a double-byte
// lead byte just before it does not take the zero as its trail byte).
// Nothing is reported: a character the target lacks becomes its best fit
// where the Windows table has one, otherwise '?'; malformed UTF-8 and
// unpaired surrogates become U+FFFD. The functions keep no state and may run
// on any number of threads at once.
//
// std::wstring elements hold UTF-16 code units on every platform, also where
// wchar_t is 32 bits wide: a character beyond U+FFFF is a surrogate pair.
// Where wchar_t is 32 bits, an element above 0xFFFF (as an L"" literal may
// hold) is taken as that code point if it is one, else as U+FFFD.
//
// The ANSI and OEM code pages are the system's on Win32. On POSIX they are
// Windows code page numbers read once per process, when the library loads,
// from QUENFOLD_ANSI_CODEPAGE and QUENFOLD_OEM_CODEPAGE: the decimal number
// in digits alone of one of the pages POSIX knows (below), or 65001
// (UTF-8), for either variable. A variable that is unset or empty, or that
// holds anything else (reported in one line on standard error at load), gives the page of
// the pair that Windows gives a system locale of the language (and, where it
// matters, the territory) of LC_ALL, LC_CTYPE or LANG, the first that is
// set: ru_RU gives 1251/866, en_US 1252/437, de_DE 1252/850, ja_JP 932/932,
// and C, POSIX, none or a language the library knows no pair for 1252/437
// (the pairs are those of Windows' system locales). POSIX knows exactly these
// pages, with the results Win32 gives for each character, best fit
// included: 874, 932, 936, 949, 950, 1250 to 1258 (the ANSI pages Windows
// pairs with a language), and 437, 720, 737, 775, 850, 852, 857, 862 and
// 866 (the OEM pages).
//
// Details that follow Windows:
// - Malformed UTF-8 gives one U+FFFD for each maximal subpart (the longest
//   start of a well-formed sequence, else one byte), as current Windows
//   does; older Windows and Wine merge a few overlong and surrogate forms
//   into fewer U+FFFD.
// - A character beyond U+FFFF becomes "??" in the ANSI page, one '?' for
//   each surrogate.
// - In a double-byte page (932, 936, 949, 950) a lead byte and the byte
//   after it are one character; an undefined pair, and a lead byte at the
//   end, give the page's default character (U+30FB for 932, '?' for the
//   others).
// - AnsiToDOS and DOSToAnsi map through UTF-16, as CharToOemA and
//   OemToCharA do: the result has the input's length where both pages are
//   single-byte. Where ANSI and OEM are the same double-byte page, a lead
//   byte at the end becomes the two-byte default character, one byte more:
//   POSIX cuts the result to the input's length, between characters; Win32
//   keeps what CharToOemA writes into the terminator's place of its buffer.
//   Between other pages (on POSIX a double-byte page with another page, and
//   on both a UTF-8 page) the result is the whole conversion, however long,
//   so that no character is lost: with UTF-8 as both pages, "A\xFF" "B"
//   gives "A\xEF\xBF\xBD" "B".
// - With UTF-8 (65001) as the ANSI page the ANSI functions give what the
//   UTF-8 ones give.
// On Win32 an input of 2^31 - 1 units or more, which the Windows calls
// cannot take, throws std::length_error; a conversion the system refuses
// gives the empty string.
class QUENFOLD_API Encoding {
 public:
  static std::string AnsiToUtf8(const std::string& ansi);
  static std::string Utf8ToAnsi(const std::string& utf8);
  static std::string AnsiToDOS(const std::string& ansi);
  static std::string DOSToAnsi(const std::string& oem);
  static std::wstring AnsiToWideChar(const std::string& ansi);
  static std::string WideCharToAnsi(const std::wstring& utf16);
  static std::wstring Utf8ToUtf16(const std::string& utf8);
  static std::string Utf16ToUtf8(const std::wstring& utf16);

  // The same conversions of a std::string_view or a C string (of the same
  // characters as the std::string: a view is converted up to its end or its
  // first zero character, whichever comes first).
  static std::string AnsiToUtf8(std::string_view ansi) { return AnsiToUtf8(std::string(ansi)); }
  static std::string AnsiToUtf8(const char* ansi) { return AnsiToUtf8(std::string(ansi)); }
  static std::string Utf8ToAnsi(std::string_view utf8) { return Utf8ToAnsi(std::string(utf8)); }
  static std::string Utf8ToAnsi(const char* utf8) { return Utf8ToAnsi(std::string(utf8)); }
  static std::string AnsiToDOS(std::string_view ansi) { return AnsiToDOS(std::string(ansi)); }
  static std::string AnsiToDOS(const char* ansi) { return AnsiToDOS(std::string(ansi)); }
  static std::string DOSToAnsi(std::string_view oem) { return DOSToAnsi(std::string(oem)); }
  static std::string DOSToAnsi(const char* oem) { return DOSToAnsi(std::string(oem)); }
  static std::wstring AnsiToWideChar(std::string_view ansi) {
    return AnsiToWideChar(std::string(ansi));
  }
  static std::wstring AnsiToWideChar(const char* ansi) { return AnsiToWideChar(std::string(ansi)); }
  static std::string WideCharToAnsi(std::wstring_view utf16) {
    return WideCharToAnsi(std::wstring(utf16));
  }
  static std::string WideCharToAnsi(const wchar_t* utf16) {
    return WideCharToAnsi(std::wstring(utf16));
  }
  static std::wstring Utf8ToUtf16(std::string_view utf8) { return Utf8ToUtf16(std::string(utf8)); }
  static std::wstring Utf8ToUtf16(const char* utf8) { return Utf8ToUtf16(std::string(utf8)); }
  static std::string Utf16ToUtf8(std::wstring_view utf16) {
    return Utf16ToUtf8(std::wstring(utf16));
  }
  static std::string Utf16ToUtf8(const wchar_t* utf16) { return Utf16ToUtf8(std::wstring(utf16)); }
};

#endif  // QUENFOLD_ENCODING_H
