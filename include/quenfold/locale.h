// The language setting, message translation, per-resource-type locale names
// and the locale association table.
//
// All of it is fixed when the library is loaded, on the loading thread.
//
// The data folder is ../../data/i18n/ relative to the working directory, or
// the folder that the environment variable QUENFOLD_DATA_DIR names (absolute,
// or relative to the working directory; an empty value counts as unset),
// read once at load. The variable's bytes are the file system's and are used
// as they are (on POSIX they are not converted as ANSI text). A relative
// folder is resolved once, at load, against the working folder of that
// moment: a later change of the working folder (chdir) leaves the data
// folder, the catalogues and where setLocaleName(name) stores as they were.
// language.txt, associations.txt, the catalogues and what
// setLocaleName(name) stores are all in that folder.
//
//  * language.txt holds the locale name as raw bytes, for example "de-DE".
//    At most its first 85 bytes are read and nothing is trimmed. The file
//    must exist: without it the process ends with exit status 1 after the
//    message "GettextWrapper: unable to read language settings." (POSIX:
//    the line "Fatal Error: <text>" on stderr; Win32: the same line on
//    stderr where the process has one, then a message box captioned "Fatal
//    Error"), followed by a second line naming the full path that was opened
//    and the working folder of the load.
//  * The name sets the locale of the loading thread. Win32: the LCID of the
//    name, through SetThreadLocale. POSIX: the LC_MESSAGES category of the
//    thread's locale (uselocale) becomes "ll_CC.UTF-8", else "ll_CC"; the
//    other categories stay those of the global locale, so numbers and
//    character classes on the loading thread don't change with the setting,
//    as on Win32. Only names made of ASCII letters, one hyphen and ASCII
//    letters or digits are tried, in any letter case as on Win32 ("de-de"
//    gives de_DE); a name the system lacks leaves the thread locale as it
//    was, and on POSIX, where a locale may simply not be installed, a
//    non-empty name without a locale is told in one line on stderr at load
//    ("Quenfold: <file> names the locale "<name>", which this system does
//    not have ..."). On Win32 the empty name is that of the invariant locale.
//  * The GNU gettext library is loaded (Win32: libintl3.dll; POSIX:
//    libintl.so.8 where it exists, else the C library's own gettext), and
//    the domain "messages" is bound to the catalogues in the data folder,
//    <ll_CC>/LC_MESSAGES/messages.mo, with the codeset UTF-8.
//    "messages" also becomes the process's default domain (textdomain).
//    Without the library, or without one of its entries, loading goes on and
//    gettext_wrapper hands every message back unchanged.
//  * associations.txt in the data folder fills the association table (see
//    getLocaleAssociation).
#ifndef QUENFOLD_LOCALE_H
#define QUENFOLD_LOCALE_H

#include <quenfold/export.h>

#include <string>
#include <string_view>

namespace Locale {

// Kinds of resources that may follow a locale of their own. The library
// gives them no meaning beyond selecting an entry of the override table.
enum ResourceType : int {
  Text = 0,
  Image = 1,
  Audio = 2,
  Font = 3,
  Video = 4,
};

}  // namespace Locale

// Translates `message` (a msgid of the domain "messages") with gettext.
// The result is UTF-8 and owned by the translation library; it is `message`
// itself when the catalogue has no translation or no translation library
// could be loaded (always the case on Win32 without libintl3.dll).
//
// gettext chooses the language from the calling thread's locale, and the
// setting is applied to the loading thread only: other threads get the
// language of their own locale, which on POSIX is the global one.
// Environment variables: on Win32 none of them counts (libintl3.dll, as the
// library loads it, reads LANGUAGE, LC_ALL, LC_MESSAGES and LANG as unset;
// the process environment is not changed, and a program that calls the same
// DLL's gettext itself gets the same rule). On POSIX, gettext takes a
// non-empty LANGUAGE (a colon-separated list of languages) before the
// thread's locale, unless that locale is "C"; LC_ALL, LC_MESSAGES and LANG
// do not count on the loading thread. Safe on any thread.
QUENFOLD_API const char* gettext_wrapper(const char* message) noexcept;

// The locale name read at load with its first hyphen turned into an
// underscore ("de-DE" gives "de_DE"; "de-DE-x" gives "de_DE-x"). Line ends
// and spaces in the file stay part of it. Fixed until the library is
// unloaded: setLocaleName(name) does not change it.
QUENFOLD_API const std::string& getLocaleName() noexcept;

// The override of `type` if one is set, otherwise the very object that
// getLocaleName() returns. A `type` outside 0 to 4 has no override and
// answers with the global name.
QUENFOLD_API const std::string& getLocaleName(Locale::ResourceType type) noexcept;

// Stores `name` as the setting for the next load: language.txt then holds
// exactly its bytes, with no terminator or line end. The loaded setting,
// the thread locale and the translation binding stay as they are. If the
// file can't be written completely, the process ends with exit status 1
// after the message "GettextWrapper: unable to write language settings."
// and the line naming the path, as at load. Two calls must not run at once.
QUENFOLD_API void setLocaleName(const std::string& name);

// Sets the in-memory override of `type` (never stored; gone at the next
// load); an empty `name` removes it. A `type` outside 0 to 4 is ignored.
// Not synchronised: no other thread may read or set the same entry, or use
// a reference getLocaleName(type) returned for it, meanwhile.
QUENFOLD_API void setLocaleName(const std::string& name, Locale::ResourceType type);

// The value associated with `key` in the table read at load from
// associations.txt in the data folder, or an empty string that lives as long
// as the library when there is none. The reference stays valid until the
// library is unloaded. Safe on any number of threads.
//
// The file is read in text mode, one association per line: fields are
// separated by ';', the first is the key, the second the value, further
// ones are ignored, and a line with fewer than two fields is skipped ("k"
// and "k;" are; "k;;w" gives k an empty value). A ';' at the end of a line
// opens no field. A carriage return before a line feed is dropped; nothing
// else is trimmed or converted, a byte-order mark included. Keys compare
// byte for byte, so they are case-sensitive, and the first line with a key
// wins. A missing file gives an empty table.
QUENFOLD_API const std::string& getLocaleAssociation(const std::string& key);

// getLocaleAssociation for a std::string_view or a C string key.
inline const std::string& getLocaleAssociation(std::string_view key) {
  return getLocaleAssociation(std::string(key));
}
inline const std::string& getLocaleAssociation(const char* key) {
  return getLocaleAssociation(std::string(key));
}

#endif  // QUENFOLD_LOCALE_H
