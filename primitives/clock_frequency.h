// The high-resolution counter's ticks per second, shared by the clock's
// conversions. Internal, never exported.
#ifndef QUENFOLD_PRIMITIVES_CLOCK_FREQUENCY_H
#define QUENFOLD_PRIMITIVES_CLOCK_FREQUENCY_H

namespace quenfold {

// Ticks per second, asked of the platform once and cached. Throws
// std::runtime_error("High performance counter does not supported") where
// there is no high-resolution counter; that answer is not cached.
long long counterFrequency();

}  // namespace quenfold

#endif  // QUENFOLD_PRIMITIVES_CLOCK_FREQUENCY_H
