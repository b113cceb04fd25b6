// A small number of the calling thread's own, kept by the platform without
// allocating and without a lock, also on the thread's first use. The
// statistics counters keep their stripe choice in it.
//
// Both calls are inline, as a counter reads the number on every recording:
// each platform layer defines them in statistics_thread_number_inline.h,
// found on the include path of the platform being built.
#ifndef QUENFOLD_PLATFORM_THREAD_NUMBER_H
#define QUENFOLD_PLATFORM_THREAD_NUMBER_H

namespace quenfold::platform {

// The number the calling thread last stored, 0 before it stored any. May
// stay 0 while the library is being loaded.
inline unsigned threadNumber();

inline void setThreadNumber(unsigned number);

}  // namespace quenfold::platform

#include "statistics_thread_number_inline.h"

#endif  // QUENFOLD_PLATFORM_THREAD_NUMBER_H
