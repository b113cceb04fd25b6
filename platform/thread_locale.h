// The locale of the calling thread.
#ifndef QUENFOLD_PLATFORM_THREAD_LOCALE_H
#define QUENFOLD_PLATFORM_THREAD_LOCALE_H

#include <string>

namespace quenfold::platform {

// Sets the calling thread's locale to the one named `name` (UTF-16 units),
// a name of the form language, hyphen, region ("de-DE"). A name the system
// doesn't know leaves the thread's locale as it was.
//
// Win32: the name's LCID from LocaleNameToLCID (DownlevelLocaleNameToLCID
// of Nlsdl.dll before major version 6), passed to SetThreadLocale whatever
// it is. POSIX: the LC_MESSAGES category of a thread locale (uselocale)
// becomes ll_CC.UTF-8, else ll_CC; the other categories are copied from the
// global locale. That locale object stays alive for the rest of the process,
// since the thread keeps using it after the library is gone.
//
// Returns whether the system knows the name (Win32: a nonzero LCID; POSIX:
// one of the two locales is installed).
bool setThreadLocaleByName(const std::wstring& name);

// Tells the user that the locale `name` (the raw bytes of `file`) is not
// installed, so that the thread locale stays as it was. POSIX: one line on
// the standard error stream, the first call of a process only. Win32, where
// every valid name is installed: nothing.
void reportMissingLocale(const std::string& name, const std::string& file);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_THREAD_LOCALE_H
