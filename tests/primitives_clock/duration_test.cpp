// Clock ticks as std::chrono durations, with a counter of a chosen
// frequency behind the clock.
#include <quenfold/clock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <stdexcept>

#include "primitives/clock_testing.h"

namespace {

long long frequency = 0;
long long source() { return frequency; }

class Duration : public ::testing::Test {
 protected:
  void TearDown() override {
    quenfold::testing::setFrequencySource(nullptr);
    quenfold::testing::resetCachedFrequency();
  }
  void use(long long ticksPerSecond) {
    frequency = ticksPerSecond;
    quenfold::testing::setFrequencySource(&source);
    quenfold::testing::resetCachedFrequency();
  }
};

TEST_F(Duration, TruncatesTowardZeroAndSaturates) {
  using std::chrono::nanoseconds;
  struct Case {
    long long frequency, ticks, nanoseconds;
  };
  const Case cases[] = {
      {2000, 0, 0},
      {2000, 1, 500000},
      {2000, -3, -1500000},
      {3, 1, 333333333},  // truncated, not rounded
      {3, -1, -333333333},
      {3'000'000'000, 3'000'000'001, 1'000'000'000},
      {1'000'000'000, LLONG_MAX, LLONG_MAX},
      {1, LLONG_MAX, nanoseconds::max().count()},  // saturated
      {1, LLONG_MIN, nanoseconds::min().count()},
      {1, 9'223'372'036, 9'223'372'036'000'000'000},    // the last whole second that fits
      {20'000'000'000, 30'000'000'001, 1'500'000'000},  // a counter beyond 9.2 GHz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frequency << " Hz, " << c.ticks << " ticks");
    use(c.frequency);
    EXPECT_EQ(HighPerfCounter::duration(c.ticks).count(), c.nanoseconds);
  }
}

TEST_F(Duration, NoCounterThrowsAsTheOtherConversions) {
  use(0);
  EXPECT_THROW(HighPerfCounter::duration(1), std::runtime_error);
}

TEST(DurationOfTheRealClock, MeasuresWhatSteadyClockMeasures) {
  const auto steadyStart = std::chrono::steady_clock::now();
  const long long start = HighPerfCounter::tick();
  while (std::chrono::steady_clock::now() - steadyStart < std::chrono::milliseconds(20)) {
  }
  const auto ours = HighPerfCounter::duration(HighPerfCounter::tick() - start);
  const auto theirs = std::chrono::steady_clock::now() - steadyStart;
  // The two clocks may differ in their source (Win32: steady_clock need not
  // be QueryPerformanceCounter), so only to within a millisecond.
  EXPECT_GE(ours, std::chrono::milliseconds(19));
  EXPECT_LE(ours, theirs + std::chrono::milliseconds(1));
}

}  // namespace
