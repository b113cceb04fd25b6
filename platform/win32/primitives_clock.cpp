/*
 * Gives the performance counter's ticks per second, or 0 if the query fails.
 */
#include "platform/clock.h"

namespace quenfold::platform {

long long counterFrequency() {
  LARGE_INTEGER frequency;
  if (!QueryPerformanceFrequency(&frequency)) return 0;
  return frequency.QuadPart;
}

}  // namespace quenfold::platform
