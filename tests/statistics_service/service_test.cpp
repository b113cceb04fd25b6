// The report cycle of the statistics service, its start and stop, and how it
// treats counters that register or go away while it runs.
#include <quenfold/statistics.h>
#include <quenfold/sync.h>
#include <quenfold/thread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/statistics_service/capture_reporter.h"
#include "statistics/statistics_impl.h"

namespace {

using statistics_test::CaptureReporter;
using statistics_test::settleService;
using Clock = std::chrono::steady_clock;

Statistics& service() { return Statistics::getInstance(); }

// An application's own counter: answers a fixed line and notes the arguments
// of each report. Never taken off the list, so every probe lives for the
// whole program.
class Probe : public IStatisticsCounter {
 public:
  explicit Probe(const char* name) : name_(name) { service().registerCounter(this); }
  const char* getName() override { return name_; }
  std::string getReportAndClear(int slots, int frames) override {
    calls.emplace_back(slots, frames);
    return name_;
  }
  // One (slots, frames) pair per report, oldest first, so a test can compare the arguments of
  // several cycles at once.
  std::vector<std::pair<int, int>> calls;

 private:
  // The pointer is kept as it is, not the text behind it, so the name must outlive the probe. The
  // tests pass string literals.
  const char* name_;
};

// The steps of the last report that mention one of `names`, plus the frame.
std::vector<std::string> stepsFor(const CaptureReporter& capture,
                                  std::initializer_list<std::string> names) {
  std::vector<std::string> steps;
  for (const std::string& step : capture.steps) {
    const bool wanted = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      // A match at position 0 makes this a prefix test: "order-" selects "add order-1" as well as
      // "add order-2: 1 (1 per time)". Lines of other counters are dropped, since probes from
      // earlier tests still report in each cycle.
      return step.rfind("add " + name, 0) == 0;
    });
    // Steps that add no line ("begin", "end", "flush") are kept whatever the names. All cycles in
    // the capture are searched, so the callers run just one cycle into a fresh capture.
    if (wanted || step.rfind("add ", 0) != 0) steps.push_back(step);
  }
  return steps;
}

TEST(ReportCycle, PassesTheFrameCountAndTheSlotCountOfThePeriod) {
  static Probe probe("frames-probe");
  CaptureReporter capture;
  // Uses up the frames that earlier tests left, so the counting below starts from 0. The probe is
  // reported in this cycle too, which is why its calls are cleared afterwards.
  quenfold::testing::runStatisticsCycle();
  EXPECT_EQ(service().getFrameIndex(), 0);
  probe.calls.clear();

  quenfold::testing::runStatisticsCycle();  // a period without frames
  for (int i = 0; i < 3; ++i) service().nextFrame();
  EXPECT_EQ(service().getFrameIndex(), 3);
  quenfold::testing::runStatisticsCycle();
  EXPECT_EQ(service().getFrameIndex(), 0);
  for (int i = 0; i < 1000; ++i) service().nextFrame();
  quenfold::testing::runStatisticsCycle();

  // Pairs are (slots, frames). A period without frames passes 0 slots but a frame count of 1, 3
  // frames pass 3 and 3, and 1000 frames pass only 400 slots with the full frame count.
  const std::vector<std::pair<int, int>> expected = {{0, 1}, {3, 3}, {400, 1000}};
  EXPECT_EQ(probe.calls, expected);
}

TEST(ReportCycle, HandsEveryLineToTheReporterInRegistrationOrder) {
  static Probe first("order-1");
  IntCounter second("order-2");
  static Probe third("order-3");
  // Runs before the capture is installed and before the increment, so the capture holds one report
  // and "order-2" has a count of exactly 1.
  settleService();
  second.inc();
  CaptureReporter capture;
  quenfold::testing::runStatisticsCycle();
  const std::vector<std::string> expected = {
      "begin", "add order-1", "add order-2: 1 (1 per time)", "add order-3", "end", "flush"};
  EXPECT_EQ(stepsFor(capture, {"order-"}), expected);
}

// Registers a further probe from inside its first report.
class RegisteringProbe : public Probe {
 public:
  using Probe::Probe;
  std::string getReportAndClear(int slots, int frames) override {
    // Being a local static, it is constructed, and so registered, on the first report only. The
    // registration happens on the thread that runs the cycle, in the middle of its walk over the
    // counters.
    static Probe late("late-probe");
    return Probe::getReportAndClear(slots, frames);
  }
};

