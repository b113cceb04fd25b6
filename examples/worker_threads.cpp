// Runtime primitives: two worker threads add under one lock and signal when done.
//
// The library reads its data folder when it loads, before main: run this from a folder whose
// ../../data/i18n/language.txt exists (it may be empty; then nothing is translated), or name a
// folder that holds language.txt in QUENFOLD_DATA_DIR, for example
//   mkdir -p i18n && : >i18n/language.txt && QUENFOLD_DATA_DIR="$PWD/i18n" ./worker_threads
// Without one it ends at load with "Fatal Error: GettextWrapper: unable to read language
// settings."
#include <quenfold/clock.h>
#include <quenfold/sync.h>
#include <quenfold/thread.h>

#include <cstdio>

class Adder : public Thread {
 public:
  Adder(Mutex& lock, int& total) : Thread("adder"), lock_(lock), total_(total) {}
  AutoResetEvent done;

 protected:
  int run() override {  // runs on the new thread
    for (int i = 0; i < 1000; ++i) {
      lock_.lock();
      ++total_;
      lock_.unlock();
    }
    done.set();
    return 0;
  }

 private:
  Mutex& lock_;
  int& total_;
};

int main() {
  Mutex lock;
  int total = 0;
  Adder a(lock, total), b(lock, total);
  const long long start = HighPerfCounter::tick();
  a.start();
  b.start();
  const bool signalled = a.done.wait(5000) && b.done.wait(5000);  // false only on timeout
  a.join(-1);
  b.join(-1);
  std::printf("total %d in %d us\n", total,
              HighPerfCounter::microseconds(HighPerfCounter::tick() - start));
  return signalled && total == 2000 ? 0 : 1;
}
