// The exposition's numbers where the report lines cannot carry them: a
// counter built where a destroyed one lay, frames beyond the last slot, times
// below a millisecond or beyond 32 bits of them, and negative values.
#include <quenfold/metrics.h>
#include <quenfold/statistics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tests/statistics_service/capture_reporter.h"
#include "tests/statistics_exposition/sample_value.h"

namespace {

using exposition_test::sampleValue;
using quenfold::testing::runStatisticsCycle;
using statistics_test::ticksOf;

Statistics& service() { return Statistics::getInstance(); }

double perSecond() { return static_cast<double>(ticksOf(1000)); }

double value(const std::string& family, const std::string& counter) {
  return sampleValue(StatisticsExposition::text(), family + "{counter=\"" + counter + "\"}");
}

// The samples of `family` whose label begins with `prefix`.
int seriesCount(const std::string& family, const std::string& prefix) {
  const std::string text = StatisticsExposition::text();
  const std::string head = "\n" + family + "{counter=\"" + prefix;
  int count = 0;
  for (auto at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) ++count;
  return count;
}

// The line of the last report that begins with `head`.
std::string lineOf(const statistics_test::CaptureReporter& capture, const std::string& head) {
  for (const std::string& line : capture.reports.back()) {
    if (line.rfind(head, 0) == 0) return line;
  }
  return "";
}

// A pool slot: a counter and the characters of its name, reused in place.
struct Slot {
  alignas(IntCounter) unsigned char storage[sizeof(IntCounter)];
  char name[16];
  IntCounter* make(const char* text) {
    std::snprintf(name, sizeof name, "%s", text);
    return new (storage) IntCounter(name);
  }
};

TEST(ExpositionSeries, ACounterBuiltWhereADestroyedOneLayIsANewSeries) {
  statistics_test::CaptureReporter capture;
  StatisticsExposition::text();  // attaches the exposition
  Slot slot;
  IntCounter* first = slot.make("conn-1");
  for (int i = 0; i < 12; ++i) first->inc();
  runStatisticsCycle();
  first->~IntCounter();

  IntCounter* second = slot.make("conn-2");  // same address, same name pointer
  ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(first));
  for (int i = 0; i < 3; ++i) second->inc();
  runStatisticsCycle();
  EXPECT_EQ(value("quenfold_events_total", "conn-1"), 12);
  EXPECT_EQ(value("quenfold_events_total", "conn-2"), 3);

  // Destroyed and rebuilt between two cycles: nothing of conn-2 goes to conn-3.
  second->inc();
  second->~IntCounter();
  IntCounter* third = slot.make("conn-3");
  third->inc();
  runStatisticsCycle();
  EXPECT_EQ(value("quenfold_events_total", "conn-2"), 3);
  EXPECT_EQ(value("quenfold_events_total", "conn-3"), 1);
  third->~IntCounter();
  EXPECT_EQ(capture.reports.size(), 3u);
}

TEST(ExpositionSeries, SeriesOfDestroyedCountersStayAWhileAndThenGo) {
  statistics_test::CaptureReporter capture;
  IntCounter kept("churn kept");
  constexpr int kCycles = 200;
  std::vector<std::string> names;
  for (int i = 0; i < kCycles; ++i) names.push_back("churn-" + std::to_string(i));
  for (int i = 0; i < kCycles; ++i) {
    {
      IntCounter passing(names[i].c_str());
      passing.inc();
      kept.inc();
      runStatisticsCycle();
    }
    // The last value of a counter just destroyed is still there to scrape.
    ASSERT_EQ(value("quenfold_events_total", names[i]), 1) << i;
  }
  runStatisticsCycle();
  // Five minutes of cycles keep a destroyed counter's series, no more.
  EXPECT_LE(seriesCount("quenfold_events_total", "churn-"), 61);
  EXPECT_GE(seriesCount("quenfold_events_total", "churn-"), 50);
  EXPECT_TRUE(std::isnan(value("quenfold_events_total", names[0])));
  EXPECT_EQ(value("quenfold_events_total", "churn kept"), kCycles);

  // A counter of a name whose series went starts it again.
  IntCounter again(names[0].c_str());
  again.inc();
  runStatisticsCycle();
  EXPECT_EQ(value("quenfold_events_total", names[0]), 1);

  // However many go at once, at most 10,000 series of destroyed counters stay.
  std::vector<std::string> many;
  for (int i = 0; i < 10100; ++i) many.push_back("many-" + std::to_string(i));
  {
    std::vector<std::unique_ptr<IntCounter>> counters;
    for (const std::string& name : many)
      counters.push_back(std::make_unique<IntCounter>(name.c_str()));
    runStatisticsCycle();
  }
  runStatisticsCycle();
  EXPECT_LE(seriesCount("quenfold_events_total", "many-"), 10000);
  EXPECT_GE(seriesCount("quenfold_events_total", "many-"), 9900);
  EXPECT_EQ(value("quenfold_events_total", "churn kept"), kCycles);
}

