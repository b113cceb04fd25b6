// Report lines of the five counters and what the guards record.
#include <quenfold/clock.h>
#include <quenfold/statistics.h>
#include <quenfold/thread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/statistics_service/capture_reporter.h"
#include "statistics/report_line.h"

namespace {

using statistics_test::CaptureReporter;
using statistics_test::settleService;
using statistics_test::ticksOf;

// Records known intervals, calls and texts into counters and compares the resulting report text
// with exact strings. Most tests ask a counter for its line directly through getReportAndClear,
// while two run a whole reporting cycle and look at what the CaptureReporter received. The service
// and its frame index are shared by the whole process, so tests that depend on frames create their
// counters, call settleService to get to frame 0, and only then record. Reading a line also clears
// what it reported, so the order of the calls is part of what is checked. The last test compares
// ReportLine's number formatting with a string stream, since some expected lines here are built
// with it.
Statistics& service() { return Statistics::getInstance(); }

// Each case records into a fresh counter, starting at frame 0, and returns
// the counter's line for the given slot count and frame count.
struct LineCase {
  const char* situation;
  // Type-erased, so that cases for different counter classes fit in one table; nothing is recorded
  // until it is called.
  std::function<std::string()> report;
  const char* expected;
};

// Records `record(counter)` into a counter made by `make()` once the frame
// index is 0, then reports with `slots` and `frames`.
template <typename Counter, typename Make, typename Record>
std::function<std::string()> line(Make make, Record record, int slots, int frames) {
  // Captures by value because the makers and recorders passed in are often temporaries, gone by
  // the time the case runs. The counter is local to the call, so no values pass from one case to
  // the next.
  return [=] {
    Counter counter = make();
    settleService();
    record(counter);
    return counter.getReportAndClear(slots, frames);
  };
}

// In the timing lines the total is cut to whole milliseconds before it is divided, and the divisor
// is the interval count or, with the flag set, the frame count. Thus 250.2 + 350.3 = 600.5 becomes
// 600, and over 300 frames gives 2; four times 1.3 is 5.2, becomes 5, and over 4 intervals gives
// 1.25.
TEST(CounterLines, MatchTheDocumentedFormats) {
  auto load = [](bool perFrame) { return [perFrame] { return TimingCounter("load", perFrame); }; };
  auto intervals = [](std::initializer_list<double> list) {
    // The list is copied into a vector because an initializer_list does not keep its elements
    // alive until the case runs.
    return [ms = std::vector<double>(list)](TimingCounter& c) {
      for (double m : ms) c.addInterval(ticksOf(m));
    };
  };
  auto maxRow = [] { return TimingCounterPerFrame("row", false); };
  auto callRow = [] { return CallCounterPerFrame("row"); };
  auto textRow = [] { return StringPerFrame("row"); };

  const LineCase cases[] = {
      {"timing, nothing recorded", line<TimingCounter>(load(false), intervals({}), 0, 1),
       "load: 0 / 0 (0 per time)"},
      {"timing per frame, 600 ms in 300 frames",
       line<TimingCounter>(load(true), intervals({250.2, 350.3}), 0, 300),
       "load: 600 / 300 (2 per time)"},
      {"timing, 5 ms in 4 intervals",
       line<TimingCounter>(load(false), intervals({1.3, 1.3, 1.3, 1.3}), 0, 1),
       "load: 5 / 4 (1.25 per time)"},
      {"timing, five significant digits",
       line<TimingCounter>(load(false), intervals({10.1, 10.1, 10.1, 10.1, 10.1, 10.1, 39.6}), 0,
                           1),
       "load: 100 / 7 (14.286 per time)"},
      {"timing, whole milliseconds first", line<TimingCounter>(load(false), intervals({1.9}), 0, 1),
       "load: 1 / 1 (1 per time)"},
      {"timing, 1,000 intervals of an hour: more milliseconds than 32 bits hold",
       line<TimingCounter>(
           load(false),
           [](TimingCounter& c) {
             // The sum is 3,600,000,000 ms, above the 2,147,483,647 a signed 32-bit integer can
             // hold, so a total narrowed to int would show up here.
             for (int i = 0; i < 1000; ++i) c.addInterval(ticksOf(3600000));
           },
           0, 1),
       "load: 3.6e+09 / 1000 (3.6e+06 per time)"},
      {"timing, exponent notation from 100000 ms",
       line<TimingCounter>(load(false), intervals({123456.7}), 0, 1),
       "load: 1.2346e+05 / 1 (1.2346e+05 per time)"},
      {"events, integer division by the frames",
       line<IntCounter>([] { return IntCounter("load"); },
                        [](IntCounter& c) {
                          // 42 / 300 is 0 in integers; the next case gives 7 / 2 = 3, so the
                          // remainder is dropped and not rounded.
                          for (int i = 0; i < 42; ++i) c.inc();
                        },
                        0, 300),
       "load: 42 (0 per time)"},
      {"events per frame",
       line<IntCounter>([] { return IntCounter("load"); },
                        [](IntCounter& c) {
                          for (int i = 0; i < 7; ++i) c.inc();
                        },
                        0, 2),
       "load: 7 (3 per time)"},
      {"longest interval per frame",
       line<TimingCounterPerFrame>(
           maxRow,
           [](TimingCounterPerFrame& c) {
             // The first number after the name is the largest slot, then the slots follow in frame
             // order. The longest of 3.5, 16.2 and 9.0 is cut to 16; 15.9 gives 15, not 16, and
             // 17.04 gives 17, which is also the maximum.
             c.addInterval(ticksOf(3.5));
             c.addInterval(ticksOf(16.2));
             c.addInterval(ticksOf(9.0));
             service().nextFrame();
             c.addInterval(ticksOf(15.9));
             service().nextFrame();
             c.addInterval(ticksOf(17.04));
           },
           3, 3),
       "row;17;16;15;17;"},
      {"mean interval per frame",
       line<TimingCounterPerFrame>([] { return TimingCounterPerFrame("row", true); },
                                   [](TimingCounterPerFrame& c) {
                                     // The frame's sum is cut before the division: 10.5 + 20.7 =
                                     // 31.2 becomes 31, and 31 / 2 = 15.5. Cutting each interval
                                     // first would give 30 / 2 = 15.
                                     c.addInterval(ticksOf(10.5));
                                     c.addInterval(ticksOf(20.7));  // 31 ms in 2
                                     // Two steps in a row leave frame 1 without an interval; its
                                     // slot must read 0 and not disturb the slots around it.
                                     service().nextFrame();
                                     service().nextFrame();
                                     c.addInterval(ticksOf(4.2));
                                   },
                                   3, 3),
       "row;15.5;15.5;0;4;"},
      {"mean of more intervals, and longer ones, than a stripe holds at once",
       line<TimingCounterPerFrame>([] { return TimingCounterPerFrame("row", true); },
                                   [](TimingCounterPerFrame& c) {
                                     // Zero-length intervals still count towards the mean: 40,000
                                     // times 2 ms is 80,000 ms, spread over 320,000 intervals,
                                     // which gives 0.25.
                                     for (int i = 0; i < 280000; ++i) c.addInterval(0);
                                     for (int i = 0; i < 40000; ++i) c.addInterval(ticksOf(2));
                                     service().nextFrame();
                                     c.addInterval(ticksOf(10));
                                     c.addInterval(ticksOf(100));
                                     c.addInterval(ticksOf(1));  // 111 ms in 3
                                   },
                                   2, 2),
       "row;37;0.25;37;"},
      {"calls per frame",
       line<CallCounterPerFrame>(
           callRow,
           [](CallCounterPerFrame& c) {
             c.add(10);
             service().nextFrame();
             for (int i = 0; i < 12; ++i) c.inc();
             service().nextFrame();
             // Negative amounts are subtracted within the frame: 13 - 2 = 11, so the maximum stays
             // the 12 of the frame before.
             c.add(13);
             c.add(-2);
           },
           3, 3),
       "row;12;10;12;11;"},
      {"negative calls: the maximum starts at 0",
       line<CallCounterPerFrame>(
           callRow, [](CallCounterPerFrame& c) { c.add(-3); }, 1, 1),
       "row;0;-3;"},
      {"timing per frame without frames",
       line<TimingCounterPerFrame>(
           maxRow, [](TimingCounterPerFrame& c) { c.addInterval(ticksOf(5)); }, 0, 1),
       "row;0;"},
      {"calls without frames",
       line<CallCounterPerFrame>(
           callRow, [](CallCounterPerFrame& c) { c.inc(); }, 0, 1),
       "row;0;"},
      {"texts without frames",
       line<StringPerFrame>(
           textRow, [](StringPerFrame& c) { c.set("a"); }, 0, 1),
       "row;-;"},
      {"two texts in one frame",
       line<StringPerFrame>(
           textRow,
           [](StringPerFrame& c) {
             // Every text is followed by ", " and the slot is closed by ";", so the last text of a
             // slot has a trailing separator too. The "-" stands where the other per-frame
             // counters print their maximum.
             c.set("a");
             c.set("b");
           },
           1, 1),
       "row;-;a, b, ;"},
      {"texts over frames, an empty one between",
       line<StringPerFrame>(
           textRow,
           [](StringPerFrame& c) {
             c.set("x");
             // Frame 1 gets no set call and yields a bare ";", whereas the call in frame 2 still
             // leaves its ", " in the slot.
             service().nextFrame();
             service().nextFrame();
             c.set("");
           },
           3, 3),
       "row;-;x, ;;, ;"},
  };
  // A mismatch does not stop the loop, so the remaining cases still run and the situation text
  // tells which one failed.
  for (const LineCase& c : cases) EXPECT_EQ(c.report(), c.expected) << c.situation;
}

// The second reading of each counter is the real check: the same call must now give zeros, for the
// interval count as well as for the total.
TEST(CounterLines, ReportingClearsTheReportedValues) {
  TimingCounter timing("t", false);
  IntCounter events("e");
  CallCounterPerFrame calls("c");
  settleService();
  timing.addInterval(ticksOf(3.5));
  events.inc();
  calls.inc();
  EXPECT_EQ(timing.getReportAndClear(0, 1), "t: 3 / 1 (3 per time)");
  EXPECT_EQ(timing.getReportAndClear(0, 1), "t: 0 / 0 (0 per time)");
  EXPECT_EQ(events.getReportAndClear(0, 1), "e: 1 (1 per time)");
  EXPECT_EQ(events.getReportAndClear(0, 1), "e: 0 (0 per time)");
  EXPECT_EQ(calls.getReportAndClear(1, 1), "c;1;1;");
  EXPECT_EQ(calls.getReportAndClear(1, 1), "c;0;0;");
}

// Asking for 0 slots prints only the name and the empty maximum and must not clear slot 0. The
// recorded 5 then appears in the second report, once as the maximum and once as the slot.
TEST(CounterLines, SlotsBeyondTheReportedOnesWaitForALaterReport) {
  CallCounterPerFrame calls("c");
  StringPerFrame texts("s");
  settleService();
  calls.add(5);
  texts.set("kept");
  EXPECT_EQ(calls.getReportAndClear(0, 1), "c;0;");
  EXPECT_EQ(texts.getReportAndClear(0, 1), "s;-;");
  EXPECT_EQ(calls.getReportAndClear(1, 1), "c;5;5;");
  EXPECT_EQ(texts.getReportAndClear(1, 1), "s;-;kept, ;");
}

TEST(CounterLines, FrameFourHundredAndLaterShareTheLastSlot) {
  CallCounterPerFrame calls("c");
  settleService();
  for (int i = 0; i < 399; ++i) service().nextFrame();
  calls.inc();  // frame 399
  service().nextFrame();
  calls.inc();  // frame 400
  // Goes from frame 400 to 1000, far past the last slot, to show that the index is capped and does
  // not wrap around to an earlier slot.
  for (int i = 0; i < 600; ++i) service().nextFrame();
  calls.add(3);  // frame 1000
  std::string expected = "c;5;";
  // Slots 0 to 398 are empty; slot 399 gathers frames 399, 400 and 1000: 1 + 1 + 3 = 5.
  for (int i = 0; i < 399; ++i) expected += "0;";
  expected += "5;";
  EXPECT_EQ(calls.getReportAndClear(400, 1001), expected);
}

TEST(CounterLines, SlotCountsOutsideTheRangeAreClamped) {
  CallCounterPerFrame calls("c");
  settleService();
  calls.inc();
  // A negative count acts as 0, so this call leaves slot 0 alone and the next report still finds
  // the value.
  EXPECT_EQ(calls.getReportAndClear(-4, 1), "c;0;");
  const std::string all = calls.getReportAndClear(100000, 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), ';'),
            402);  // after the name, the maximum, 400 slots
  EXPECT_EQ(all.substr(0, 6), "c;1;1;");
}

