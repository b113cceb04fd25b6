// The high-resolution counter on POSIX. On x86-64 it is the processor's
// time-stamp counter at its own rate, where that counter is invariant and
// the kernel uses it as its clock source (its rate measured once against
// the kernel's clock, to about one part per million); elsewhere, and where
// QUENFOLD_CLOCK is "monotonic", it is CLOCK_MONOTONIC in nanoseconds.
#include "platform/clock.h"
#include "platform/fatal_error.h"
#include "platform/posix/unix_specific.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace quenfold::platform {
namespace detail {

std::atomic<int> chosenCounter{static_cast<int>(CounterSource::undecided)};

}  // namespace detail

namespace {

// The frequency comes from comparing the counter with the raw monotonic
// clock, the kernel's own conversion of the same counter without the
// adjustments of time synchronisation, over at least this long. Each end of the
// interval is known to within a few tens of nanoseconds, so the frequency
// is good to about one part per million: a one-second interval converts to
// within a microsecond of the kernel's clock. The interval starts when the
// counter is chosen, so a program whose first conversion comes later than
// this after loading does not wait at all.
constexpr long long kCalibrationNanoseconds = 20000000;

struct Reading {
  long long ticks;
  long long nanoseconds;  // rawMonotonicNanoseconds
};

#if defined(__x86_64__)
// The kernel's clock read between two counter readings, the counter taken
// at the middle; of a few tries, the one with the narrowest bracket (an
// interrupt in between widens it).
Reading readBoth() {
  Reading best{0, 0};
  long long bestWidth = -1;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const long long before = readTimeStampCounter();
    const long long nanoseconds = rawMonotonicNanoseconds();
    const long long after = readTimeStampCounter();
    if (bestWidth < 0 || after - before < bestWidth) {
      bestWidth = after - before;
      best = {before + (after - before) / 2, nanoseconds};
    }
  }
  return best;
}

Reading anchor{0, 0};  // written once, before the choice is published

bool processorCounterUsable() {
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid(0x80000000, &eax, &ebx, &ecx, &edx) == 0 || eax < 0x80000007) return false;
  __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx);
  const bool rdtscp = (edx >> 27) & 1;
  __get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx);
  const bool invariant = (edx >> 8) & 1;
  return rdtscp && invariant;
}

CounterSource decide() {
  const char* variable = std::getenv("QUENFOLD_CLOCK");
  // The processor is asked first: reading the kernel's choice costs a file.
  const bool usable = processorCounterUsable();
  char buffer[64];
  if (!useTimeStampCounter(variable, usable, usable ? kernelClockSource(buffer) : "")) {
    return CounterSource::monotonic;
  }
  anchor = readBoth();
  return CounterSource::timeStampCounter;
}

long long timeStampCounterFrequency() {
  static const long long frequency = [] {
    const long long elapsed = rawMonotonicNanoseconds() - anchor.nanoseconds;
    if (elapsed < kCalibrationNanoseconds) {
      const long long rest = kCalibrationNanoseconds - elapsed;
      timespec pause{static_cast<time_t>(rest / kNanosecondsPerSecond),
                     static_cast<long>(rest % kNanosecondsPerSecond)};
      while (nanosleep(&pause, &pause) != 0) {
      }
    }
    const Reading end = readBoth();
    return std::llround(static_cast<double>(end.ticks - anchor.ticks) * 1e9 /
                        static_cast<double>(end.nanoseconds - anchor.nanoseconds));
  }();
  return frequency;
}
#endif

// QUENFOLD_CLOCK knows one value; any other (a misspelling, another case,
// a trailing blank) would otherwise be ignored without a word. Empty counts
// as unset, as for the code page variables.
bool reportUnknownClockVariable() {
  const char* value = std::getenv("QUENFOLD_CLOCK");
  if (value == nullptr || *value == '\0' || std::strcmp(value, "monotonic") == 0) return false;
  std::string line = "QUENFOLD_CLOCK=\"";
  for (const char* c = value; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte < 0x20 || byte == 0x7f || byte == '"' || byte == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      line += escaped;
    } else {
      line += *c;
    }
  }
  line += "\" is not \"monotonic\"; the clock is chosen as if it were unset";
  reportNotice(line);
  return true;
}

[[maybe_unused]] const bool clockVariableReported = reportUnknownClockVariable();

// Chosen while the library loads, so that the calibration interval has
// usually passed by the first conversion.
[[maybe_unused]] const CounterSource chosenAtLoad = counterSource();

}  // namespace

bool useTimeStampCounter(const char* clockVariable, bool counterUsable,
                         std::string_view kernelClockSource) {
  if (clockVariable != nullptr && std::strcmp(clockVariable, "monotonic") == 0) return false;
  while (!kernelClockSource.empty() &&
         (kernelClockSource.back() == '\n' || kernelClockSource.back() == ' ')) {
    kernelClockSource.remove_suffix(1);
  }
  return counterUsable && kernelClockSource == "tsc";
}

CounterSource counterSource() {
#if defined(__x86_64__)
  // A magic static: racing first readers wait for one decision.
  static const CounterSource chosen = [] {
    const CounterSource source = decide();
    detail::chosenCounter.store(static_cast<int>(source), std::memory_order_release);
    return source;
  }();
  return chosen;
#else
  return CounterSource::monotonic;
#endif
}

long long counterFrequency() {
#if defined(__x86_64__)
  if (counterSource() == CounterSource::timeStampCounter) return timeStampCounterFrequency();
#endif
  // Readings are in nanoseconds whatever the clock's resolution; the clock
  // exists where its resolution can be queried.
  timespec resolution;
  return clock_getres(CLOCK_MONOTONIC, &resolution) == 0 ? kNanosecondsPerSecond : 0;
}

}  // namespace quenfold::platform
