// Attached reporters, and the exposition's values, names and textfile.
#include <quenfold/metrics.h>
#include <quenfold/statistics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/statistics_service/capture_reporter.h"
#include "tests/statistics_exposition/sample_value.h"
#include "tests/support/test_support.h"

namespace {

using quenfold_test::readWholeFile;

using exposition_test::sampleValue;
using quenfold::testing::runStatisticsCycle;
using statistics_test::ticksOf;

// Logs its steps as "<tag>:<step>" into a log shared with other reporters;
// lines of counters other than the test's own are left out.
class LogReporter : public IStatisticsReporter {
 public:
  // The log is held by reference, so it must outlive the reporter. Sharing one vector is what lets
  // a test check the order of calls between reporters, not just within one.
  LogReporter(std::vector<std::string>& log, std::string tag) : log_(log), tag_(std::move(tag)) {}
  void beginReport() override { log_.push_back(tag_ + ":begin"); }
  void addReport(const std::string& line) override {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test. It
    // keeps the lines of "attached events" and drops those of counters that live elsewhere in the
    // process.
    if (line.rfind("attached ", 0) == 0) log_.push_back(tag_ + ":" + line);
  }
  void endReport() override { log_.push_back(tag_ + ":end"); }
  void flush() override { log_.push_back(tag_ + ":flush"); }

 private:
  std::vector<std::string>& log_;
  std::string tag_;
};

// Three reporters write into one log, and the whole log is compared, so a missing, doubled or
// misplaced call fails the test. The first cycle runs with A and B attached, the second after B
// has gone, the third with the first reporter alone.
TEST(AttachedReporters, GetEveryStepAfterTheFirstReporterInAttachmentOrder) {
  std::vector<std::string> log;
  LogReporter first(log, "F"), a(log, "A"), b(log, "B");
  IStatisticsReporter* previous = quenfold::testing::setStatisticsReporter(&first);
  IntCounter counter("attached events");
  statistics_test::settleService();
  quenfold::testing::setStatisticsReporter(&first);
  // Drops whatever the setup above has logged, so that the comparison starts with the cycle run
  // below.
  log.clear();

  StatisticsReporters::attach(&a);
  {
    StatisticsReporterAttachment attachment(b);
    // These three calls must change nothing: the expected log has A once per step, still ahead of
    // B, and F once per step in front.
    StatisticsReporters::attach(&a);      // already attached
    StatisticsReporters::attach(&first);  // the first reporter
    StatisticsReporters::attach(nullptr);
    counter.inc();
    runStatisticsCycle();
  }
  // Steps are interleaved: a step reaches all three reporters before the next one starts. A cycle
  // that ran one reporter from begin to flush before turning to the next would fail here.
  const std::vector<std::string> expected = {"F:begin",
                                             "A:begin",
                                             "B:begin",
                                             "F:attached events: 1 (1 per time)",
                                             "A:attached events: 1 (1 per time)",
                                             "B:attached events: 1 (1 per time)",
                                             "F:end",
                                             "A:end",
                                             "B:end",
                                             "F:flush",
                                             "A:flush",
                                             "B:flush"};
  EXPECT_EQ(log, expected);

  // The attachment has detached B; detach() takes A off.
  log.clear();
  // The first cycle took the count of 1, so this one reports 0. A counter without new events still
  // gets its line.
  runStatisticsCycle();
  StatisticsReporters::detach(&a);
  runStatisticsCycle();
  const std::vector<std::string> after = {"F:begin",
                                          "A:begin",
                                          "F:attached events: 0 (0 per time)",
                                          "A:attached events: 0 (0 per time)",
                                          "F:end",
                                          "A:end",
                                          "F:flush",
                                          "A:flush",
                                          "F:begin",
                                          "F:attached events: 0 (0 per time)",
                                          "F:end",
                                          "F:flush"};
  EXPECT_EQ(log, after);
  // The first reporter is a local of this test, so it has to be uninstalled before it goes out of
  // scope. The EXPECT checks above do not return on failure, so this line is reached even then.
  quenfold::testing::setStatisticsReporter(previous);
}

// The console reporter is never detached by hand; the end of the inner block must do it. The first
// cycle shows that it was really attached, without which the empty output of the second would
// prove nothing.
TEST(AttachedReporters, TheLibraryReportersDetachThemselvesWhenDestroyed) {
  statistics_test::CaptureReporter capture;
  {
    ConsoleStatisticsReporter console;
    StatisticsReporters::attach(&console);
    testing::internal::CaptureStdout();
    runStatisticsCycle();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("======="), std::string::npos);
  }
  testing::internal::CaptureStdout();
  runStatisticsCycle();  // would call the destroyed console reporter
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(capture.reports.size(), 2u);
}

