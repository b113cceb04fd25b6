// The high-resolution monotonic counter of the platform.
#ifndef QUENFOLD_PLATFORM_CLOCK_H
#define QUENFOLD_PLATFORM_CLOCK_H

namespace quenfold::platform {

// One reading of the counter, in ticks. Never fails visibly.
long long readCounter();

// The counter's ticks per second, or 0 where the platform has no
// high-resolution counter. Asked anew on every call.
long long counterFrequency();

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_CLOCK_H
