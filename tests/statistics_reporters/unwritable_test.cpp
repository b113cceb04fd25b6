// Reports that cannot be written: the first of a process cannot open
// stats.csv, so it is lost and the next one appends instead of truncating;
// a report that does not fit and a stats.csv that is no file lose the cycle
// alone.
#include <quenfold/statistics.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <string>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/support/test_support.h"

namespace {

using quenfold_test::readWholeFile;

#ifdef _WIN32
const std::string kEol = "\r\n";
#else
const std::string kEol = "\n";
#endif

void report(FileStatisticsReporter& reporter, const std::string& line) {
  reporter.addReport(line);
  reporter.endReport();
  reporter.flush();
}

TEST(FileReporter, AFailedFirstReportLeavesTheNextToAppend) {
  std::filesystem::remove_all("stats.csv");
  std::filesystem::create_directory("stats.csv");  // unopenable, also for root
  FileStatisticsReporter reporter;
  reporter.addReport("lost");
  reporter.endReport();
  reporter.flush();

  std::filesystem::remove("stats.csv");
  { std::ofstream("stats.csv", std::ios::binary) << "written meanwhile" << kEol; }
  reporter.addReport("kept");
  reporter.endReport();
  reporter.flush();

  EXPECT_EQ(readWholeFile("stats.csv"),
            "written meanwhile" + kEol + "kept" + kEol + ";" + kEol + ";" + kEol);
}

#ifndef _WIN32
TEST(FileReporter, AReportThatDoesNotFitIsLostWhole) {
  // A file size limit stands in for a full disk: both cut a write short.
  // SIGXFSZ keeps its default action, which would end this program.
  ASSERT_EQ(std::signal(SIGXFSZ, SIG_DFL), SIG_DFL);
  std::filesystem::remove_all("stats.csv");
  { std::ofstream("stats.csv", std::ios::binary) << "before" << kEol; }
  FileStatisticsReporter reporter;
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
  rlimit small = original;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  report(reporter, std::string(10000, 'x'));
  setrlimit(RLIMIT_FSIZE, &original);
  EXPECT_EQ(readWholeFile("stats.csv"), "before" + kEol);
  sigset_t pending;
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGXFSZ), 0);

  report(reporter, "next");
  EXPECT_EQ(readWholeFile("stats.csv"), "before" + kEol + "next" + kEol + ";" + kEol + ";" + kEol);
}

TEST(FileReporter, AFifoIsNoStatisticsFileAndIsNotWaitedOn) {
  std::filesystem::remove_all("stats.csv");
  ASSERT_EQ(mkfifo("stats.csv", 0600), 0);
  FileStatisticsReporter reporter;
  auto flushing = std::async(std::launch::async, [&] { report(reporter, "lost"); });
  if (flushing.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // A reader lets the blocked opening go on, so the test can end.
    const int reader = open("stats.csv", O_RDONLY | O_NONBLOCK);
    flushing.wait();
    close(reader);
    FAIL() << "the flush waited for a reader of the FIFO";
  }
  std::filesystem::remove("stats.csv");
  report(reporter, "kept");
  EXPECT_EQ(readWholeFile("stats.csv"), "kept" + kEol + ";" + kEol + ";" + kEol);
}
#endif

}  // namespace