TEST(ExpositionFrames, EveryFrameOfACycleOfAThousandIsObserved) {
  statistics_test::CaptureReporter capture;
  CallCounterPerFrame calls("thousand calls");
  TimingCounterPerFrame longest("thousand longest", false);
  TimingCounterPerFrame mean("thousand mean", true);
  runStatisticsCycle();
  const long long ticks = ticksOf(2);
  constexpr int kFrames = 1000;
  for (int f = 0; f < kFrames; ++f) {
    calls.inc();
    longest.addInterval(ticks);
    mean.addInterval(ticks);
    service().nextFrame();
  }
  runStatisticsCycle();
  // stats.csv folds the frames from the 400th on into the last slot.
  ASSERT_EQ(lineOf(capture, "thousand calls").substr(0, 20), "thousand calls;601;1");

  const std::string c = "quenfold_frame_calls";
  EXPECT_EQ(value(c + "_count", "thousand calls"), kFrames);
  EXPECT_EQ(value(c + "_sum", "thousand calls"), kFrames);
  EXPECT_EQ(value(c + "_max", "thousand calls"), 1);
  EXPECT_EQ(
      sampleValue(StatisticsExposition::text(), c + "_bucket{counter=\"thousand calls\",le=\"1\"}"),
      kFrames);
  const std::string t = "quenfold_frame_time_seconds";
  for (const char* name : {"thousand longest", "thousand mean"}) {
    EXPECT_EQ(value(t + "_count", name), kFrames) << name;
    EXPECT_DOUBLE_EQ(value(t + "_sum", name), kFrames * static_cast<double>(ticks) / perSecond())
        << name;
    EXPECT_DOUBLE_EQ(value("quenfold_frame_time_max_seconds", name), ticks / perSecond()) << name;
    EXPECT_EQ(sampleValue(StatisticsExposition::text(),
                          t + "_bucket{counter=\"" + name + "\",le=\"0.0025\"}"),
              kFrames)
        << name;
  }
}

