// quenfold-demo: shows every family of the library at work.
#include <quenfold/quenfold.h>

#include <cstdio>
#include <string>

namespace {

class Greeter : public Thread {
 public:
  Greeter() : Thread("greeter") {}
  int run() override {
    std::printf("  worker thread \"greeter\" runs\n");
    done.set();
    return 0;
  }
  ManualResetEvent done;
};

}  // namespace

int main() {
  std::printf("Quenfold demo\n");

  std::printf("\nClock\n");
  long long t0 = HighPerfCounter::tick();
  Thread::delayFor(20);
  long long t1 = HighPerfCounter::tick();
  std::printf("  busy-waited 20 ms: measured %d ms (%d us)\n", HighPerfCounter::milliseconds(t1 - t0),
              HighPerfCounter::microseconds(t1 - t0));

  std::printf("\nThreads and events\n");
  Greeter g;
  g.start();
  std::printf("  event signalled: %s\n", g.done.wait(1000) ? "yes" : "no");
  std::printf("  joined: %s\n", g.join(-1) ? "yes" : "no");

  std::printf("\nEncodings\n");
  std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e, \xD0\x9C\xD0\xB8\xD1\x80";  // "Grüße, Мир"
  std::wstring utf16 = Encoding::Utf8ToUtf16(utf8);
  std::printf("  UTF-8 %zu bytes -> UTF-16 %zu units -> UTF-8 %s\n", utf8.size(), utf16.size(),
              Encoding::Utf16ToUtf8(utf16) == utf8 ? "unchanged" : "CHANGED");
  std::string ansi = Encoding::Utf8ToAnsi(utf8);
  std::printf("  in the ANSI code page: %zu bytes; back to UTF-8: %s\n", ansi.size(),
              Encoding::AnsiToUtf8(ansi).c_str());
  return 0;
}
