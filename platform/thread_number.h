// A small number of the calling thread's own, kept by the platform without
// allocating and without a lock, also on the thread's first use, and handed
// back when the thread ends. The statistics counters keep their stripe in
// it.
//
// threadNumber() is inline, as a counter reads the number on every
// recording: each platform layer defines it in
// statistics_thread_number_inline.h, found on the include path of the
// platform being built.
#ifndef QUENFOLD_PLATFORM_THREAD_NUMBER_H
#define QUENFOLD_PLATFORM_THREAD_NUMBER_H

namespace quenfold::platform {

// The number the calling thread last stored, 0 before it stored any and
// again once its end has been reported. May stay 0 while the library is
// being loaded.
inline unsigned threadNumber();

// Called on a thread that ends, with the number it held (never 0), after
// which its number reads 0. It must neither allocate nor wait for a lock:
// on Win32 it runs under the loader's lock.
using ThreadNumberEnded = void (*)(unsigned number);

// Stores the calling thread's number (0: none). When the thread ends
// holding a number other than 0, `ended` is called on it with that number,
// once. Returns false where the platform cannot report this thread's end
// (before the library is loaded, or without a slot to spare); its number
// is then never reported. A thread that stores a number again while it ends (from another
// thread-exit hook) is reported again where the platform still can, else
// its number is never reported; threads killed from outside, and the thread
// that ends the process, are not reported.
bool setThreadNumber(unsigned number, ThreadNumberEnded ended);

}  // namespace quenfold::platform

#if defined(_WIN32)
#include "platform/win32/statistics_thread_number_inline.h"
#else
#include "platform/posix/statistics_thread_number_inline.h"
#endif

#endif  // QUENFOLD_PLATFORM_THREAD_NUMBER_H
