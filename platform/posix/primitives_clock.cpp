#include "platform/clock.h"

namespace quenfold::platform {

// Readings are in nanoseconds whatever the clock's resolution; the clock
// exists where its resolution can be queried.
long long counterFrequency() {
  timespec resolution;
  return clock_getres(CLOCK_MONOTONIC, &resolution) == 0 ? kNanosecondsPerSecond : 0;
}

}  // namespace quenfold::platform