// The intervals are given in raw ticks, so their length in milliseconds depends on the clock's
// rate. The expected numbers are therefore computed here and not written out.
TEST(CounterLines, TimesOfHundredsOfDaysAddUpExactly) {
  TimingCounterPerFrame longest("l", false);
  TimingCounterPerFrame mean("m", true);
  settleService();
  // 2^60 ticks, and below it 2^54 - 1. Added as integers they stay exact and within 64 bits.
  const long long huge = 1LL << 60;
  const long long almost = (1LL << 54) - 1;
  // A short interval before and another after the huge one: neither may replace it as the longest.
  longest.addInterval(ticksOf(5));
  longest.addInterval(huge);
  longest.addInterval(ticksOf(7));
  mean.addInterval(almost);
  mean.addInterval(almost);
  mean.addInterval(huge);
  // Whole milliseconds, also beyond the 32 bits of HighPerfCounter::milliseconds.
  auto ms = [](long long ticks) {
    // Adding 1000 ms to tick 0 yields the ticks per second. The result is truncated before it is
    // narrowed to float, the same order the counters' lines follow.
    const double perSecond = static_cast<double>(HighPerfCounter::addMilliseconds(0, 1000));
    return static_cast<float>(std::trunc(static_cast<double>(ticks) / perSecond * 1000.0));
  };
  const std::string longestValue = quenfold::ReportLine("").number(ms(huge)).take();
  // The mean divides the truncated sum of the three intervals, not three values truncated one by
  // one.
  const std::string meanValue =
      quenfold::ReportLine("").number(ms(2 * almost + huge) / 3.0f).take();
  EXPECT_EQ(longest.getReportAndClear(1, 1), "l;" + longestValue + ";" + longestValue + ";");
  EXPECT_EQ(mean.getReportAndClear(1, 1), "m;" + meanValue + ";" + meanValue + ";");
}