TEST(ExpositionFrames, TheRunningFramesCallsCountWithALaterLongerPeriodAndHelpSaysSo) {
  statistics_test::CaptureReporter capture;
  CallCounterPerFrame calls("running calls");
  TimingCounterPerFrame times("running times", false);
  StatisticsExposition::text();  // enables the exposition
  runStatisticsCycle();
  const std::string c = "quenfold_frame_calls";
  // Two frames finish; the third is running when the cycle comes.
  service().nextFrame();
  service().nextFrame();
  calls.add(5);
  runStatisticsCycle();
  EXPECT_EQ(lineOf(capture, "running calls"), "running calls;0;0;0;");
  EXPECT_EQ(value(c + "_count", "running calls"), 2);
  EXPECT_EQ(value(c + "_sum", "running calls"), 0);
  // A shorter period leaves them where they are; a longer one reports them
  // with its frame 2.
  calls.inc();
  service().nextFrame();
  runStatisticsCycle();
  EXPECT_EQ(lineOf(capture, "running calls"), "running calls;1;1;");
  for (int f = 0; f < 3; ++f) {
    calls.inc();
    service().nextFrame();
  }
  runStatisticsCycle();
  EXPECT_EQ(lineOf(capture, "running calls"), "running calls;6;1;1;6;");
  EXPECT_EQ(value(c + "_count", "running calls"), 6);
  EXPECT_EQ(value(c + "_sum", "running calls"), 9);

  const std::string text = StatisticsExposition::text();
  for (const std::string family : {"quenfold_frame_calls", "quenfold_frame_time_seconds"}) {
    const auto help = text.find("# HELP " + family + " ");
    ASSERT_NE(help, std::string::npos) << family;
    const std::string line = text.substr(help, text.find('\n', help) - help);
    EXPECT_NE(line.find("_count counts the frames finished in each report period"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("what the frame running at a report recorded counts with"),
              std::string::npos)
        << line;
  }
}

TEST(ExpositionTimes, ComeFromTheTicksNotFromWholeMilliseconds) {
  statistics_test::CaptureReporter capture;
  TimingCounter step("sub-ms step", false);
  TimingCounterPerFrame frame("sub-ms frame", false);
  TimingCounter hours("hours", false);
  runStatisticsCycle();
  const long long short_ = ticksOf(0.3);
  const long long hour = ticksOf(3600000);
  for (int cycle = 0; cycle < 3; ++cycle) {
    step.addInterval(short_);
    frame.addInterval(short_);
    service().nextFrame();
    for (int i = 0; i < 1000; ++i) hours.addInterval(hour);
    runStatisticsCycle();
  }
  EXPECT_EQ(lineOf(capture, "sub-ms step"), "sub-ms step: 0 / 1 (0 per time)");
  EXPECT_EQ(lineOf(capture, "hours"), "hours: 3.6e+09 / 1000 (3.6e+06 per time)");
  EXPECT_EQ(value("quenfold_timing_seconds_total", "sub-ms step"), 3 * short_ / perSecond());
  EXPECT_EQ(value("quenfold_frame_time_seconds_sum", "sub-ms frame"), 3 * short_ / perSecond());
  EXPECT_EQ(
      sampleValue(StatisticsExposition::text(),
                  "quenfold_frame_time_seconds_bucket{counter=\"sub-ms frame\",le=\"0.001\"}"),
      3);
  // 3,000 hours: beyond 2^31 milliseconds, and beyond 2^32 of them.
  EXPECT_EQ(value("quenfold_timing_seconds_total", "hours"), 3000 * hour / perSecond());
  EXPECT_GE(value("quenfold_timing_seconds_total", "hours"), 3000 * 3600.0);
}

TEST(ExpositionCounters, NegativeValuesNeverTakeAnythingBack) {
  statistics_test::CaptureReporter capture;
  TimingCounter timing("negative timing", false);
  CallCounterPerFrame calls("negative calls");
  TimingCounterPerFrame mean("negative mean", true);
  runStatisticsCycle();
  const long long ms = ticksOf(1);
  timing.addInterval(5 * ms);
  calls.add(4);
  mean.addInterval(3 * ms);
  service().nextFrame();
  runStatisticsCycle();
  const double timingBefore = value("quenfold_timing_seconds_total", "negative timing");

  timing.addInterval(-10 * ms);  // the period's total is negative
  calls.add(-5);                 // so is the frame's count
  mean.addInterval(-10 * ms);
  service().nextFrame();
  runStatisticsCycle();
  EXPECT_EQ(lineOf(capture, "negative calls"), "negative calls;0;-5;");  // stats.csv as recorded
  EXPECT_EQ(value("quenfold_timing_seconds_total", "negative timing"), timingBefore);
  EXPECT_EQ(value("quenfold_timing_intervals_total", "negative timing"), 2);
  EXPECT_EQ(value("quenfold_frame_calls_sum", "negative calls"), 4);
  EXPECT_EQ(value("quenfold_frame_calls_count", "negative calls"), 2);
  EXPECT_EQ(sampleValue(StatisticsExposition::text(),
                        "quenfold_frame_calls_bucket{counter=\"negative calls\",le=\"0\"}"),
            1);
  EXPECT_EQ(value("quenfold_frame_calls_max", "negative calls"), 0);
  EXPECT_DOUBLE_EQ(value("quenfold_frame_time_seconds_sum", "negative mean"), 3 * ms / perSecond());
  EXPECT_EQ(value("quenfold_frame_time_seconds_count", "negative mean"), 2);
}

}  // namespace
