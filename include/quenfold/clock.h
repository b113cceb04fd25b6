// High-resolution monotonic clock.
#ifndef QUENFOLD_CLOCK_H
#define QUENFOLD_CLOCK_H

#include <quenfold/export.h>

#include <chrono>
#include <cstdint>

// Reads the platform's high-resolution monotonic counter and converts tick
// counts to milliseconds and microseconds. Every member may be called from
// any thread at any time, also from static constructors and destructors.
//
// Readings never go back, also between threads: a reading taken after
// learning of another thread's reading is not below it. They do not follow
// changes of the system's time. The frequency (ticks per second) is fixed
// for the process. On POSIX the first conversion made within 20 ms of the
// library's loading may wait for the rest of those 20 ms; later ones never
// wait.
//
// POSIX: where the environment variable QUENFOLD_CLOCK is "monotonic" when
// the library loads, the counter is the system's monotonic clock in
// nanoseconds (a frequency of 1,000,000,000); any other non-empty value is
// reported in one line on standard error at load, and ignored.
//
// Intervals whose converted value lies outside the signed 32-bit range are
// saturated to INT32_MIN / INT32_MAX rather than wrapped.
class QUENFOLD_API HighPerfCounter {
 public:
  // The current counter reading in ticks. Never throws.
  static long long tick() noexcept;

  // ticks / frequency * 1000, truncated toward zero.
  // Throws std::runtime_error("High performance counter does not supported")
  // where the platform has no high-resolution counter.
  static int milliseconds(long long ticks);

  // ticks / frequency * 1000000, truncated toward zero. Throws as above.
  static int microseconds(long long ticks);

  // The tick value `ms` milliseconds after `ticks`: ticks + frequency * ms /
  // 1000, truncated toward zero. The product is exact at any frequency (also
  // the time-stamp counter's, where it passes 64 bits), and a result beyond
  // the largest tick value is that value (LLONG_MAX), never a wrapped one.
  // Throws as above.
  static long long addMilliseconds(long long ticks, std::uint32_t ms);

  // `ticks` as a std::chrono duration, truncated toward zero, saturated to
  // the range of std::chrono::nanoseconds (about 292 years either way), so
  // that HighPerfCounter::duration(HighPerfCounter::tick() - start) can be
  // compared with and converted to any other duration. Throws as above.
  static std::chrono::nanoseconds duration(long long ticks);
};

#endif  // QUENFOLD_CLOCK_H
