// Loads the library in the working folder it is started in and reports, one
// "key=value" line each, what the language setting became:
//   init=  the name as a program object of default priority saw it while
//          being constructed (hex bytes)
//   name=  getLocaleName() in main (hex bytes)
//   text=  getLocaleName(Locale::Text) (hex bytes)
//   hello= the translation of "Hello, world!" (hex bytes)
//   locale=, default=  the thread locale of main and the one a thread has
//          without the library's setting
//   after= getLocaleName() after the action
//   exit=  the name and the association of "k", read by the program object's
//          destructor at exit
//   moved= the translation of "Close", looked up first after the action
//          "moved" (hex bytes)
// Actions: "set=HEX" stores the name HEX (and an override of Locale::Text),
// "blocked=HEX" stores it after the settings file became a folder, "fifo=HEX"
// after it became a FIFO (POSIX), "moved=HEX" after the working folder
// became the parent folder.
#include <quenfold/locale.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/fatal_error.h"
#include "tests/support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#endif

namespace {

using quenfold_test::hex;
using quenfold_test::unhex;

// Runs before the library's objects, so that a fatal error at load reports
// on stderr instead of waiting for someone to close a message box; with
// QUENFOLD_PROBE_BOX set the library reports as in any program.
struct FatalErrorsToStandardError {
  FatalErrorsToStandardError() {
    if (std::getenv("QUENFOLD_PROBE_BOX") == nullptr)
      quenfold::platform::reportFatalErrorsOnStandardError();
  }
};
__attribute__((init_priority(101))) FatalErrorsToStandardError fatalErrorsToStandardError;

struct ProgramObject {
  ProgramObject() { std::printf("init=%s\n", hex(getLocaleName()).c_str()); }
  ~ProgramObject() {
    std::printf("exit=%s;%s\n", hex(getLocaleName()).c_str(), getLocaleAssociation("k").c_str());
  }
} programObject;

#ifdef _WIN32
std::string lcid(LCID id) {
  char text[16];
  std::snprintf(text, sizeof text, "%04lx", static_cast<unsigned long>(id));
  return text;
}
std::string threadLocale() { return lcid(GetThreadLocale()); }
std::string defaultLocale() { return lcid(GetUserDefaultLCID()); }
#else
std::string threadLocale() { return nl_langinfo(_NL_LOCALE_NAME(LC_MESSAGES)); }
std::string defaultLocale() { return setlocale(LC_MESSAGES, nullptr); }
#endif

}  // namespace

int main(int argc, char** argv) {
  std::printf("name=%s\ntext=%s\nhello=%s\nlocale=%s\ndefault=%s\n", hex(getLocaleName()).c_str(),
              hex(getLocaleName(Locale::Text)).c_str(),
              hex(gettext_wrapper("Hello, world!")).c_str(), threadLocale().c_str(),
              defaultLocale().c_str());
  const std::string action = argc > 1 ? argv[1] : "";
  const auto equals = action.find('=');
  if (equals == std::string::npos) return 0;
  if (action.compare(0, equals, "blocked") == 0) {
    const std::filesystem::path file = "../../data/i18n/language.txt";
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
  }
#ifndef _WIN32
  if (action.compare(0, equals, "fifo") == 0) {
    std::filesystem::remove("../../data/i18n/language.txt");
    mkfifo("../../data/i18n/language.txt", 0600);
  }
#endif
  if (action.compare(0, equals, "moved") == 0) {
    std::filesystem::current_path("..");
    std::printf("moved=%s\n", hex(gettext_wrapper("Close")).c_str());
  }
  setLocaleName("override", Locale::Text);
  setLocaleName(unhex(action.c_str() + equals + 1));
  std::printf("after=%s\n", hex(getLocaleName()).c_str());
  return 0;
}
