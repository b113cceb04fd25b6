// The reporting thread's own five-second cycle, writing stats.csv, and the
// end of a program whose service still runs.
#include <quenfold/statistics.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "primitives/load_order.h"
#include "statistics/statistics_impl.h"
#include "statistics/statistics_testing.h"
#include "tests/support/test_support.h"

namespace {

using quenfold_test::readWholeFile;

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
const std::string kEol = "\r\n";
#else
const std::string kEol = "\n";
#endif

// Constructed before the library's reporters, so destroyed after them: by
// then the service must have been stopped and have no reporter left.
struct CheckedAtExit {
  ~CheckedAtExit() {
    if (!armed) return;
    const bool ended = quenfold::statistics().join(0);
    const bool detached = quenfold::testing::setStatisticsReporter(nullptr) == nullptr;
    if (!ended || !detached) {
      std::fprintf(stderr, "statistics service still reporting at exit (ended %d, detached %d)\n",
                   ended, detached);
      std::_Exit(3);
    }
  }
  bool armed = false;
};
__attribute__((init_priority(150))) CheckedAtExit checkedAtExit;

TEST(ReportingThread, ReportsFiveSecondsAfterStartAndStopsWithoutAFurtherReport) {
  { std::ofstream("stats.csv") << "from an earlier run\n"; }
  static IntCounter events("events");
  Statistics& service = Statistics::getInstance();
  for (int i = 0; i < 6; ++i) events.inc();
  for (int i = 0; i < 3; ++i) service.nextFrame();

  const auto started = Clock::now();
  service.start();
  const std::string end = ";" + kEol + ";" + kEol;
  std::string content = readWholeFile("stats.csv");
  while ((content.size() < end.size() ||
          content.compare(content.size() - end.size(), end.size(), end) != 0) &&
         Clock::now() - started < std::chrono::seconds(9)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    content = readWholeFile("stats.csv");
  }
  const auto reported = Clock::now() - started;
  // The first report of the process replaces the earlier content.
  EXPECT_EQ(content, "events: 6 (2 per time)" + kEol + ";" + kEol + ";" + kEol);
  EXPECT_GE(reported, std::chrono::milliseconds(4900));
  EXPECT_LT(reported, std::chrono::milliseconds(7000));

  // Now in the wait for the next cycle.
  const auto stopping = Clock::now();
  service.stop();
  EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(1));
  EXPECT_EQ(readWholeFile("stats.csv"), content);
  EXPECT_EQ(service.getFrameIndex(), 0);

  // Left running: the end of the program must stop it before the reporters go.
  service.start();
  checkedAtExit.armed = true;
}

}  // namespace
