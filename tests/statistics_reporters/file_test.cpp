// The layout of stats.csv and of the console report.
#include <quenfold/statistics.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/statistics_service/capture_reporter.h"
#include "statistics/statistics_testing.h"
#include "tests/support/test_support.h"

namespace {

using quenfold_test::readWholeFile;

#ifdef _WIN32
const std::string kEol = "\r\n";  // the text mode's line end
#else
const std::string kEol = "\n";
#endif

// Plays the service's part for one report: begin, one addReport() per line, end, then flush. The
// callers check the output right after it returns.
void report(IStatisticsReporter& reporter, std::initializer_list<const char*> lines) {
  reporter.beginReport();
  for (const char* line : lines) reporter.addReport(line);
  reporter.endReport();
  reporter.flush();
}

// Must stay the first test: it needs the first flush of the process.
TEST(FileReporter, FirstReportOfTheProcessTruncatesAndLaterOnesAppend) {
  { std::ofstream("stats.csv", std::ios::binary) << "from an earlier run" << kEol; }
  FileStatisticsReporter reporter;
  // The empty line must leave no trace in the file, while two lines of a lone ";" close the
  // report.
  report(reporter, {"frame;17;16;15;17;", "", "loads: 6 (2 per time)"});
  const std::string first =
      "frame;17;16;15;17;" + kEol + "loads: 6 (2 per time)" + kEol + ";" + kEol + ";" + kEol;
  EXPECT_EQ(readWholeFile("stats.csv"), first);

  // Any instance appends from now on, also one with nothing but empty lines.
  FileStatisticsReporter another;
  report(another, {"", ""});
  EXPECT_EQ(readWholeFile("stats.csv"), first + ";" + kEol + ";" + kEol);
}

TEST(FileReporter, AnUnopenableFileLosesTheReportAndTheNextOneAppends) {
  std::filesystem::remove("stats.csv");
  // A directory under that name cannot be opened for writing, which makes the next report fail.
  std::filesystem::create_directory("stats.csv");
  FileStatisticsReporter reporter;
  report(reporter, {"lost"});
  std::filesystem::remove("stats.csv");
  { std::ofstream("stats.csv", std::ios::binary) << "other" << kEol; }
  report(reporter, {"kept"});
  EXPECT_EQ(readWholeFile("stats.csv"), "other" + kEol + "kept" + kEol + ";" + kEol + ";" + kEol);
}

TEST(FileReporter, TheServiceWritesOneLinePerCounterAndTheTwoSeparators) {
  TimingCounterPerFrame frame("frame", false);
  CallCounterPerFrame draws("draws");
  IntCounter loads("loads");
  StringPerFrame quiet("quiet");  // never empty: "quiet;-;;;;"
  // Brings the frame index back to 0, so the three frames below fill the first three slots. Its
  // output goes to a throw-away reporter and not into stats.csv.
  statistics_test::settleService();
  Statistics& service = Statistics::getInstance();
  // Shown as whole milliseconds, fractions cut off: 16.2, 15.9 and 17.04 become 16, 15 and 17,
  // with the maximum 17 put in front.
  const double longest[] = {16.2, 15.9, 17.04};
  const int calls[] = {10, 12, 11};
  for (int f = 0; f < 3; ++f) {
    frame.addInterval(statistics_test::ticksOf(longest[f]));
    draws.add(calls[f]);
    loads.inc();
    loads.inc();
    service.nextFrame();
  }
  // Earlier tests may have left content in stats.csv, so just the part this cycle appends is
  // compared.
  const std::string before = readWholeFile("stats.csv");
  quenfold::testing::runStatisticsCycle();
  const std::string after = readWholeFile("stats.csv");
  // Has to be an ASSERT: if the file had become shorter, the substr() below would throw.
  ASSERT_EQ(after.compare(0, before.size(), before), 0);
  EXPECT_EQ(after.substr(before.size()), "frame;17;16;15;17;" + kEol + "draws;12;10;12;11;" + kEol +
                                             "loads: 6 (2 per time)" + kEol + "quiet;-;;;;" + kEol +
                                             ";" + kEol + ";" + kEol);
}

TEST(ConsoleReporter, FramesEveryLineIncludingEmptyOnes) {
  std::ostringstream out;
  std::streambuf* original = std::cout.rdbuf(out.rdbuf());
  ConsoleStatisticsReporter reporter;
  report(reporter, {"a: 1 (1 per time)", "", "row;0;"});
  // Put back before the check and before `out` goes away, or std::cout would keep writing into a
  // destroyed buffer.
  std::cout.rdbuf(original);
  EXPECT_EQ(out.str(),
            std::string(39, '=') + "\na: 1 (1 per time)\n\nrow;0;\n" + std::string(39, '-') + "\n");
}

}  // namespace
