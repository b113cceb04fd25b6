// Recording allocates nothing: not a thread's first recording (which picks
// the thread's stripe), not one that moves a stripe on to a new frame, not
// one on a stripe that other threads share. The program's operator new
// counts what is allocated while the recording threads run.
#include <quenfold/statistics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/statistics_service/capture_reporter.h"
#include "tests/support/counted_allocations.h"

namespace {

TEST(Recording, AllocatesNothingFromManyFreshThreads) {
  constexpr int kThreads = 64;  // four threads to a stripe
  constexpr int kRounds = 100;
  IntCounter events("e");
  TimingCounter timing("t", false);
  TimingCounterPerFrame longest("l", false);
  TimingCounterPerFrame mean("m", true);
  CallCounterPerFrame calls("c");
  statistics_test::settleService();
  Statistics& service = Statistics::getInstance();

  std::atomic<int> ready{0}, finished{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        events.inc();
        { TimingGuard guard(timing); }
        longest.addInterval(round + 1);
        { TimingGuardPerFrame guard(mean); }
        calls.inc();
        calls.add(-2);
        if (t == 0 && round % 10 == 9) service.nextFrame();
      }
      ++finished;
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  quenfold_test::startCountingAllocations();
  go = true;
  while (finished.load() < kThreads) std::this_thread::yield();
  const long allocations = quenfold_test::stopCountingAllocations();
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(events.getReportAndClear(0, 1), "e: 6400 (6400 per time)");
}

}  // namespace
