// The high-resolution counter on POSIX.
//
// On x86-64, where the processor's time-stamp counter is invariant (its rate
// does not follow power states) and the kernel itself uses it as its clock
// source (so it has found it synchronised across all processors), a tick is
// one reading of that counter at its own rate. Everywhere else, and wherever
// QUENFOLD_CLOCK=monotonic is set, a tick is a nanosecond of
// CLOCK_MONOTONIC. The choice is made once per process, at load or at the
// first reading, whichever comes first.
#ifndef QUENFOLD_PLATFORM_POSIX_PRIMITIVES_CLOCK_INLINE_H
#define QUENFOLD_PLATFORM_POSIX_PRIMITIVES_CLOCK_INLINE_H

#include <time.h>

#include <atomic>
#include <string_view>

namespace quenfold::platform {

constexpr long long kNanosecondsPerSecond = 1000000000LL;

enum class CounterSource : int { undecided = 0, monotonic = 1, timeStampCounter = 2 };

// The process's source; decided on the first call.
CounterSource counterSource();

// The rule of the choice, apart from the probing: `clockVariable` is
// QUENFOLD_CLOCK (null where unset), `counterUsable` whether the processor
// has an invariant counter that it can read in order (rdtscp), and
// `kernelClockSource` the content of the kernel's current_clocksource.
bool useTimeStampCounter(const char* clockVariable, bool counterUsable,
                         std::string_view kernelClockSource);

namespace detail {
// Constant-initialised, so a reading in any static constructor sees either
// the choice or "undecided".
extern std::atomic<int> chosenCounter;
}  // namespace detail

inline long long readMonotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

#if defined(__x86_64__)
// rdtscp waits until every earlier instruction has executed and every
// earlier load is globally visible, so a reading taken after learning of
// another thread's reading (through any synchronisation) is never below it.
// A bare rdtsc may run ahead of the load that brought the news.
inline long long readTimeStampCounter() {
  unsigned lo, hi;
  asm volatile("rdtscp" : "=a"(lo), "=d"(hi) : : "rcx");
  return static_cast<long long>((static_cast<unsigned long long>(hi) << 32) | lo);
}
#endif

inline long long readCounter() {
#if defined(__x86_64__)
  int source = detail::chosenCounter.load(std::memory_order_relaxed);
  if (source == static_cast<int>(CounterSource::undecided)) {
    source = static_cast<int>(counterSource());
  }
  if (source == static_cast<int>(CounterSource::timeStampCounter)) return readTimeStampCounter();
#endif
  return readMonotonicNanoseconds();
}

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_POSIX_PRIMITIVES_CLOCK_INLINE_H
