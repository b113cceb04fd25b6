#include "platform/clock.h"

#include <windows.h>

namespace quenfold::platform {

long long readCounter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

long long counterFrequency() {
  LARGE_INTEGER frequency;
  if (!QueryPerformanceFrequency(&frequency)) return 0;
  return frequency.QuadPart;
}

}  // namespace quenfold::platform
