/*
 * Checks the conversions between counter ticks and time, first against a fake counter frequency
 * and then against the real platform clock. The clock keeps the first usable frequency it gets, so
 * the fixture swaps the source and clears that cache around each test, and a test that changes the
 * frequency after a successful conversion must clear it again. The real clock is compared with
 * steady_clock and read by threads that take turns. The last test starts this same program again
 * with other values of QUENFOLD_CLOCK, because the variable is reported at load.
 */
#include <quenfold/clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "primitives/clock_testing.h"
#include "tests/support/test_support.h"

namespace {

// Both are atomic because several threads may call fakeSource at once while the cache is empty, as
// in FirstFillFromManyThreadsAgrees.
std::atomic<int> queries{0};
std::atomic<long long> fakeFrequency{2000};

long long fakeSource() {
  queries.fetch_add(1);
  return fakeFrequency.load();
}

// Puts a counter of a chosen frequency (0: none) behind the clock.
class FakeFrequency : public ::testing::Test {
 protected:
  // At 2000 ticks per second one tick is 500 microseconds, which gives the conversions halves of a
  // millisecond to truncate.
  void SetUp() override {
    queries = 0;
    fakeFrequency = 2000;
    quenfold::testing::setFrequencySource(&fakeSource);
    quenfold::testing::resetCachedFrequency();
  }
  // Without this the cached 2000 would outlive the fixture and spoil the PlatformClock tests,
  // which convert real ticks in the same process.
  void TearDown() override {
    quenfold::testing::setFrequencySource(nullptr);
    quenfold::testing::resetCachedFrequency();
  }
};

struct Conversion {
  long long ticks;
  int milliseconds;
  int microseconds;
};

TEST_F(FakeFrequency, ConvertsWithTruncationTowardZero) {
  // 3 ticks are 1.5 ms and give 1, and -3 ticks give -1, where rounding down would give -2. 1999
  // ticks are 999.5 ms and give 999.
  const Conversion cases[] = {
      {0, 0, 0},
      {1, 0, 500},
      {3, 1, 1500},
      {-1, 0, -500},
      {-3, -1, -1500},
      {2000, 1000, 1000000},
      {-2000, -1000, -1000000},
      {1999, 999, 999500},
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(HighPerfCounter::milliseconds(c.ticks), c.milliseconds);
    EXPECT_EQ(HighPerfCounter::microseconds(c.ticks), c.microseconds);
  }
}

TEST_F(FakeFrequency, SaturatesBeyondTheIntRange) {
  EXPECT_EQ(HighPerfCounter::milliseconds(LLONG_MAX), INT_MAX);
  EXPECT_EQ(HighPerfCounter::milliseconds(LLONG_MIN), INT_MIN);
  // One hour is 3.6e9 microseconds.
  EXPECT_EQ(HighPerfCounter::microseconds(2000LL * 3600), INT_MAX);
  EXPECT_EQ(HighPerfCounter::microseconds(-2000LL * 3600), INT_MIN);
  // Large values that still fit are not touched.
  EXPECT_EQ(HighPerfCounter::milliseconds(4000000000LL), 2000000000);
  EXPECT_EQ(HighPerfCounter::milliseconds(-4000000000LL), -2000000000);
}

TEST_F(FakeFrequency, AddsMilliseconds) {
  const long long t = 123456789;
  EXPECT_EQ(HighPerfCounter::addMilliseconds(t, 0), t);
  EXPECT_EQ(HighPerfCounter::addMilliseconds(t, 1), t + 2);
  EXPECT_EQ(HighPerfCounter::addMilliseconds(-t, 1500), -t + 3000);
  // The milliseconds are unsigned 32-bit here, so the largest value is a real span of about 49.7
  // days and not a code for "no limit".
  EXPECT_EQ(HighPerfCounter::addMilliseconds(t, UINT32_MAX), t + 2LL * UINT32_MAX);
  fakeFrequency = 3;  // 1 ms is 0.003 ticks
  quenfold::testing::resetCachedFrequency();
  // 333 ms are 0.999 ticks and add nothing; 334 ms are 1.002 ticks and add one.
  EXPECT_EQ(HighPerfCounter::addMilliseconds(t, 333), t);
  EXPECT_EQ(HighPerfCounter::addMilliseconds(t, 334), t + 1);
}

TEST_F(FakeFrequency, AddsMillisecondsExactlyOnFastCountersAndStopsAtTheTop) {
  // Above 2^63 / 2^32 ticks per second (about 2.15 GHz, a time-stamp
  // counter) frequency * ms leaves 64 bits.
  struct Case {
    long long frequency;
    long long ticks;
    std::uint32_t ms;
    long long expected;
  };
  // In the second row the exact quotient is 12884901880705032.705, cut to a whole tick. 2^31 *
  // (2^32 - 1) is 2^63 - 2^31, which just fits. Sums past LLONG_MAX stop there, while a start at
  // LLONG_MIN leaves room for the whole addition.
  const Case cases[] = {
      {3000000000LL, 0, UINT32_MAX, 12884901885000000LL},
      {2999999999LL, 0, UINT32_MAX, 12884901880705032LL},
      {3000000000LL, -5, 1000, 3000000000LL - 5},
      // The largest product that fits keeps the conversion through double.
      {1LL << 31, 0, UINT32_MAX,
       static_cast<long long>(static_cast<double>((1LL << 31) * UINT32_MAX) / 1000.0)},
      {3000000000LL, LLONG_MAX - 10, 1, LLONG_MAX},
      {2000, LLONG_MAX - 1, 1, LLONG_MAX},
      {LLONG_MAX, 0, UINT32_MAX, LLONG_MAX},
      {LLONG_MAX, LLONG_MIN, 1,
       LLONG_MIN + static_cast<long long>(static_cast<double>(LLONG_MAX) / 1000.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frequency) + " " + std::to_string(c.ticks) + " " +
                 std::to_string(c.ms));
    fakeFrequency = c.frequency;
    // Needed for each row, or the first row's frequency would stay cached for the rest.
    quenfold::testing::resetCachedFrequency();
    EXPECT_EQ(HighPerfCounter::addMilliseconds(c.ticks, c.ms), c.expected);
  }
}

TEST_F(FakeFrequency, QueriesOnceAndCaches) {
  EXPECT_EQ(queries, 0);  // reading ticks needs no frequency
  HighPerfCounter::tick();
  EXPECT_EQ(queries, 0);
  // Three different conversions share one cached frequency, so the source is asked once in total.
  HighPerfCounter::milliseconds(1);
  HighPerfCounter::microseconds(1);
  HighPerfCounter::addMilliseconds(1, 1);
  EXPECT_EQ(queries, 1);
}

TEST_F(FakeFrequency, MissingCounterThrowsEveryTimeAndIsRetried) {
  // No cache reset is needed in this test: SetUp left the cache empty and a zero is not kept. The
  // four failing conversions therefore ask four times, the first good one makes it five, and the
  // last uses the cache.
  fakeFrequency = 0;
  auto expectMissing = [](auto&& convert) {
    try {
      convert();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "High performance counter does not supported");
    }
  };
  expectMissing([] { HighPerfCounter::milliseconds(5); });
  expectMissing([] { HighPerfCounter::microseconds(5); });
  expectMissing([] { HighPerfCounter::addMilliseconds(5, 1); });
  expectMissing([] { HighPerfCounter::milliseconds(5); });
  EXPECT_EQ(queries, 4);
  EXPECT_NO_THROW(HighPerfCounter::tick());

