// System services: a registry key under the user's home key, a file's MD5, and the OS helpers.
//
// The library reads its data folder when it loads, before main: run this from a folder whose
// ../../data/i18n/language.txt exists (it may be empty; then nothing is translated), or name a
// folder that holds language.txt in QUENFOLD_DATA_DIR, for example
//   mkdir -p i18n && : >i18n/language.txt && QUENFOLD_DATA_DIR="$PWD/i18n" ./system_services
// Without one it ends at load with "Fatal Error: GettextWrapper: unable to read language
// settings."
// It writes and deletes a key under HKEY_CURRENT_USER\SOFTWARE\Quenfold (on POSIX in the
// user's registry store, or the one QUENFOLD_REGISTRY_DIR names).
#include <quenfold/encoding.h>
#include <quenfold/files.h>
#include <quenfold/os.h>
#include <quenfold/registry.h>

#include <cstdio>
#include <string>
#include <vector>

int main() {
  {
    // HKEY_CURRENT_USER\SOFTWARE\Quenfold\ReadmeExample, created if missing.
    Registry key(Registry::getUserHomeKey(), "ReadmeExample");
    key.writeDWORD("Width", 1280);
    key.writeString("Title", "Example");
    std::printf("Width = %u, Title = %s\n", key.readDWORD("Width"),
                key.readString("Title").c_str());
    try {
      key.readDWORD("Title");
    } catch (const Registry::WrongValueType& e) {
      std::printf("Title as a number: %s\n", e.what());
    }
  }                                                       // the key closes here
  Registry::getUserHomeKey().deleteKey("ReadmeExample");  // and its values

  if (std::FILE* f = std::fopen("readme-example.txt", "wb")) {
    std::fputs("abc", f);
    std::fclose(f);
  }
  std::vector<char> data;
  const bool read = readFile("readme-example.txt", data);
  const std::string digest = calc_md5("readme-example.txt");  // 16 raw bytes
  std::remove("readme-example.txt");
  std::string hex;
  for (unsigned char byte : digest) {
    const char* digits = "0123456789abcdef";
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  std::printf("%zu bytes, MD5 %s\n", data.size(), hex.c_str());

  std::printf("%s\n", OS::ExpandEnvironmentString("%QUENFOLD_NO_SUCH_VARIABLE% stays").c_str());
  std::printf("error 2: %s", Encoding::AnsiToUtf8(OS::getErrorString(2)).c_str());
  std::printf("started as %s\n", Encoding::Utf16ToUtf8(OS::getStartedFileName()).c_str());
  return read && hex == "900150983cd24fb0d6963f7d28e17f72" ? 0 : 1;
}
