// The high-resolution counter on Win32: QueryPerformanceCounter.
#ifndef QUENFOLD_PLATFORM_WIN32_PRIMITIVES_CLOCK_INLINE_H
#define QUENFOLD_PLATFORM_WIN32_PRIMITIVES_CLOCK_INLINE_H

#include <windows.h>

namespace quenfold::platform {

inline long long readCounter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_WIN32_PRIMITIVES_CLOCK_INLINE_H
