// The stripes that recording threads take and give back: threads that start,
// record and end in waves each get a stripe of their own while at most
// kCounterStripes run at once, every recorded value is reported exactly
// once while reports run beside them, and a thread that ends frees its
// stripe for the next.
#include <quenfold/statistics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../statistics_service/capture_reporter.h"
#include "statistics/stripe_table.h"

namespace {

using quenfold::kCounterStripes;

std::vector<int> holdersOfEachStripe() {
  std::vector<int> holders;
  for (int i = 0; i < kCounterStripes; ++i) holders.push_back(quenfold::stripeHolders(i));
  return holders;
}

int heldStripes() {
  const std::vector<int> holders = holdersOfEachStripe();
  int held = 0;
  for (int h : holders) held += h;
  return held;
}

// The first number after the name and `skip` more separators of a line.
long long field(const std::string& line, char separator, int skip) {
  std::size_t at = line.find(separator);
  for (int i = 0; i < skip; ++i) at = line.find(separator, at + 1);
  std::istringstream in(line.substr(at + 1));
  long long value = 0;
  in >> value;
  return value;
}

// Records kRounds values into each counter, adding what it gave the call
// counter to `calls`.
void recordRounds(IntCounter& events, TimingCounter& timing, CallCounterPerFrame& calls, int t,
                  std::atomic<long long>& callSum) {
  constexpr int kRounds = 2000;
  long long added = 0;
  for (int round = 0; round < kRounds; ++round) {
    events.inc();
    timing.addInterval(round);
    const int n = round % 5 - 2 + t;  // negative values too
    calls.add(n);
    added += n;
  }
  callSum += added;
}

TEST(Stripes, ThreadsInWavesGetStripesOfTheirOwnAndLoseNoCount) {
  constexpr int kWaves = 60;
  constexpr int kStaying = 3;  // record from the first wave to the last
  constexpr int kMostInAWave = kCounterStripes - kStaying - 1;
  IntCounter events("wave-events");
  TimingCounter timing("wave-timing", false);
  CallCounterPerFrame calls("wave-calls");
  statistics_test::settleService();
  ASSERT_EQ(heldStripes(), 0);

  // Reports run all the while, as the reporting thread's would. The frame
  // index stays 0, so slot 0 holds every per-frame value.
  long long reportedEvents = 0, reportedIntervals = 0, reportedCalls = 0;
  auto take = [&] {
    reportedEvents += field(events.getReportAndClear(0, 1), ':', 0);
    reportedIntervals += field(timing.getReportAndClear(0, 1), '/', 0);
    reportedCalls += field(calls.getReportAndClear(1, 1), ';', 1);
  };
  std::atomic<bool> recording{true};
  std::thread reporter([&] {
    while (recording.load()) take();
  });

  std::atomic<long long> recordings{0}, callSum{0};
  auto record = [&](int t) {
    recordRounds(events, timing, calls, t, callSum);
    recordings += 1;
  };
  std::vector<int> staying(kStaying, -1);
  std::barrier stayingStarted(kStaying + 1);
  std::vector<std::thread> stayers;
  for (int s = 0; s < kStaying; ++s) {
    stayers.emplace_back([&, s] {
      record(s);
      staying[s] = quenfold::stripeOfThisThread();
      stayingStarted.arrive_and_wait();
      while (recording.load()) record(s);
    });
  }
  stayingStarted.arrive_and_wait();

  for (int wave = 0; wave < kWaves; ++wave) {
    const int threads = 1 + wave % kMostInAWave;
    std::barrier allRecorded(threads);
    std::vector<int> stripes(staying);
    stripes.resize(staying.size() + threads, -1);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        record(t);
        stripes[kStaying + t] = quenfold::stripeOfThisThread();
        allRecorded.arrive_and_wait();  // the whole wave is running here
      });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(std::set<int>(stripes.begin(), stripes.end()).size(), stripes.size())
        << "wave " << wave << ": " << threads + kStaying << " threads share a stripe";
    EXPECT_EQ(heldStripes(), kStaying) << "wave " << wave << ": ended threads hold stripes";
  }
  recording = false;
  for (auto& stayer : stayers) stayer.join();
  reporter.join();
  take();

  EXPECT_EQ(heldStripes(), 0);
  EXPECT_EQ(reportedEvents, 2000 * recordings.load());
  EXPECT_EQ(reportedIntervals, 2000 * recordings.load());
  EXPECT_EQ(reportedCalls, callSum.load());
}

TEST(Stripes, ThreadsBeyondTheStripesShareThemEvenly) {
  constexpr int kThreads = 2 * kCounterStripes + kCounterStripes / 2;
  IntCounter events("many-events");
  std::barrier allRecorded(kThreads + 1), checked(kThreads + 1);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      events.inc();
      allRecorded.arrive_and_wait();
      checked.arrive_and_wait();
    });
  }
  allRecorded.arrive_and_wait();
  const std::vector<int> holders = holdersOfEachStripe();
  checked.arrive_and_wait();
  for (auto& worker : workers) worker.join();

  EXPECT_EQ(*std::min_element(holders.begin(), holders.end()), 2);
  EXPECT_EQ(*std::max_element(holders.begin(), holders.end()), 3);
  EXPECT_EQ(heldStripes(), 0);
  EXPECT_EQ(events.getReportAndClear(0, 1), "many-events: 40 (40 per time)");
}

}  // namespace
