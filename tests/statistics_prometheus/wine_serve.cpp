// The Win32 half of the scrape under Wine (wine_scrape.sh is the other):
// serves known values of two cycles on a free loopback port, writes the
// port to "port.txt", and ends when the script creates "stop" or after
// 60 s, so it never outlives a failed run for long.
#include <quenfold/metrics.h>
#include <quenfold/statistics.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/statistics_service/capture_reporter.h"

int main() {
  using namespace std::chrono_literals;
  statistics_test::CaptureReporter capture;
  IntCounter events("wine events");
  TimingCounter work("wine work", false);
  const int port = StatisticsExposition::serve("127.0.0.1:0");
  statistics_test::settleService();

  for (int i = 0; i < 3; ++i) events.inc();
  work.addInterval(statistics_test::ticksOf(5));
  work.addInterval(statistics_test::ticksOf(5));
  Statistics::getInstance().nextFrame();
  quenfold::testing::runStatisticsCycle();
  events.inc();
  events.inc();
  Statistics::getInstance().nextFrame();
  quenfold::testing::runStatisticsCycle();

  // Written whole before the script can see the name.
  std::ofstream("port.tmp") << port << "\n";
  std::filesystem::rename("port.tmp", "port.txt");
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!std::filesystem::exists("stop") && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  return 0;
}