TEST(ReportCycle, ReportsACounterRegisteredDuringTheCycleInTheSameCycle) {
  static RegisteringProbe early("early-probe");
  CaptureReporter capture;
  quenfold::testing::runStatisticsCycle();
  const std::vector<std::string> expected = {"begin", "add early-probe", "add late-probe", "end",
                                             "flush"};
  EXPECT_EQ(stepsFor(capture, {"early-probe", "late-probe"}), expected);
}

TEST(ReportCycle, SkipsACounterDestroyedAfterRegistering) {
  IntCounter before("gone-before");
  auto* gone = new CallCounterPerFrame("gone");
  IntCounter after("gone-after");
  // Destroyed between two live neighbours, before any cycle has seen it. The prefix "gone" used
  // below matches all three names, so a line from the deleted counter would show up in the
  // comparison.
  delete gone;
  CaptureReporter capture;
  quenfold::testing::runStatisticsCycle();
  const std::vector<std::string> expected = {"begin", "add gone-before: 0 (0 per time)",
                                             "add gone-after: 0 (0 per time)", "end", "flush"};
  EXPECT_EQ(stepsFor(capture, {"gone"}), expected);
}

// These two events order the test thread and the cycle thread: the first says that the report has
// begun, the second lets it finish. Neither is reset, so they serve a single test.
ManualResetEvent reportEntered;
ManualResetEvent reportMayEnd;

// Holds the cycle inside its report until the test lets it go.
class SlowCounter : public IntCounter {
 public:
  using IntCounter::IntCounter;
  std::string getReportAndClear(int slots, int frames) override {
    reportEntered.set();
    reportMayEnd.wait(-1);
    return IntCounter::getReportAndClear(slots, frames);
  }
};

TEST(ReportCycle, DestroyingTheCounterItReadsWaitsForTheReport) {
  auto* slow = new SlowCounter("slow");
  slow->inc();
  CaptureReporter capture;
  std::thread cycle([] { quenfold::testing::runStatisticsCycle(); });
  // Without this wait the delete could run before the cycle reaches the counter, and nothing would
  // be held up.
  ASSERT_TRUE(reportEntered.wait(10000));
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    delete slow;
    // Set only once the delete has returned, so a false value during the report means that the
    // destructor is still waiting or has not begun.
    destroyed = true;
  });
  Thread::sleep(100);
  EXPECT_FALSE(destroyed);
  // Must come before both joins: the cycle waits for this event without a time limit, and the
  // destroyer waits for the cycle.
  reportMayEnd.set();
  cycle.join();
  destroyer.join();
  EXPECT_TRUE(destroyed);
  // The full line shows that the count was still intact when the held report went on to read it.
  EXPECT_NE(std::find(capture.steps.begin(), capture.steps.end(), "add slow: 1 (1 per time)"),
            capture.steps.end());
}

std::uint32_t listPlaces() { return quenfold::statistics().listPlaces(); }

TEST(CounterChurn, DestroyedCountersLeaveTheirPlacesToNewOnesInRegistrationOrder) {
  settleService();
  const std::uint32_t places = listPlaces();
  for (int i = 0; i < 100000; ++i) {
    IntCounter scoped("churn-scoped");
    scoped.inc();
  }
  // Only one of the 100000 counters is alive at a time, so the list may grow by one place at most,
  // and by none if one was already free.
  EXPECT_LE(listPlaces(), places + 1);

  // The latest counter takes the place of the one destroyed before it, and
  // is still reported after the counters registered earlier.
  IntCounter first("churn-1");
  auto* second = new IntCounter("churn-2");
  IntCounter third("churn-3");
  const std::uint32_t withThree = listPlaces();
  delete second;
  IntCounter fourth("churn-4");
  EXPECT_EQ(listPlaces(), withThree);
  CaptureReporter capture;
  quenfold::testing::runStatisticsCycle();
  const std::vector<std::string> expected = {"begin",
                                             "add churn-1: 0 (0 per time)",
                                             "add churn-3: 0 (0 per time)",
                                             "add churn-4: 0 (0 per time)",
                                             "end",
                                             "flush"};
  EXPECT_EQ(stepsFor(capture, {"churn-"}), expected);
}

// From inside its report, destroys a counter the cycle has not reached yet
// and makes one that takes its place.
class ReplacingProbe : public Probe {
 public:
  using Probe::Probe;
  std::string getReportAndClear(int slots, int frames) override {
    // The probe stays registered after its test, so later cycles call this again. The null victim
    // makes the exchange happen only once.
    if (victim != nullptr) {
      // The delete comes first so that its place is free when the replacement registers.
      delete victim;
      victim = nullptr;
      replacement = std::make_unique<IntCounter>("replacing-new");
    }
    return Probe::getReportAndClear(slots, frames);
  }
  IntCounter* victim = nullptr;
  std::unique_ptr<IntCounter> replacement;
};