TEST(CounterLines, TimingTotalsAddUpExactlyPastWhatOneWordHolds) {
  TimingCounter timing("t", false);
  constexpr int kIntervals = (1 << 20) + 5;  // more than a stripe's word counts
  for (int i = 0; i < kIntervals; ++i) timing.addInterval(ticksOf(1));
  timing.addInterval(ticksOf(60000));  // longer than a word takes at once
  // 1,048,581 intervals of 1 ms plus one of 60,000 ms. The sum is below 2^24, so a float holds it
  // exactly and a single lost interval would change the average's inputs, while the count of
  // 1,048,582 is printed in full.
  const float ms = 1108581.0f;
  const std::string total = quenfold::ReportLine("").number(ms).take();
  const std::string average =
      quenfold::ReportLine("").number(ms / static_cast<float>(kIntervals + 1)).take();
  EXPECT_EQ(timing.getReportAndClear(0, 1),
            "t: " + total + " / 1048582 (" + average + " per time)");
  // Whatever was carried over from the full words has to be cleared as well, or it would surface
  // in this second line.
  EXPECT_EQ(timing.getReportAndClear(0, 1), "t: 0 / 0 (0 per time)");
}

// The frame count is the divisor here, so 0 would otherwise divide by zero; taken as 1 it gives 2
// / 1 = 2.
TEST(CounterLines, IntCounterTakesFramesBelowOneAsOne) {
  IntCounter events("e");
  events.inc();
  events.inc();
  EXPECT_EQ(events.getReportAndClear(0, 0), "e: 2 (2 per time)");
}

