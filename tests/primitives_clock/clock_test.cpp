#include <quenfold/clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "primitives/clock_testing.h"

namespace {

std::atomic<int> queries{0};
std::atomic<long long> fakeFrequency{2000};

long long fakeSource() {
  queries.fetch_add(1);
  return fakeFrequency.load();
}

// Puts a counter of a chosen frequency (0: none) behind the clock.
class FakeFrequency : public ::testing::Test {
 protected:
  void SetUp() override {
    queries = 0;
    fakeFrequency = 2000;
    quenfold::testing::setFrequencySource(&fakeSource);
    quenfold::testing::resetCachedFrequency();
  }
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
  const Conversion cases[] = {
      {0, 0, 0},           {1, 0, 500},        {3, 1, 1500},         {-1, 0, -500},
      {-3, -1, -1500},     {2000, 1000, 1000000}, {-2000, -1000, -1000000},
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
  EXPECT_EQ(HighPerfCounter::addMilliseconds(t, UINT32_MAX), t + 2LL * UINT32_MAX);
  fakeFrequency = 3;  // 1 ms is 0.003 ticks
  quenfold::testing::resetCachedFrequency();
  EXPECT_EQ(HighPerfCounter::addMilliseconds(t, 333), t);
  EXPECT_EQ(HighPerfCounter::addMilliseconds(t, 334), t + 1);
}

TEST_F(FakeFrequency, QueriesOnceAndCaches) {
  EXPECT_EQ(queries, 0);  // reading ticks needs no frequency
  HighPerfCounter::tick();
  EXPECT_EQ(queries, 0);
  HighPerfCounter::milliseconds(1);
  HighPerfCounter::microseconds(1);
  HighPerfCounter::addMilliseconds(1, 1);
  EXPECT_EQ(queries, 1);
}

TEST_F(FakeFrequency, MissingCounterThrowsEveryTimeAndIsRetried) {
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
    quenfold::testing::resetCachedFrequency();
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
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
#ifdef _WIN32
  EXPECT_GT(f, 0);  // QueryPerformanceFrequency's rate
#else
  EXPECT_EQ(f, 1000000000LL);  // CLOCK_MONOTONIC in nanoseconds
#endif
  EXPECT_EQ(HighPerfCounter::milliseconds(f), 1000);
  EXPECT_EQ(HighPerfCounter::microseconds(f), 1000000);
  EXPECT_EQ(HighPerfCounter::addMilliseconds(0, 1000), f);
}

TEST(PlatformClock, TicksFollowRealTime) {
  const long long first = HighPerfCounter::tick();
  const auto wallStart = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const long long second = HighPerfCounter::tick();
  const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - wallStart);
  EXPECT_GE(second, first);
  const int elapsed = HighPerfCounter::milliseconds(second - first);
  EXPECT_GE(elapsed, 29);
  EXPECT_LE(elapsed, wall.count() + 2);
}

}  // namespace
