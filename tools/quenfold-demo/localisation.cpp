// The localisation family: a sample text through every code page
// conversion, the translations in both languages (the second by running this
// program again), the image-language override and the associations.
#include "tools/quenfold-demo/demo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace demo {

// The header declares this array with two elements, so adding a message means changing the size
// there as well. The English text itself is what gets passed to the lookup.
const char* const kMessages[] = {"Hello, world!", "Every family of the library is at work."};

// Runs both inside localisation() and as the whole job of a process started with --translate, so
// it relies on nothing localisation() sets up.
void translations() {
  for (const char* m : kMessages) {
    std::printf("  %-6s \"%s\" -> \"%s\"\n", getLocaleName().c_str(), m, gettext_wrapper(m));
  }
}

void localisation(const std::string& self) {
  std::printf("\nLocalisation\n");
  const char* ansiPage = std::getenv("QUENFOLD_ANSI_CODEPAGE");
  const char* oemPage = std::getenv("QUENFOLD_OEM_CODEPAGE");
#ifdef _WIN32
  std::printf("  code pages: the system's\n");
#else
  std::printf("  code pages: ANSI %s, OEM %s\n", ansiPage ? ansiPage : "(from the locale)",
              oemPage ? oemPage : "(from the locale)");
#endif
  // The literal is split before "e!" because e is a hex digit and would otherwise extend the \x9F
  // escape. The sample takes 22 bytes in UTF-8 and 14 units in UTF-16.
  const std::string sample =
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, Gr\xC3\xBC\xC3\x9F"
      "e!";  // "Привет, Grüße!"
  const std::string ansi = Encoding::Utf8ToAnsi(sample);
  const std::string oem = Encoding::AnsiToDOS(ansi);
  const std::wstring utf16 = Encoding::Utf8ToUtf16(sample);
  std::printf("  sample (UTF-8, %zu bytes): %s\n", sample.size(), sample.c_str());
  std::printf("  Utf8ToAnsi:  %s\n", hex(ansi, " ").c_str());
  std::printf("  AnsiToDOS:   %s\n", hex(oem, " ").c_str());
  // The OEM round trip is compared with the ANSI bytes, not the sample: a page such as 1251 has
  // Cyrillic but no ü or ß, so the first conversion may already lose characters.
  std::printf("  back: DOSToAnsi %s the ANSI text; AnsiToUtf8 gives %s\n",
              Encoding::DOSToAnsi(oem) == ansi ? "gives" : "does NOT give",
              Encoding::AnsiToUtf8(ansi).c_str());
  std::printf(
      "  Utf8ToUtf16: %zu units; Utf16ToUtf8 %s; WideCharToAnsi %s Utf8ToAnsi; "
      "AnsiToWideChar -> %s\n",
      utf16.size(), Encoding::Utf16ToUtf8(utf16) == sample ? "restores it" : "CHANGES it",
      Encoding::WideCharToAnsi(utf16) == ansi ? "matches" : "DIFFERS from",
      Encoding::Utf16ToUtf8(Encoding::AnsiToWideChar(ansi)).c_str());
  writeFile("sample-ansi.txt", ansi + "\n");
  writeFile("sample-oem.txt", oem + "\n");
  // iconv needs explicit page numbers, so pages taken from the locale skip this check.
  if (ansiPage && oemPage && commandExists("iconv --version")) {
    std::printf("  iconv -f CP%s sample-ansi.txt: ", ansiPage);
    // atoi lets only a number into the shell command: "1251" becomes CP1251.
    runCommand(format("iconv -f CP%d -t UTF-8 sample-ansi.txt", std::atoi(ansiPage)));
    std::printf("  iconv -f CP%s sample-oem.txt:  ", oemPage);
    runCommand(format("iconv -f CP%d -t UTF-8 sample-oem.txt", std::atoi(oemPage)));
  }

  std::printf("  language.txt at load: %s; translations through the \"messages\" catalogues:\n",
              getLocaleName().c_str());
  translations();
  // The setting is read when the library loads: store the second language,
  // run this program again for its translations, then put the first back.
  const std::string settings = "../../data/i18n/language.txt";
  std::vector<char> before;
  // The setting is changed only once its old contents are in memory to restore.
  if (!self.empty() && readFile(settings, before)) {
    setLocaleName("ru-RU");
    // runCommand returns after the child has exited, so the restore below cannot overtake its read
    // of the setting.
    runCommand(quoteForShell(self) + " --translate");
    setLocaleName(std::string(before.begin(), before.end()));
    noteWritten(settings);
  }
  setLocaleName("en-US", Locale::Image);
  std::printf("  getLocaleName(Locale::Image) with an override: %s; Locale::Text without: %s\n",
              getLocaleName(Locale::Image).c_str(), getLocaleName(Locale::Text).c_str());
  setLocaleName("", Locale::Image);

  std::printf("  associations.txt:");
  for (const char* key : {"logo", "greeting", "font.ui", "missing"}) {
    const std::string& value = getLocaleAssociation(key);
    // strcmp gives 0 only for "missing", which ends the line and so must stay last.
    std::printf(" %s -> %s%s", key, value.empty() ? "(none)" : value.c_str(),
                std::strcmp(key, "missing") ? "," : "\n");
  }
}

}  // namespace demo
