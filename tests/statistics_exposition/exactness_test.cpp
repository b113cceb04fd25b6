// Eight threads record while report cycles run back to back and reporters
// are attached and detached: the exposition ends up equal to what was
// recorded, and to the sum of every cycle's lines where those hold it.
#include <quenfold/metrics.h>
#include <quenfold/statistics.h>
#include <quenfold/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/statistics_service/capture_reporter.h"
#include "tests/statistics_exposition/sample_value.h"

namespace {

using exposition_test::sampleValue;

constexpr int kThreads = 8;
constexpr int kRounds = 20000;
constexpr int kTimeEvery = 16;   // rounds between two timed intervals of a thread
constexpr int kFrameEvery = 50;  // rounds between two nextFrame() of thread 0

// Sums the lines of every cycle, per counter and value.
class Tally : public IStatisticsReporter {
 public:
  void beginReport() override {}
  void endReport() override {}
  void flush() override {}
  void addReport(const std::string& line) override {
    float ms = 0;
    int n = 0, perTime = 0;
    char rest[16];
    if (std::sscanf(line.c_str(), "exact-events: %d (%d per time)", &n, &perTime) == 2) {
      sums["events"] += n;
    } else if (std::sscanf(line.c_str(), "exact-timing: %f / %d (%15s", &ms, &n, rest) == 3) {
      sums["ms"] += ms;
      sums["intervals"] += n;
    } else if (line.rfind("exact-frame;", 0) == 0 || line.rfind("exact-calls;", 0) == 0) {
      const std::string name = line.substr(6, 5);
      // name;max;v0;...;  the values after the maximum
      std::size_t at = line.find(';', line.find(';') + 1) + 1;
      for (std::size_t end; (end = line.find(';', at)) != std::string::npos; at = end + 1) {
        const double value = std::strtod(line.substr(at, end - at).c_str(), nullptr);
        sums[name + " sum"] += value;
        sums[name + " nonzero"] += value != 0;
        sums[name + " count"] += 1;
      }
    }
  }

  std::map<std::string, double> sums;
};

class Discard : public IStatisticsReporter {
 public:
  void beginReport() override {}
  void addReport(const std::string&) override {}
  void endReport() override {}
  void flush() override {}
};

// Attached and detached over and over while cycles run; a call after its
// detachment, or after its destruction, is caught.
class Transient : public IStatisticsReporter {
 public:
  ~Transient() override { alive_ = 0; }
  void beginReport() override { check(); }
  void addReport(const std::string&) override { check(); }
  void endReport() override { check(); }
  void flush() override { check(); }
  std::atomic<bool> detached{false};

 private:
  void check() {
    if (alive_ != kAlive || detached.load()) std::abort();
  }
  static constexpr int kAlive = 0x5a5a;
  int alive_ = kAlive;
};

TEST(ExpositionExactness, EqualsTheSumOfAllCyclesLines) {
  Statistics& service = Statistics::getInstance();
  Discard discard;
  IStatisticsReporter* previous = quenfold::testing::setStatisticsReporter(&discard);
  IntCounter events("exact-events");
  TimingCounter timing("exact-timing", false);
  TimingCounterPerFrame frame("exact-frame", false);
  CallCounterPerFrame calls("exact-calls");
  const std::string before = StatisticsExposition::text();  // attaches the exposition
  quenfold::testing::runStatisticsCycle();
  const double framesBefore =
      sampleValue(StatisticsExposition::text(), "quenfold_statistics_frames_total");

  Tally tally;
  StatisticsReporterAttachment attachment(tally);
  std::atomic<bool> recording{true};
  std::thread cycles([&] {
    while (recording.load()) {
      quenfold::testing::runStatisticsCycle();
      Thread::sleep(1);
    }
  });
  std::thread churn([&] {
    while (recording.load()) {
      auto transient = std::make_unique<Transient>();
      StatisticsReporters::attach(transient.get());
      Thread::sleep(0);
      StatisticsReporters::detach(transient.get());
      transient->detached = true;
      Thread::sleep(0);
    }
  });
  std::vector<long long> ticks;
  for (int t = 0; t < kThreads; ++t) ticks.push_back(statistics_test::ticksOf(1 + t));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        events.inc();
        calls.add(2);
        if (round % kTimeEvery == 0) {
          timing.addInterval(ticks[t]);
          frame.addInterval(ticks[0]);  // so a frame's longest is this or nothing
        }
        if (t == 0 && round % kFrameEvery == 0) service.nextFrame();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  recording = false;
  cycles.join();
  churn.join();
  // What the last cycles left: values recorded past the slots they read, and
  // an interval split over a cycle's two reads. The first cycle takes the
  // (at most 400) frames recorded, so that no period runs past the last slot,
  // where the lines and the exposition part ways.
  quenfold::testing::runStatisticsCycle();
  for (int i = 0; i < 2; ++i) {
    for (int f = 0; f < TimingCounterPerFrame::kSlots; ++f) service.nextFrame();
    quenfold::testing::runStatisticsCycle();
  }

  const std::string text = StatisticsExposition::text();
  const auto value = [&](const std::string& family, const char* counter) {
    return sampleValue(text, family + "{counter=\"" + counter + "\"}");
  };
  EXPECT_EQ(value("quenfold_events_total", "exact-events"), tally.sums["events"]);
  EXPECT_EQ(tally.sums["events"], kThreads * kRounds);
  EXPECT_EQ(value("quenfold_timing_intervals_total", "exact-timing"), tally.sums["intervals"]);
  EXPECT_EQ(tally.sums["intervals"], kThreads * kRounds / kTimeEvery);
  // The seconds of the ticks recorded, not of the lines' whole milliseconds.
  const double perSecond = static_cast<double>(statistics_test::ticksOf(1000));
  long long recorded = 0;
  for (long long t : ticks) recorded += t * ((kRounds + kTimeEvery - 1) / kTimeEvery);
  EXPECT_EQ(value("quenfold_timing_seconds_total", "exact-timing"),
            static_cast<double>(recorded) / perSecond);
  EXPECT_EQ(value("quenfold_frame_calls_sum", "exact-calls"), tally.sums["calls sum"]);
  EXPECT_EQ(tally.sums["calls sum"], 2.0 * kThreads * kRounds);
  EXPECT_EQ(value("quenfold_frame_calls_count", "exact-calls"), tally.sums["calls count"]);
  EXPECT_EQ(value("quenfold_frame_time_seconds_sum", "exact-frame"),
            static_cast<double>(ticks[0]) * tally.sums["frame nonzero"] / perSecond);
  EXPECT_GT(tally.sums["frame nonzero"], 0);
  EXPECT_EQ(value("quenfold_frame_time_seconds_count", "exact-frame"), tally.sums["frame count"]);
  EXPECT_EQ(sampleValue(text, "quenfold_statistics_frames_total") - framesBefore,
            (kRounds + kFrameEvery - 1) / kFrameEvery + 2 * TimingCounterPerFrame::kSlots);
  static_assert((kRounds + kFrameEvery - 1) / kFrameEvery <= TimingCounterPerFrame::kSlots);
  quenfold::testing::setStatisticsReporter(previous);
}

}  // namespace
