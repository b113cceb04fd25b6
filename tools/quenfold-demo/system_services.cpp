// The system services family: a registry key that counts the demo's runs,
// MD5 beside md5sum, and the OS helpers.
#include "tools/quenfold-demo/demo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace demo {

namespace {

// Looks at QUENFOLD_REGISTRY_DIR first, then at XDG_CONFIG_HOME unless it is empty, then at
// .config under HOME. With only HOME=/home/u set, the result is
// /home/u/.config/quenfold/registry/user.db. The path is only printed and noted for the report;
// the key is not opened through it.
std::string registryStore() {
#ifdef _WIN32
  return "";
#else
  if (const char* dir = std::getenv("QUENFOLD_REGISTRY_DIR")) return std::string(dir) + "/user.db";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string base = xdg && *xdg ? xdg : std::string(home ? home : "") + "/.config";
  return base + "/quenfold/registry/user.db";
#endif
}

}  // namespace

void systemServices(const std::string& self) {
  std::printf("\nSystem services\n");
  try {
    Registry key(Registry::getUserHomeKey(), "Demo");
    std::uint32_t runs = 0;
    // A missing value leaves runs at 0, so the first run stores 1. Other errors pass on to the
    // outer handler, which prints them and lets the MD5 and OS parts still run.
    try {
      runs = key.readDWORD("Runs");
    } catch (const Registry::ValueQueryError&) {
      // the first run
    }
    key.writeDWORD("Runs", runs + 1);
    key.writeString("Language", getLocaleName());
    key.writeString("Greeting", Encoding::Utf8ToAnsi(gettext_wrapper(kMessages[0])));
    // The values are read back from the key and not taken from the variables, so the line shows
    // what was stored. Greeting was stored in the ANSI code page and is turned back into UTF-8.
    std::printf(
        "  registry HKCU\\SOFTWARE\\Quenfold\\Demo: Runs = %u (one more on every run), Language = "
        "%s, "
        "Greeting = %s\n",
        key.readDWORD("Runs"), key.readString("Language").c_str(),
        Encoding::AnsiToUtf8(key.readString("Greeting")).c_str());
    const std::string store = registryStore();
    if (!store.empty()) {
      std::printf("  (store: %s)\n", store.c_str());
      noteWritten(store);
    }
  } catch (const std::exception& e) {
    std::printf("  registry: %s\n", e.what());
  }

  const std::string digest = calc_md5(std::string("conoid.obj"));
  std::printf("  calc_md5 of conoid.obj:  %s\n", hex(digest).c_str());
  if (commandExists("md5sum --version")) {
    // Has no line break, because md5sum's own output completes the line. runCommand() flushes this
    // label out first.
    std::printf("  md5sum conoid.obj:       ");
    runCommand("md5sum conoid.obj");
  }

  std::printf("  OS::getStartedFileName: %s\n", self.c_str());
  std::printf("  OS::ExpandEnvironmentString(\"%%HOME%% %%QUENFOLD_UNSET%%\"): %s\n",
              Encoding::AnsiToUtf8(OS::ExpandEnvironmentString("%HOME% %QUENFOLD_UNSET%")).c_str());
  // A system message can end in a line break, which is stripped below to keep the output on one
  // line.
  std::string error = Encoding::AnsiToUtf8(OS::getErrorString(2));
  while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
  std::printf("  OS::getErrorString(2): %s\n", error.c_str());
}

}  // namespace demo