  // Once the counter answers, the value is used and kept.
  fakeFrequency = 2000;
  EXPECT_EQ(HighPerfCounter::milliseconds(3), 1);
  EXPECT_EQ(HighPerfCounter::milliseconds(3), 1);
  EXPECT_EQ(queries, 5);
}

TEST_F(FakeFrequency, FirstFillFromManyThreadsAgrees) {
  for (int round = 0; round < 20; ++round) {
    // The threads of the previous round are joined by now, so nobody converts while the cache is
    // cleared.
    quenfold::testing::resetCachedFrequency();
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        // Holding the threads here until all four exist lets them meet the empty cache at nearly
        // the same time.
        while (!go) {
        }
        if (HighPerfCounter::milliseconds(2000) != 1000) ++wrong;
        if (HighPerfCounter::addMilliseconds(0, 1) != 2) ++wrong;
      });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
  }
}

TEST(PlatformClock, FrequencyAndConversions) {
  const long long f = quenfold::platform::counterFrequency();
  EXPECT_GT(f, 0);
#ifndef _WIN32
  if (quenfold::platform::counterSource() == quenfold::platform::CounterSource::monotonic) {
    EXPECT_EQ(f, 1000000000LL);  // CLOCK_MONOTONIC in nanoseconds
  }
#endif
  EXPECT_EQ(f, quenfold::platform::counterFrequency());  // determined once
  // The frequency is the number of ticks in one second, so these three results hold whatever
  // counter the machine has.
  EXPECT_EQ(HighPerfCounter::milliseconds(f), 1000);
  EXPECT_EQ(HighPerfCounter::microseconds(f), 1000000);
  EXPECT_EQ(HighPerfCounter::addMilliseconds(0, 1000), f);
}

