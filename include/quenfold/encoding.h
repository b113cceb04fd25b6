// Conversions between the ANSI code page, the OEM ("DOS") code page, UTF-8
// and UTF-16.
#ifndef QUENFOLD_ENCODING_H
#define QUENFOLD_ENCODING_H

#include <quenfold/export.h>

#include <string>

// Every conversion takes its input by reference and returns a new string.
// A zero character inside the input ends the result there. Nothing is
// reported: a character the target lacks becomes its best fit where the
// Windows table has one, otherwise '?'; malformed UTF-8 and unpaired
// surrogates become U+FFFD.
//
// std::wstring elements hold UTF-16 code units on every platform, also where
// wchar_t is 32 bits wide: a character beyond U+FFFF is a surrogate pair.
//
// The ANSI and OEM code pages are the system's on Win32. On POSIX they are
// Windows code page numbers read once per process from
// QUENFOLD_ANSI_CODEPAGE and QUENFOLD_OEM_CODEPAGE, or, where unset, derived
// from the language of LC_ALL, LC_CTYPE or LANG as Windows pairs them
// (ru_RU: 1251/866, en_US: 1252/437, de_DE: 1252/850, ...; C or none:
// 1252/437).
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
};

#endif  // QUENFOLD_ENCODING_H
