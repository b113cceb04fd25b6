// Copies of the five counters: a copy, constructed or assigned, carries the
// source's name, flag and values and nothing else of it; only the counters
// constructed by name are reported.
#include <quenfold/statistics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/statistics_service/capture_reporter.h"

namespace {

using statistics_test::CaptureReporter;
using statistics_test::settleService;
using statistics_test::ticksOf;

// Records into a counter made as "source" in frame 0 and copies it twice by
// construction and once by assignment to a counter made as "target" (with
// the other flag where the class has one). `expected` is the source's line
// for one slot and one frame, which is what the cycle reports after one
// frame.
template <typename Counter>
void expectCopiesCarryTheSource(std::function<Counter(const char*)> make,
                                std::function<void(Counter&)> record, const std::string& expected) {
  CaptureReporter capture;
  Counter source = make("source");
  settleService();
  record(source);
  Statistics::getInstance().nextFrame();
  {
    Counter copy(source);
    EXPECT_STREQ(copy.getName(), "source");
    EXPECT_EQ(copy.getReportAndClear(1, 1), expected);
  }  // clearing and destroying the copy leave the source as it was
  const Counter kept(source);
  Counter target = make("target");
  target = source;
  EXPECT_STREQ(target.getName(), "source");
  quenfold::testing::runStatisticsCycle();
  ASSERT_EQ(capture.reports.size(), 1u);
  const std::vector<std::string>& lines = capture.reports[0];
  // The source and the assigned target, not the constructed copy.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 2) << ::testing::PrintToString(lines);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("target", 0) == 0; }),
            0);
}

TEST(CounterCopies, CarryNameFlagAndValuesOfEveryClass) {
  {
    SCOPED_TRACE("TimingCounter");
    expectCopiesCarryTheSource<TimingCounter>(
        [](const char* name) { return TimingCounter(name, name[0] == 's'); },
        [](TimingCounter& c) {
          c.addInterval(ticksOf(1.5));
          c.addInterval(ticksOf(2.5));
        },
        "source: 4 / 1 (4 per time)");  // per frame: the target's own flag would divide by 2
  }
  {
    SCOPED_TRACE("IntCounter");
    expectCopiesCarryTheSource<IntCounter>([](const char* name) { return IntCounter(name); },
                                           [](IntCounter& c) {
                                             for (int i = 0; i < 3; ++i) c.inc();
                                           },
                                           "source: 3 (3 per time)");
  }
  {
    SCOPED_TRACE("TimingCounterPerFrame");
    expectCopiesCarryTheSource<TimingCounterPerFrame>(
        [](const char* name) { return TimingCounterPerFrame(name, name[0] == 's'); },
        [](TimingCounterPerFrame& c) {
          c.addInterval(ticksOf(1));
          c.addInterval(ticksOf(3));
        },
        "source;2;2;");  // the mean: the target's own flag would give the longest, 3
  }
  {
    SCOPED_TRACE("CallCounterPerFrame");
    expectCopiesCarryTheSource<CallCounterPerFrame>(
        [](const char* name) { return CallCounterPerFrame(name); },
        [](CallCounterPerFrame& c) {
          c.add(5);
          c.inc();
        },
        "source;6;6;");
  }
  {
    SCOPED_TRACE("StringPerFrame");
    expectCopiesCarryTheSource<StringPerFrame>(
        [](const char* name) { return StringPerFrame(name); },
        [](StringPerFrame& c) {
          c.set("a");
          c.set("b");
        },
        "source;-;a, b, ;");
  }
}

}  // namespace