TEST(CounterCopies, CarryTheValuesButAreNeverReported) {
  CaptureReporter capture;
  IntCounter original("original");
  settleService();
  original.inc();
  original.inc();
  IntCounter copy(original);
  // Recorded in the copy alone: from here the copy holds 3 and the original 2, so a shared store
  // would show in either line.
  copy.inc();
  EXPECT_STREQ(copy.getName(), "original");
  quenfold::testing::runStatisticsCycle();
  // Asserted, not just expected, because the next line indexes the first report.
  ASSERT_EQ(capture.reports.size(), 1u);
  const auto& lines = capture.reports[0];
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "original: 2 (2 per time)"), 1);
  // Matches on the name alone, so a line from the copy would be found whatever value it showed.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("original", 0) == 0; }),
            1);
  EXPECT_EQ(copy.getReportAndClear(0, 1), "original: 3 (3 per time)");
}

// Twenty threads record different values, so a copy that missed one thread's share would give a
// wrong sum, count or maximum.
TEST(CounterCopies, CarryWhatEveryThreadRecorded) {
  IntCounter events("e");
  TimingCounter timing("t", false);
  TimingCounterPerFrame longest("l", false);
  TimingCounterPerFrame mean("m", true);
  CallCounterPerFrame calls("c");
  settleService();
  std::vector<std::thread> threads;
  for (int t = 0; t < 20; ++t) {
    // The loop variable is captured by value because it changes while the threads run; the
    // counters are shared by reference.
    threads.emplace_back([&, t] {
      events.inc();
      timing.addInterval(ticksOf(1.5));
      longest.addInterval(ticksOf(t + 0.5));
      mean.addInterval(ticksOf(t + 0.25));
      calls.add(t);
    });
  }
  // Every recording must be finished before the copies are taken, otherwise their values would
  // depend on timing.
  for (auto& thread : threads) thread.join();
  service().nextFrame();
  IntCounter eventsCopy(events);
  // Made with the other flag on purpose: had the assignment not carried it, the line would divide
  // by the one frame and read 30 / 1 instead of 30 / 20.
  TimingCounter timingCopy("other", true);
  timingCopy = timing;
  TimingCounterPerFrame longestCopy(longest), meanCopy(mean);
  CallCounterPerFrame callsCopy("other");
  callsCopy = calls;
  EXPECT_EQ(eventsCopy.getReportAndClear(0, 1), "e: 20 (20 per time)");
  EXPECT_EQ(timingCopy.getReportAndClear(0, 1), "t: 30 / 20 (1.5 per time)");
  // The largest value is 19.5 ms, cut to 19. The mean is (190 + 20 * 0.25) / 20 = 195 / 20 = 9.75,
  // and the calls are 0 + 1 + ... + 19 = 190.
  EXPECT_EQ(longestCopy.getReportAndClear(1, 1), "l;19;19;");
  EXPECT_EQ(meanCopy.getReportAndClear(1, 1), "m;9.75;9.75;");
  EXPECT_EQ(callsCopy.getReportAndClear(1, 1), "c;190;190;");
  // The sources keep their values.
  EXPECT_EQ(calls.getReportAndClear(1, 1), "c;190;190;");
  EXPECT_EQ(longest.getReportAndClear(1, 1), "l;19;19;");
}

