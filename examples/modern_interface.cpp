// Beyond the classic interface: registry fallbacks and 64-bit values, std::chrono timeouts, MD5 in
// hex.
//
// The library reads its data folder when it loads, before main: run this from a folder whose
// ../../data/i18n/language.txt exists (it may be empty; then nothing is translated), or name a
// folder that holds language.txt in QUENFOLD_DATA_DIR, for example
//   mkdir -p i18n && : >i18n/language.txt && QUENFOLD_DATA_DIR="$PWD/i18n" ./modern_interface
// Without one it ends at load with "Fatal Error: GettextWrapper: unable to read language
// settings."
// It writes and deletes a key under HKEY_CURRENT_USER\SOFTWARE\Quenfold (on POSIX in the
// user's registry store, or the one QUENFOLD_REGISTRY_DIR names).
#include <quenfold/clock.h>
#include <quenfold/files.h>
#include <quenfold/registry.h>
#include <quenfold/sync.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace std::chrono_literals;

int main() {
  Registry key(Registry::getUserHomeKey(), "ReadmeModern");
  const unsigned width = key.readDWORD("Width", 1280u);  // no such value yet: the fallback
  key.writeQWORD("Bytes", 5'000'000'000ull);
  for (const std::string& name : key.valueNames()) std::printf("value %s\n", name.c_str());
  const bool big = key.readQWORD("Bytes") == 5'000'000'000ull;
  Registry::getUserHomeKey().deleteKey("ReadmeModern");

  AutoResetEvent event;
  const long long start = HighPerfCounter::tick();
  const bool signalled = event.wait(20ms);  // times out
  const auto waited = HighPerfCounter::duration(HighPerfCounter::tick() - start);
  std::printf(
      "width %u, waited %lld us, MD5 of abc %s\n", width,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(waited).count()),
      calc_md5_hex("abc", 3).c_str());
  return width == 1280 && big && !signalled && waited >= 20ms ? 0 : 1;
}
