// The textfile when it cannot be written: one line on standard error when
// that starts and one when it ends; a file size limit loses the cycle's file
// without a signal; a dangling symbolic link is written through.
#include <quenfold/metrics.h>
#include <quenfold/statistics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

#include "tests/statistics_service/capture_reporter.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using quenfold::testing::runStatisticsCycle;
using quenfold_test::readWholeFile;

// The lines a cycle writes on standard error.
std::string cycleErrors() {
  testing::internal::CaptureStderr();
  runStatisticsCycle();
  return testing::internal::GetCapturedStderr();
}

int lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// A std::filesystem::path names the file it holds, beyond ASCII too, on
// both platforms.
TEST(Textfile, PathNamesTheFileItHolds) {
  statistics_test::CaptureReporter capture;
  IntCounter counter("textfile path");
  counter.inc();
  const fs::path path = fs::current_path() / fs::u8path("\xC2\xA7 quenfold.prom");
  fs::remove(path);
  StatisticsExposition::writeTextfile(path);
  EXPECT_EQ(cycleErrors(), "");
  EXPECT_TRUE(fs::exists(path));
  StatisticsExposition::writeTextfile("");
  fs::remove(path);
}

TEST(Textfile, SaysOnceWhenItCannotBeWrittenAndOnceWhenItIsAgain) {
  statistics_test::CaptureReporter capture;
  IntCounter counter("textfile errors");
  counter.inc();
  fs::remove_all("missing");
  const std::string path = "missing/quenfold.prom";
  StatisticsExposition::writeTextfile(path);

  const std::string first = cycleErrors();
  EXPECT_EQ(lines(first), 1) << first;
  EXPECT_NE(first.find("\"" + path + "\""), std::string::npos) << first;
  EXPECT_EQ(cycleErrors(), "");
  EXPECT_EQ(cycleErrors(), "");

  fs::create_directory("missing");
  const std::string recovered = cycleErrors();
  EXPECT_EQ(lines(recovered), 1) << recovered;
  EXPECT_NE(recovered.find("written again"), std::string::npos) << recovered;
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(cycleErrors(), "");

  fs::remove_all("missing");
  EXPECT_EQ(lines(cycleErrors()), 1);
  StatisticsExposition::writeTextfile("");
}

#ifndef _WIN32
TEST(Textfile, AFileSizeLimitLosesTheCycleWithoutASignal) {
  // SIGXFSZ keeps its default action, which would end this program.
  ASSERT_EQ(std::signal(SIGXFSZ, SIG_DFL), SIG_DFL);
  statistics_test::CaptureReporter capture;
  // A counter keeps its name's pointer: the name outlives it.
  static const std::string longName(3000, 'n');
  IntCounter counter(longName.c_str());
  counter.inc();
  fs::remove_all("limited");
  fs::create_directory("limited");
  const std::string path = "limited/quenfold.prom";
  { std::ofstream(path, std::ios::binary) << "before\n"; }
  StatisticsExposition::writeTextfile(path);

  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
  rlimit small = original;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string errors = cycleErrors();
  setrlimit(RLIMIT_FSIZE, &original);

  EXPECT_EQ(lines(errors), 1) << errors;
  EXPECT_EQ(readWholeFile(path), "before\n");
  EXPECT_EQ(std::distance(fs::directory_iterator("limited"), fs::directory_iterator()), 1);
  sigset_t pending;
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGXFSZ), 0);
  StatisticsExposition::writeTextfile("");
}

TEST(Textfile, ADanglingLinkIsWrittenThrough) {
  statistics_test::CaptureReporter capture;
  IntCounter counter("textfile link");
  counter.inc();
  fs::remove_all("linked");
  fs::create_directories("linked/target");
  fs::create_symlink("target/quenfold.prom", "linked/quenfold.prom");
  StatisticsExposition::writeTextfile("linked/quenfold.prom");

  EXPECT_EQ(cycleErrors(), "");
  EXPECT_TRUE(fs::is_symlink("linked/quenfold.prom"));
  EXPECT_EQ(readWholeFile("linked/target/quenfold.prom"), StatisticsExposition::text());
  StatisticsExposition::writeTextfile("");
}
#endif

}  // namespace