TEST(CounterCopies, AssignmentKeepsTheTargetRegistered) {
  CaptureReporter capture;
  StringPerFrame target("target");
  StringPerFrame source("source");
  TimingCounterPerFrame timingTarget("timing", true);
  settleService();
  source.set("v");
  // The temporary is destroyed at the end of this statement; the target must still be reported
  // exactly once afterwards.
  timingTarget = TimingCounterPerFrame(timingTarget);  // self-copy through a temporary
  target = source;
  // Completes frame 0, so that the cycle's lines have one slot holding the text.
  service().nextFrame();
  quenfold::testing::runStatisticsCycle();
  ASSERT_EQ(capture.reports.size(), 1u);
  const auto& lines = capture.reports[0];
  // The target now carries the source's name and text; both are reported.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "source;-;v, ;"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "timing;0;0;"), 1);
}

TEST(Guards, TimeTheEnclosingBlock) {
  TimingCounter timing("g", false);
  TimingCounterPerFrame perFrame("p", false);
  settleService();
  {
    // The guards record when the block ends, so the lines may be read only after its closing
    // brace.
    TimingGuard guard(timing);
    TimingGuardPerFrame framed(perFrame);
    Thread::sleep(30);
  }
  int ms = -1, n = -1;
  float average = -1;
  const std::string line = timing.getReportAndClear(0, 1);
  // Three converted fields prove the line's shape; the measured time varies from run to run and
  // can only be checked against bounds.
  ASSERT_EQ(std::sscanf(line.c_str(), "g: %d / %d (%f per time)", &ms, &n, &average), 3) << line;
  EXPECT_EQ(n, 1);
  EXPECT_GE(ms, 30);
  EXPECT_LT(ms, 5000);
  int longest = -1, slot0 = -1;
  const std::string framedLine = perFrame.getReportAndClear(1, 1);
  ASSERT_EQ(std::sscanf(framedLine.c_str(), "p;%d;%d;", &longest, &slot0), 2) << framedLine;
  // With a single reported slot the maximum and the slot must be the same number.
  EXPECT_EQ(longest, slot0);
  EXPECT_GE(slot0, 30);
}