// Only differences of these values mean anything. Each reading is truncated to a microsecond, so a
// difference can be off by almost one.
long long steadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The system's monotonic clock (CLOCK_MONOTONIC, QueryPerformanceCounter) is
// read on both sides of each tick, so the interval between two ticks lies
// between the inner and the outer interval of the clock; the frequency's
// error may add a few microseconds over the longest sleep.
TEST(PlatformClock, IntervalsAgreeWithTheMonotonicClock) {
  for (int sleepMs : {1, 20, 120}) {
    SCOPED_TRACE(sleepMs);
    const long long before0 = steadyMicroseconds();
    const long long t0 = HighPerfCounter::tick();
    const long long after0 = steadyMicroseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    const long long before1 = steadyMicroseconds();
    const long long t1 = HighPerfCounter::tick();
    const long long after1 = steadyMicroseconds();
    // The inner interval starts after the first tick and ends before the second; the outer one
    // encloses both ticks.
    const long long inner = before1 - after0, outer = after1 - before0;
    constexpr long long kSlackUs = 3;
    const int us = HighPerfCounter::microseconds(t1 - t0);
    EXPECT_GE(us, inner - kSlackUs);
    EXPECT_LE(us, outer + kSlackUs);
    const int ms = HighPerfCounter::milliseconds(t1 - t0);
    EXPECT_GE(ms, (inner - kSlackUs) / 1000);
    EXPECT_LE(ms, (outer + kSlackUs) / 1000);
    // The whole sleep lies between the two ticks, and sleep_for blocks for at least the time
    // asked.
    EXPECT_GE(ms, sleepMs);
  }
}

// Threads pass a token round a ring; each reads the clock on receiving it
// and again just before passing it on. No reading may lie below the one
// its sender took before sending, whichever cores the threads run on.
TEST(PlatformClock, TicksOfThreadsHandingATokenInterleaveInOrder) {
  constexpr int kThreads = 3;
  constexpr int kPasses = 30000;
  std::atomic<int> token{0};
  // Holds a reading taken before any thread starts, so that pass 0 has something to compare with.
  std::atomic<long long> sentAt{HighPerfCounter::tick()};
  std::atomic<int> backwards{0};
  std::vector<std::thread> ring;
  for (int me = 0; me < kThreads; ++me) {
    ring.emplace_back([&, me] {
      // Thread 1 takes passes 1, 4, 7 and so on; together the three threads cover 0 to 29999 once
      // each.
      for (int pass = me; pass < kPasses; pass += kThreads) {
        while (token.load(std::memory_order_acquire) != pass) std::this_thread::yield();
        const long long received = HighPerfCounter::tick();
        // Relaxed order is enough, because the acquire load that saw this pass also makes the
        // sender's earlier store to sentAt visible.
        if (received < sentAt.load(std::memory_order_relaxed)) ++backwards;
        const long long sending = HighPerfCounter::tick();
        if (sending < received) ++backwards;
        sentAt.store(sending, std::memory_order_relaxed);
        // Must follow the store to sentAt: the release publishes it, and the next thread may run
        // at once.
        token.store(pass + 1, std::memory_order_release);
      }
    });
  }
  for (std::thread& t : ring) t.join();
  EXPECT_EQ(backwards, 0);
}

