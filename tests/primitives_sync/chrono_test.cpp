// Timeouts as std::chrono durations for Event::wait, Thread::join and
// Thread::sleep.
#include <quenfold/sync.h>
#include <quenfold/thread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <limits>

namespace {

using namespace std::chrono_literals;

// The result is a count of milliseconds in an int, with 0 for a mere test and -1 for no limit, so
// no finite timeout may come out as -1 and no positive one as 0.
TEST(ChronoTimeout, RoundsUpToWholeMillisecondsAndSaturatesToNoLimit) {
  using quenfold::timeoutMilliseconds;
  EXPECT_EQ(timeoutMilliseconds(0ms), 0);
  EXPECT_EQ(timeoutMilliseconds(-5ms), 0);  // already expired: a test
  EXPECT_EQ(timeoutMilliseconds(std::chrono::nanoseconds::min()), 0);
  // Rounding down would turn this short wait into a test that does not wait at all.
  EXPECT_EQ(timeoutMilliseconds(1ns), 1);
  EXPECT_EQ(timeoutMilliseconds(1500us), 2);
  EXPECT_EQ(timeoutMilliseconds(2s), 2000);
  EXPECT_EQ(timeoutMilliseconds(std::chrono::duration<double>(0.0001)), 1);
  // The largest finite result; one millisecond more already counts as no limit.
  EXPECT_EQ(timeoutMilliseconds(std::chrono::milliseconds(INT_MAX - 1)), INT_MAX - 1);
  EXPECT_EQ(timeoutMilliseconds(std::chrono::milliseconds(INT_MAX)), -1);
  // 1000 hours are 3,600,000,000 ms, more than INT_MAX (2,147,483,647).
  EXPECT_EQ(timeoutMilliseconds(std::chrono::hours(1000)), -1);
  EXPECT_EQ(timeoutMilliseconds(std::chrono::milliseconds::max()), -1);
  EXPECT_EQ(timeoutMilliseconds(std::chrono::duration<double>::max()), -1);
  // NaN is no positive duration, whatever its sign; infinity is no limit.
  using Seconds = std::chrono::duration<double>;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(timeoutMilliseconds(Seconds(nan)), 0);
  EXPECT_EQ(timeoutMilliseconds(Seconds(-nan)), 0);
  EXPECT_EQ(timeoutMilliseconds(std::chrono::duration<float, std::milli>(std::nanf(""))), 0);
  EXPECT_EQ(timeoutMilliseconds(Seconds(std::numeric_limits<double>::infinity())), -1);
  EXPECT_EQ(timeoutMilliseconds(Seconds(-std::numeric_limits<double>::infinity())), 0);
}

TEST(ChronoTimeout, EventWaitsAndTimesOut) {
  AutoResetEvent event;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.wait(30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  event.set();
  EXPECT_TRUE(event.wait(std::chrono::seconds(5)));
  EXPECT_FALSE(event.wait(0s));  // the true result consumed the signal
  // Must precede the unlimited wait below, which would otherwise never return.
  event.set();
  EXPECT_TRUE(event.wait(std::chrono::milliseconds::max()));  // no limit
  const auto nanStart = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.wait(std::chrono::duration<double>(std::nan(""))));  // a test, at once
  // The bound is loose so that a slow machine passes, yet a long wait in place of a test is
  // noticed.
  EXPECT_LT(std::chrono::steady_clock::now() - nanStart, std::chrono::seconds(5));
}

class Sleeper : public Thread {
 public:
  Sleeper() : Thread("sleeper") {}

 protected:
  int run() override {
    // Keeps the thread running well past the 1 ms of the first join.
    Thread::sleep(50ms);
    return 0;
  }
};

TEST(ChronoTimeout, ThreadJoinAndSleep) {
  // Taken before the thread starts, so that the time measured at the end covers its whole sleep.
  const auto start = std::chrono::steady_clock::now();
  Sleeper sleeper;
  sleeper.start();
  EXPECT_FALSE(sleeper.join(1ms));
  // A join that timed out leaves the thread joinable, so a second one can still see it end.
  EXPECT_TRUE(sleeper.join(std::chrono::seconds(30)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

}  // namespace