// The line builder must write numbers exactly as a classic-locale string
// stream with its default settings does.
TEST(ReportNumbers, AreWrittenAsAStringStreamWritesThem) {
  // Values around the switches of notation: at five digits 99999 is written in full while 99999.5
  // rounds up to 1e+05, and 0.0001 stays decimal while 0.00001 becomes 1e-05. The signed zero and
  // the ends of the float range are included too.
  std::vector<float> values = {0.0f,
                               -0.0f,
                               1.0f,
                               1.25f,
                               14.285714f,
                               99999.0f,
                               99999.5f,
                               100000.0f,
                               123456.0f,
                               0.0001f,
                               0.00001f,
                               1e-5f,
                               3.14159265f,
                               -2.5f,
                               1e30f,
                               std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::denorm_min(),
                               16777217.0f};
  // The constant seed repeats the same values on every run, so a failure can be reproduced.
  std::mt19937 random(42);
  std::uniform_int_distribution<int> ms(0, 2000000);
  std::uniform_int_distribution<int> divisor(1, 1000);
  // Quotients of whole milliseconds and a count, the kind of number the averages in the lines
  // consist of.
  for (int i = 0; i < 20000; ++i)
    values.push_back(static_cast<float>(ms(random)) / static_cast<float>(divisor(random)));
  for (float value : values) {
    std::ostringstream stream;
    // Fixes the decimal point whatever the global locale is. The precision is set to 5 because a
    // stream starts with 6, which would write 14.2857 where the lines have 14.286.
    stream.imbue(std::locale::classic());
    stream.precision(5);
    stream << value;
    EXPECT_EQ(quenfold::ReportLine("").number(value).take(), stream.str()) << value;
  }
  // The smallest int has no positive counterpart in its type, so a writer that simply negates the
  // value would fail on it.
  for (int value : {0, -1, 42, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
    std::ostringstream stream;
    stream << value;
    EXPECT_EQ(quenfold::ReportLine("").number(value).take(), stream.str());
  }
}

}  // namespace