#ifndef _WIN32
TEST(PlatformClock, TimeStampCounterOnlyWhereTheKernelTrustsItAndNotTurnedOff) {
  using quenfold::platform::useTimeStampCounter;
  struct Case {
    const char* variable;
    bool usable;
    const char* kernel;
    bool expected;
  };
  // True needs all three: a variable other than "monotonic", a usable counter and the kernel's
  // name "tsc", with or without the newline. An unknown value such as "auto" counts as unset.
  const Case cases[] = {
      {nullptr, true, "tsc\n", true},        {"", true, "tsc", true},
      {"auto", true, "tsc\n", true},         {"monotonic", true, "tsc\n", false},
      {nullptr, false, "tsc\n", false},      {nullptr, true, "hpet\n", false},
      {nullptr, true, "kvm-clock\n", false}, {nullptr, true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable ? c.variable : "(unset)") + " " + c.kernel);
    EXPECT_EQ(useTimeStampCounter(c.variable, c.usable, c.kernel), c.expected);
  }
}

// Run once more with QUENFOLD_CLOCK=monotonic by the test list: then the
// counter is CLOCK_MONOTONIC itself.
TEST(PlatformClock, TheVariableKeepsTheMonotonicClock) {
  const char* variable = std::getenv("QUENFOLD_CLOCK");
  if (variable == nullptr || std::string(variable) != "monotonic") {
    GTEST_SKIP() << "run with QUENFOLD_CLOCK=monotonic";
  }
  EXPECT_EQ(quenfold::platform::counterSource(), quenfold::platform::CounterSource::monotonic);
  EXPECT_EQ(quenfold::platform::counterFrequency(), 1000000000LL);
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long nanoseconds = now.tv_sec * 1000000000LL + now.tv_nsec;
  // Read after clock_gettime from the same clock in the same unit, so it cannot be smaller; the
  // 100 ms above allow for a pause between the two readings.
  const long long tick = HighPerfCounter::tick();
  EXPECT_GE(tick, nanoseconds);
  EXPECT_LT(tick - nanoseconds, 100000000LL);
}
#endif

#ifndef _WIN32
TEST(PlatformClock, AnyVariableButMonotonicIsReportedOnceAtLoad) {
  struct Case {
    const char* value;  // null: unset
    bool reported;
  };
  const Case cases[] = {
      {nullptr, false},    {"", false},     {"monotonic", false},
      {"MONOTONIC", true}, {"bogus", true}, {"monotonic ", true},
  };
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : std::string("\"") + c.value + "\"");
    quenfold_test::ProgramOptions options;
    options.limit = std::chrono::seconds(60);
    options.inChild = [&c] {
      if (c.value == nullptr) {
        // Unset explicitly, since this process may itself have been started with the variable set.
        unsetenv("QUENFOLD_CLOCK");
      } else {
        setenv("QUENFOLD_CLOCK", c.value, 1);
      }
    };
    // The filter picks a test that brings its own frequency, and keeps the child from running this
    // test and starting children in turn.
    const quenfold_test::ProgramRun run =
        quenfold_test::runProgram({self, "--gtest_filter=FakeFrequency.AddsMilliseconds"}, options);
    EXPECT_EQ(run.status, 0) << run.out;
    if (c.reported) {
      // The whole error output is compared, so a second report would fail as well.
      EXPECT_EQ(run.err, std::string("Quenfold: QUENFOLD_CLOCK=\"") + c.value +
                             "\" is not \"monotonic\"; the clock is chosen as if it were unset\n");
    } else {
      EXPECT_EQ(run.err, "");
    }
  }
}
#endif

}  // namespace
