#include "platform/clock.h"

#include <time.h>

namespace quenfold::platform {

namespace {
constexpr long long kNanosecondsPerSecond = 1000000000LL;
}

long long readCounter() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

// Readings are in nanoseconds whatever the clock's resolution; the clock
// exists where its resolution can be queried.
long long counterFrequency() {
  timespec resolution;
  return clock_getres(CLOCK_MONOTONIC, &resolution) == 0 ? kNanosecondsPerSecond : 0;
}

}  // namespace quenfold::platform
