// The high-resolution monotonic counter of the platform.
//
// A reading brackets short pieces of work, so readCounter is inline: each
// platform layer defines it in primitives_clock_inline.h, found on the
// include path of the platform being built.
#ifndef QUENFOLD_PLATFORM_CLOCK_H
#define QUENFOLD_PLATFORM_CLOCK_H

namespace quenfold::platform {

// One reading of the counter, in ticks. Never fails visibly.
inline long long readCounter();

// The counter's ticks per second, or 0 where the platform has no
// high-resolution counter. Asked anew on every call.
long long counterFrequency();

}  // namespace quenfold::platform

#if defined(_WIN32)
#include "platform/win32/primitives_clock_inline.h"
#else
#include "platform/posix/primitives_clock_inline.h"
#endif

#endif  // QUENFOLD_PLATFORM_CLOCK_H
