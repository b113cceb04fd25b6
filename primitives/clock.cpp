#include <quenfold/clock.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "platform/clock.h"
#include "primitives/clock_frequency.h"
#include "primitives/clock_testing.h"

namespace quenfold {
namespace {

// Both are constant-initialised, so they are ready before any static
// constructor of the library or of a program may convert ticks.
std::atomic<testing::FrequencySource> frequencySource{&platform::counterFrequency};
// 0 means "not yet known". Two threads filling it at once both store the
// same value, so relaxed ordering is enough.
std::atomic<long long> cachedFrequency{0};

int saturateToInt(double value) {
  // Truncation toward zero keeps every value in (INT_MIN - 1, INT_MAX + 1).
  constexpr double kAboveMax = 2147483648.0;
  constexpr double kBelowMin = -2147483649.0;
  if (value >= kAboveMax) return std::numeric_limits<int>::max();
  if (value <= kBelowMin) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

}  // namespace

namespace testing {

void setFrequencySource(FrequencySource source) {
  frequencySource.store(source != nullptr ? source : &platform::counterFrequency,
                        std::memory_order_relaxed);
}

void resetCachedFrequency() { cachedFrequency.store(0, std::memory_order_relaxed); }

}  // namespace testing
}  // namespace quenfold

long long HighPerfCounter::tick() noexcept { return quenfold::platform::readCounter(); }

long long quenfold::counterFrequency() {
  long long frequency = cachedFrequency.load(std::memory_order_relaxed);
  if (frequency != 0) return frequency;
  frequency = frequencySource.load(std::memory_order_relaxed)();
  // A missing counter is not remembered: the next conversion asks again.
  if (frequency <= 0) throw std::runtime_error("High performance counter does not supported");
  cachedFrequency.store(frequency, std::memory_order_relaxed);
  return frequency;
}

int HighPerfCounter::milliseconds(long long ticks) {
  // Dividing first keeps the intermediate small for long intervals.
  const double seconds =
      static_cast<double>(ticks) / static_cast<double>(quenfold::counterFrequency());
  return quenfold::saturateToInt(seconds * 1000.0);
}

int HighPerfCounter::microseconds(long long ticks) {
  const double seconds =
      static_cast<double>(ticks) / static_cast<double>(quenfold::counterFrequency());
  return quenfold::saturateToInt(seconds * 1000000.0);
}

long long HighPerfCounter::addMilliseconds(long long ticks, std::uint32_t ms) {
  constexpr long long kMax = std::numeric_limits<long long>::max();
  const long long frequency = quenfold::counterFrequency();
  long long offset = 0;
  if (ms == 0 || frequency <= kMax / ms) {
    // The product fits: the conversion through double, truncated, as it
    // always was, so every such call keeps its value.
    offset = static_cast<long long>(static_cast<double>(frequency * ms) / 1000.0);
  } else {
    // frequency * ms / 1000, exact and without a 128-bit type (the 32-bit
    // MinGW target has none): with frequency = 1000 q + r the quotient is
    // q * ms + (r * ms) / 1000, and r * ms < 1000 * 2^32 fits.
    const long long q = frequency / 1000;
    const long long r = frequency % 1000;
    const long long rest = r * static_cast<long long>(ms) / 1000;
    offset = q > (kMax - rest) / ms ? kMax : q * ms + rest;
  }
  // The offset is never negative, so only the top of the range can be
  // passed: the result stops there instead of wrapping.
  return ticks > kMax - offset ? kMax : ticks + offset;
}
