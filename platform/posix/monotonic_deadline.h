// Absolute CLOCK_MONOTONIC deadlines for timed waits on condition variables
// created with pthread_condattr_setclock(CLOCK_MONOTONIC), so that a change of
// the wall clock never shortens or stretches a timeout.
#ifndef QUENFOLD_PLATFORM_POSIX_MONOTONIC_DEADLINE_H
#define QUENFOLD_PLATFORM_POSIX_MONOTONIC_DEADLINE_H

#include <time.h>

namespace quenfold::platform {

// The monotonic time `milliseconds` (>= 0) from now.
inline timespec deadlineAfter(int milliseconds) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_POSIX_MONOTONIC_DEADLINE_H
