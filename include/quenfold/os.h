// Operating-system helpers: environment expansion, system error texts, the
// name the program was started under, and the exception for failed socket
// calls.
#ifndef QUENFOLD_OS_H
#define QUENFOLD_OS_H

#include <quenfold/export.h>

#include <cstdint>
#include <exception>
#include <string>

// Static helpers over operating-system services; no state of their own.
//
// Narrow strings are in the ANSI code page, as everywhere in the library. On
// POSIX the system's own narrow strings (environment, command line, error
// texts) are UTF-8; these helpers convert at that boundary, so that what
// they return is ANSI text like on Win32.
class QUENFOLD_API OS {
 public:
  // Returns `source` with each reference %NAME% to a defined environment
  // variable replaced by the variable's value. One pass from left to right,
  // with the rules of Win32's ExpandEnvironmentStrings:
  //  - a reference to an undefined name stays as it stands, both percent
  //    signs included, and scanning resumes after its closing '%'
  //    ("%UNSET%PATH%" stays "%UNSET%PATH%");
  //  - "%%" names the empty name, which is never defined: it stays "%%";
  //  - a '%' without a closing '%' stays, as does the rest of the text;
  //  - a name containing '=' is never defined;
  //  - names match regardless of case, as environment names do on Win32;
  //    on POSIX, where the environment may hold names differing only in
  //    case, an exact match wins over the others;
  //  - inserted values are not expanded again.
  // The text ends at the first NUL character of `source`. Gives the empty
  // string when the system cannot expand it (Win32 limits the result to
  // 32 K characters). On POSIX, names are looked up and values read as UTF-8
  // and converted to the ANSI code page; a character the code page lacks
  // becomes its best fit or '?'.
  static std::string ExpandEnvironmentString(const std::string& source);

  // The system's text for an error code, ending in the system's line break
  // ("\r\n" on Win32, "\n" on POSIX). Codes are Win32 error codes on Win32
  // and errno values on POSIX.
  //
  // The text is the Russian one (language 0x0419) where the system has it;
  // otherwise the system's default-language text. On Win32 the system
  // converts the text to the ANSI code page itself, so a page without
  // Cyrillic letters shows them as '?'. On POSIX the Russian text comes from
  // the locale ru_RU.UTF-8 and is taken only where the ANSI code page can
  // hold it; otherwise the text is the C locale's. A code for which
  // the system has no text at all gives "Unknown error 0x" followed by the
  // code in lower-case hexadecimal and the line break, e.g.
  // "Unknown error 0x3039\n" for 12345 on POSIX. Never empty; never throws
  // except std::bad_alloc.
  static std::string getErrorString(std::uint32_t code);

  // The first element of the process's command line: the program's name or
  // path exactly as it was typed when the process was started (possibly
  // relative, possibly without extension), without enclosing quotes, in
  // UTF-16 (on every platform, also where wchar_t has 32 bits): on Win32 as
  // the system splits the command line, on POSIX the first argument the
  // process was started with. Gives the empty string when the command line
  // cannot be read or split. May be called from any thread.
  static std::wstring getStartedFileName();
};

// The exception for a failed socket call. Its text joins the caller's
// description, the calling thread's last socket error code and the system's
// text for that code:
//
//   <text>: WSA Error #0x<code in lower-case hex, no padding>: <system text>
//
// e.g. "connect: WSA Error #0x274d: " followed by OS::getErrorString(10061)
// on Win32. The code is the thread's WSAGetLastError() on Win32 and errno on
// POSIX, read when the exception is constructed: construct it right after
// the failing call, on the same thread, before anything else can change the
// code. The object carries no numeric code of its own.
class QUENFOLD_API WSAException : public std::exception {
 public:
  explicit WSAException(const std::string& text);
  WSAException(const WSAException& other);
  WSAException& operator=(const WSAException& other);
  ~WSAException() override;

  // Valid for as long as this object lives unchanged.
  const char* what() const noexcept override;

 private:
  std::string message_;
};

#endif  // QUENFOLD_OS_H
