// The high-resolution counter on POSIX: CLOCK_MONOTONIC in nanoseconds.
#ifndef QUENFOLD_PLATFORM_POSIX_CLOCK_INLINE_H
#define QUENFOLD_PLATFORM_POSIX_CLOCK_INLINE_H

#include <time.h>

namespace quenfold::platform {

constexpr long long kNanosecondsPerSecond = 1000000000LL;

inline long long readCounter() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_POSIX_CLOCK_INLINE_H