TEST(Exposition, SumsTheReportedValuesOfEveryCycle) {
  statistics_test::CaptureReporter capture;
  // The frame total is not tied to a counter of this test and may already hold earlier frames, so
  // only its growth by 3 is checked.
  const double framesBefore =
      sampleValue(StatisticsExposition::text(), "quenfold_statistics_frames_total");
  IntCounter events("sum events");
  TimingCounter work("sum work", false);
  TimingCounterPerFrame frame("sum frame", false);
  CallCounterPerFrame calls("sum calls");
  Statistics& service = Statistics::getInstance();
  statistics_test::settleService();

  // Two cycles follow: the first takes 3 events and two frames (4 ms with 3 calls, 40 ms with 7),
  // the second 2 events and one frame (300 ms with -1).
  for (int i = 0; i < 3; ++i) events.inc();
  work.addInterval(ticksOf(5));
  work.addInterval(ticksOf(5));
  frame.addInterval(ticksOf(4));
  calls.add(3);
  service.nextFrame();
  frame.addInterval(ticksOf(40));
  calls.add(7);
  service.nextFrame();
  runStatisticsCycle();
  events.inc();
  events.inc();
  frame.addInterval(ticksOf(300));
  calls.add(-1);
  service.nextFrame();
  runStatisticsCycle();

  const std::string text = StatisticsExposition::text();
  // Dividing by the ticks of 1000 ms gives seconds. Starting from ticks keeps any rounding done by
  // ticksOf the same on both sides.
  const auto seconds = [](long long ticks) {
    return static_cast<double>(ticks) / static_cast<double>(ticksOf(1000));
  };
  // Buckets are cumulative: 4 ms first counts at 0.005, 40 ms at 0.05 and 300 ms at 0.5, which
  // gives 0, 1, 1, 2, 2, 3.
  const std::string h = "quenfold_frame_time_seconds";
  // The frames of 3, 7 and -1 calls give 1 up to the limit 2 (the -1), 2 at 5 and 3 at 10.
  const std::string c = "quenfold_frame_calls";
  // Sums and counts run over both cycles, but the maxima are those of the last one: calls show 0
  // although an earlier frame had 7.
  const struct {
    std::string sample;
    double value;
  } expected[] = {
      {"quenfold_events_total{counter=\"sum events\"}", 5},
      {"quenfold_timing_seconds_total{counter=\"sum work\"}", seconds(2 * ticksOf(5))},
      {"quenfold_timing_intervals_total{counter=\"sum work\"}", 2},
      {h + "_bucket{counter=\"sum frame\",le=\"0.0025\"}", 0},
      {h + "_bucket{counter=\"sum frame\",le=\"0.005\"}", 1},
      {h + "_bucket{counter=\"sum frame\",le=\"0.0333\"}", 1},
      {h + "_bucket{counter=\"sum frame\",le=\"0.05\"}", 2},
      {h + "_bucket{counter=\"sum frame\",le=\"0.25\"}", 2},
      {h + "_bucket{counter=\"sum frame\",le=\"0.5\"}", 3},
      {h + "_bucket{counter=\"sum frame\",le=\"+Inf\"}", 3},
      {h + "_sum{counter=\"sum frame\"}", seconds(ticksOf(4) + ticksOf(40) + ticksOf(300))},
      {h + "_count{counter=\"sum frame\"}", 3},
      {"quenfold_frame_time_max_seconds{counter=\"sum frame\"}", seconds(ticksOf(300))},
      {c + "_bucket{counter=\"sum calls\",le=\"0\"}", 1},
      {c + "_bucket{counter=\"sum calls\",le=\"2\"}", 1},
      {c + "_bucket{counter=\"sum calls\",le=\"5\"}", 2},
      {c + "_bucket{counter=\"sum calls\",le=\"10\"}", 3},
      {c + "_bucket{counter=\"sum calls\",le=\"+Inf\"}", 3},
      {c + "_sum{counter=\"sum calls\"}", 10},  // the frame of -1 call counts 0
      {c + "_count{counter=\"sum calls\"}", 3},
      {"quenfold_frame_calls_max{counter=\"sum calls\"}", 0},
      {"quenfold_statistics_frames_total", framesBefore + 3},
  };
  for (const auto& e : expected) EXPECT_DOUBLE_EQ(sampleValue(text, e.sample), e.value) << e.sample;
  EXPECT_EQ(capture.reports.size(), 2u);
}

