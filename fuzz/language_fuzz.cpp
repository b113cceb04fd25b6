// The language settings reader (the GettextWrapper constructor) on any
// contents of ../../data/i18n/language.txt, in a folder tree of this
// target's own. Checked: the name is the file's first 85 bytes with the
// first hyphen turned into an underscore, and the thread's messages locale
// changes only for a name of ASCII letters, one hyphen and ASCII letters or
// digits, and then to that name in glibc's form.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"
#include "locale/data_files.h"
#include "locale/language.h"

// The reader keeps every thread locale it makes for the rest of the process
// (see platform/thread_locale.h), so reading the setting many times in one
// process leaves the locales of earlier readings behind by design.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:quenfold::platform::setThreadLocaleByName\n";
}

namespace {

// The working folder the reader runs in, two levels below data/i18n/. Only
// the reading itself runs there: libFuzzer's own paths may be relative.
std::string work;

// The name of the calling thread's LC_MESSAGES locale.
std::string messagesLocale() {
  const locale_t current = uselocale(static_cast<locale_t>(nullptr));
  return current == LC_GLOBAL_LOCALE ? nl_langinfo(_NL_LOCALE_NAME(LC_MESSAGES))
                                     : nl_langinfo_l(_NL_LOCALE_NAME(LC_MESSAGES), current);
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "de-de" as "de_DE", or empty where the name is not of the form that may
// reach the system.
std::string posixName(const std::string& name) {
  const std::size_t hyphen = name.find('-');
  if (hyphen == 0 || hyphen == name.npos || hyphen + 1 == name.size()) return {};
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i < hyphen) {
      if (!isLetter(c)) return {};
      out += static_cast<char>(c <= 'Z' ? c + 32 : c);
    } else if (i == hyphen) {
      out += '_';
    } else {
      if (!isLetter(c) && !isDigit(c)) return {};
      out += static_cast<char>(c >= 'a' ? c - 32 : c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string root = fuzz::makeScratchFolder("language");
  for (const char* sub : {"/data", "/data/i18n", "/run", "/run/work"}) {
    FUZZ_CHECK(mkdir((root + sub).c_str(), 0700) == 0);
  }
  work = root + "/run/work";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  const int home = open(".", O_RDONLY | O_DIRECTORY);
  FUZZ_CHECK(home >= 0 && chdir(work.c_str()) == 0);
  std::FILE* f = std::fopen(quenfold::dataFiles().languageSettings.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(file.data(), 1, file.size(), f) == file.size());
  FUZZ_CHECK(std::fclose(f) == 0);
  const std::string before = messagesLocale();
  const auto reader = std::make_unique<quenfold::GettextWrapper>();
  FUZZ_CHECK(fchdir(home) == 0 && close(home) == 0);

  std::string name = file.substr(0, 85);
  const std::size_t hyphen = name.find('-');
  if (hyphen != name.npos) name[hyphen] = '_';
  FUZZ_CHECK(reader->name() == name);

  // The wide name the reader looks up ends at the first zero byte.
  const std::string base = posixName(file.substr(0, 85).substr(0, file.find('\0')));
  const std::string after = messagesLocale();
  if (after != before) {
    FUZZ_CHECK(!base.empty());
    FUZZ_CHECK(after == base + ".UTF-8" || after == base);
  }
  return 0;
}