TEST(CounterChurn, ACounterInAPlaceFreedDuringTheCycleIsReportedOnceAfterTheOthers) {
  static ReplacingProbe probe("replacing-probe");
  probe.victim = new IntCounter("replacing-old");
  IntCounter last("replacing-last");
  // Counted while the old counter still holds its place. An equal count after the cycle shows that
  // the replacement reused that place instead of adding one.
  const std::uint32_t places = listPlaces();
  CaptureReporter capture;
  quenfold::testing::runStatisticsCycle();
  EXPECT_EQ(listPlaces(), places);
  // The new counter sits in a place registered ahead of "replacing-last", yet its line comes after
  // it and appears once: the order follows registration, not position.
  const std::vector<std::string> expected = {"begin",
                                             "add replacing-probe",
                                             "add replacing-last: 0 (0 per time)",
                                             "add replacing-new: 0 (0 per time)",
                                             "end",
                                             "flush"};
  EXPECT_EQ(stepsFor(capture, {"replacing-"}), expected);
  // The probe is static, so without this the replacement would stay registered and be reported in
  // the cycles of later tests.
  probe.replacement.reset();
}

TEST(CounterChurn, ThreadsThatMakeAndDestroyCountersWhileCyclesRunHoldFewPlaces) {
  constexpr int kThreads = 8;
  settleService();
  const std::uint32_t places = listPlaces();
  CaptureReporter capture;
  std::atomic<bool> done{false};
  std::thread cycles([&] {
    while (!done) quenfold::testing::runStatisticsCycle();
  });
  std::vector<std::thread> churners;
  for (int t = 0; t < kThreads; ++t) {
    churners.emplace_back([] {
      for (int i = 0; i < 5000; ++i) {
        CallCounterPerFrame scoped("churn-thread");
        scoped.inc();
      }
    });
  }
  // The churners end first, so cycles keep running for as long as counters come and go. Then the
  // flag ends the cycle thread, and its join must precede any look at the capture, which that
  // thread writes to.
  for (std::thread& churner : churners) churner.join();
  done = true;
  cycles.join();
  // Each thread has at most one counter alive at a time, so 8 threads making 40000 counters
  // between them need no more than 8 extra places.
  EXPECT_LE(listPlaces(), places + kThreads);
  EXPECT_FALSE(capture.reports.empty());
}

TEST(StartAndStop, StopEndsTheThreadAtOnceAndStartMayFollow) {
  static Probe probe("start-stop-probe");
  CaptureReporter capture;
  auto& impl = quenfold::statistics();

  auto began = Clock::now();
  service().stop();  // never started
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(1));

  service().start();
  // A join with a limit of 0 only asks whether the thread has ended; false means it is running.
  EXPECT_FALSE(impl.join(0));
  service().start();  // already running: nothing happens
  began = Clock::now();
  service().stop();
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(1));
  // One stop is enough although start was called twice, so starts are not counted.
  EXPECT_TRUE(impl.join(0));

  service().start();
  Thread::sleep(50);  // now in the wait for the next cycle
  began = Clock::now();
  service().stop();
  // The cycle lasts five seconds, so returning within one shows that stop interrupts the wait
  // instead of sitting it out.
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(1));
  // Neither run lasted a full cycle, and stopping does not send a last report.
  EXPECT_TRUE(capture.steps.empty());
}

TEST(StartAndStop, ADestroyedReporterStopsTheServiceAndIsNeverUsedAgain) {
  static Probe probe("detach-probe");
  auto* reporter = new FileStatisticsReporter;
  IStatisticsReporter* original = quenfold::testing::setStatisticsReporter(reporter);
  service().start();
  // Deleted while the service runs and still has it installed. The join below finds the thread
  // already ended, so the destructor itself must have stopped it.
  delete reporter;
  EXPECT_TRUE(quenfold::statistics().join(0));
  quenfold::testing::runStatisticsCycle();  // reports nowhere
  // Puts the original reporter back for later tests. The null it returns shows that the destroyed
  // reporter had been taken out of the service, not left as a dangling pointer.
  EXPECT_EQ(quenfold::testing::setStatisticsReporter(original), nullptr);
}

}  // namespace
