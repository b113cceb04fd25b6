// The thread locale through newlocale and uselocale.
#include "platform/thread_locale.h"

#include <locale.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/fatal_error.h"

namespace quenfold::platform {
namespace {

// The locale the library made for a thread. Kept here, never freed: the
// thread uses it for as long as it runs.
locale_t madeLocale = nullptr;

bool isAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool isAsciiDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
char lower(wchar_t c) { return static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c); }
char upper(wchar_t c) { return static_cast<char>(c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c); }

// "de-DE" as "de_DE", with the letter case glibc uses (Win32 compares
// locale names without regard to case). Empty for anything but ASCII
// letters, one hyphen, ASCII letters or digits: nothing else from the
// settings file reaches newlocale, which would take a name with a slash as a
// path.
std::string posixName(const std::wstring& name) {
  const std::size_t hyphen = name.find(L'-');
  if (hyphen == 0 || hyphen == std::wstring::npos || hyphen + 1 == name.size()) return {};
  std::string result;
  for (std::size_t i = 0; i < hyphen; ++i) {
    if (!isAsciiLetter(name[i])) return {};
    result += lower(name[i]);
  }
  result += '_';
  for (std::size_t i = hyphen + 1; i < name.size(); ++i) {
    if (!isAsciiLetter(name[i]) && !isAsciiDigit(name[i])) return {};
    result += upper(name[i]);
  }
  return result;
}

// The global locale with its LC_MESSAGES category replaced by `name`, or
// null if the system has no such locale.
locale_t messagesLocale(const std::string& name) {
  locale_t base = duplocale(LC_GLOBAL_LOCALE);
  if (base == nullptr) return nullptr;
  locale_t made = newlocale(LC_MESSAGES_MASK, name.c_str(), base);
  if (made == nullptr) freelocale(base);  // newlocale leaves it on failure
  return made;
}

// `bytes` printable on one line: control characters, '"' and '\\' as C
// escapes, everything else as it stands.
std::string quoted(const std::string& bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + '"';
}

}  // namespace

bool setThreadLocaleByName(const std::wstring& name) {
  const std::string base = posixName(name);
  if (base.empty()) return false;
  locale_t made = messagesLocale(base + ".UTF-8");
  if (made == nullptr) made = messagesLocale(base);
  if (made == nullptr) return false;
  uselocale(made);
  madeLocale = made;
  return true;
}

void reportMissingLocale(const std::string& name, const std::string& file) {
  // Once per process: a program that reads the setting again (a fuzzer)
  // has been told.
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  reportNotice(file + " names the locale " + quoted(name) +
               ", which this system does not have (locale -a lists those it has);"
               " the thread locale stays as it was");
}

}  // namespace quenfold::platform
