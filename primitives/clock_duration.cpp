// Clock ticks as std::chrono durations.
#include <quenfold/clock.h>

#include <cstdint>
#include <limits>

#include "primitives/clock_frequency.h"

std::chrono::nanoseconds HighPerfCounter::duration(long long ticks) {
  using Limits = std::numeric_limits<std::int64_t>;
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  const long long frequency = quenfold::counterFrequency();
  // Whole seconds and the rest apart, so that neither product overflows for
  // any frequency up to 9.2 GHz; beyond that the rest goes through long
  // double.
  const long long seconds = ticks / frequency;
  const long long rest = ticks % frequency;
  if (seconds > Limits::max() / kPerSecond) return std::chrono::nanoseconds::max();
  if (seconds < Limits::min() / kPerSecond) return std::chrono::nanoseconds::min();
  const long long part =
      frequency <= Limits::max() / kPerSecond
          ? rest * kPerSecond / frequency
          : static_cast<long long>(static_cast<long double>(rest) * kPerSecond / frequency);
  const long long whole = seconds * kPerSecond;
  if (part > 0 && whole > Limits::max() - part) return std::chrono::nanoseconds::max();
  if (part < 0 && whole < Limits::min() - part) return std::chrono::nanoseconds::min();
  return std::chrono::nanoseconds(whole + part);
}