TEST(Exposition, AnyCounterNameGivesAValidLabel) {
  statistics_test::CaptureReporter capture;
  // Quotes, backslashes and newlines are escaped. Each byte outside a valid UTF-8 sequence becomes
  // its own replacement character, so the two bytes of the cut sequence give two and the
  // surrogate's three give three. Valid sequences of two to four bytes pass unchanged.
  const struct {
    const char* name;
    const char* label;
  } cases[] = {
      {"quo\"te", "quo\\\"te"},
      {"back\\slash", "back\\\\slash"},
      {"line\nend", "line\\nend"},
      {"bad \xff\xfe bytes", "bad \xef\xbf\xbd\xef\xbf\xbd bytes"},
      {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
      {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
      {"fine \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "fine \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
  };
  // Holding the counters by pointer keeps them in place while the vector grows.
  std::vector<std::unique_ptr<IntCounter>> counters;
  for (const auto& c : cases) counters.push_back(std::make_unique<IntCounter>(c.name));
  for (auto& counter : counters) counter->inc();
  runStatisticsCycle();
  const std::string text = StatisticsExposition::text();
  for (const auto& c : cases) {
    EXPECT_EQ(sampleValue(text, std::string("quenfold_events_total{counter=\"") + c.label + "\"}"),
              1)
        << c.label;
  }
  // The CSV lines keep the names as they are.
  EXPECT_NE(std::find(capture.reports.back().begin(), capture.reports.back().end(),
                      "line\nend: 1 (1 per time)"),
            capture.reports.back().end());
}

TEST(Exposition, TextfileIsReplacedAfterEachCycleAndAnUnwritableFolderLosesOneCycle) {
  statistics_test::CaptureReporter capture;
  IntCounter counter("textfile events");
  // Clears what an earlier run may have left, since the first cycle must find no folder.
  std::filesystem::remove_all("textfile");
  const std::string path = "textfile/quenfold.prom";
  StatisticsExposition::writeTextfile(path);

  counter.inc();
  runStatisticsCycle();  // no folder yet: this cycle's file is lost
  EXPECT_FALSE(std::filesystem::exists("textfile"));
  // The failed write does not keep the cycle from its reporter.
  EXPECT_EQ(capture.reports.size(), 1u);

  std::filesystem::create_directory("textfile");
  counter.inc();
  runStatisticsCycle();
  const std::string text = StatisticsExposition::text();
  EXPECT_EQ(readWholeFile(path), text);
  // The total is 2, not 1: the event of the cycle whose file was lost is still counted.
  EXPECT_EQ(sampleValue(text, "quenfold_events_total{counter=\"textfile events\"}"), 2);
  // Nothing but the file itself is left in its folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("textfile"),
                          std::filesystem::directory_iterator()),
            1);

  StatisticsExposition::writeTextfile("");
  counter.inc();
  runStatisticsCycle();
  // The text was taken before the third event, so an equal file shows that this cycle did not
  // write it.
  EXPECT_EQ(readWholeFile(path), text);
  EXPECT_EQ(capture.reports.size(), 3u);
}

}  // namespace
