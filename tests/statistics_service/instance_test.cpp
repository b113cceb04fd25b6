// The first getInstance() calls of a process, made by many threads at once,
// and a service that has no counter registered.
#include <quenfold/statistics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "tests/statistics_service/capture_reporter.h"

namespace {

TEST(Instance, ManyThreadsAskingFirstGetTheSameInstance) {
  constexpr int kThreads = 16;
  // A starting gate: each thread counts itself in and spins until all 16 have arrived, so that the
  // getInstance() calls fall as close together as possible.
  std::atomic<int> waiting{kThreads};
  std::vector<Statistics*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
      }
      // Each thread writes its own element of a vector sized beforehand, so no lock is needed;
      // join() makes the values visible.
      seen[t] = &Statistics::getInstance();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::set<Statistics*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(seen[0], &Statistics::getInstance());
}

TEST(Instance, WithoutCountersNothingIsReportedAndFramesKeepCounting) {
  Statistics& service = Statistics::getInstance();
  statistics_test::CaptureReporter capture;
  for (int i = 0; i < 5; ++i) service.nextFrame();
  quenfold::testing::runStatisticsCycle();
  // With no counter not even "begin" reaches the reporter, and the frame index stays at 5 instead
  // of going back to 0.
  EXPECT_TRUE(capture.steps.empty());
  EXPECT_EQ(service.getFrameIndex(), 5);
}

}  // namespace
