// Localisation and text: code page conversions, the language setting, a translation and an
// association.
//
// The library reads its data folder when it loads, before main: run this from a folder whose
// ../../data/i18n/language.txt exists (it may be empty; then nothing is translated), or name a
// folder that holds language.txt in QUENFOLD_DATA_DIR, for example
//   mkdir -p i18n && : >i18n/language.txt && QUENFOLD_DATA_DIR="$PWD/i18n" ./text_and_language
// Without one it ends at load with "Fatal Error: GettextWrapper: unable to read language
// settings."
#include <quenfold/encoding.h>
#include <quenfold/locale.h>

#include <cstdio>
#include <string>

int main() {
  const std::string utf8 =
      "Gr\xC3\xBC\xC3\x9F"
      "e";                                              // "Grüße"
  const std::string ansi = Encoding::Utf8ToAnsi(utf8);  // one byte per letter
  const std::string oem = Encoding::AnsiToDOS(ansi);
  const std::wstring utf16 = Encoding::Utf8ToUtf16(utf8);  // UTF-16 units on every platform
  std::printf("%zu UTF-8 bytes, %zu ANSI bytes, %zu OEM bytes, %zu UTF-16 units\n", utf8.size(),
              ansi.size(), oem.size(), utf16.size());
  std::printf("back from UTF-16: %s\n",
              Encoding::Utf16ToUtf8(utf16) == utf8 ? "the same" : "changed");

  // Fixed at load from ../../data/i18n/: language.txt, the catalogues, associations.txt.
  std::printf("language \"%s\"\n", getLocaleName().c_str());
  std::printf("%s\n", gettext_wrapper("Hello, world!"));  // untranslated without a catalogue
  const std::string& logo = getLocaleAssociation("logo");
  std::printf("logo: %s\n", logo.empty() ? "(no association)" : logo.c_str());
  return utf16.size() == 5 ? 0 : 1;
}
