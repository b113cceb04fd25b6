// A reporter that keeps what the service hands it, and helpers shared by the
// statistics tests.
#ifndef QUENFOLD_TESTS_STATISTICS_SERVICE_CAPTURE_REPORTER_H
#define QUENFOLD_TESTS_STATISTICS_SERVICE_CAPTURE_REPORTER_H

#include <quenfold/clock.h>
#include <quenfold/statistics.h>

#include <cmath>
#include <string>
#include <vector>

#include "statistics/statistics_testing.h"

namespace statistics_test {

// Records the reporting steps as text ("begin", "add <line>", "end",
// "flush") and the lines of each flushed report. Installed as the service's
// reporter for its lifetime; the previous one is put back afterwards.
class CaptureReporter : public IStatisticsReporter {
 public:
  CaptureReporter() : previous_(quenfold::testing::setStatisticsReporter(this)) {}
  ~CaptureReporter() override { quenfold::testing::setStatisticsReporter(previous_); }

  void beginReport() override {
    steps.push_back("begin");
    pending_.clear();
  }
  void addReport(const std::string& line) override {
    steps.push_back("add " + line);
    pending_.push_back(line);
    onLine(line);
  }
  void endReport() override { steps.push_back("end"); }
  void flush() override {
    steps.push_back("flush");
    reports.push_back(pending_);
  }

  // Called on the reporting thread for every line.
  virtual void onLine(const std::string&) {}

  std::vector<std::string> steps;
  std::vector<std::vector<std::string>> reports;

 private:
  IStatisticsReporter* previous_;
  std::vector<std::string> pending_;
};

// High-resolution ticks of at least `ms` milliseconds (fractions included).
// Rounded up: conversions back to milliseconds truncate, and with a clock
// whose rate is no round number (the time-stamp counter's) a tick rounded
// down would read back just under `ms`, and a sum of them a whole unit low.
inline long long ticksOf(double ms) {
  const long long perSecond = HighPerfCounter::addMilliseconds(0, 1000);
  return static_cast<long long>(std::ceil(ms * static_cast<double>(perSecond) / 1000.0));
}

// Runs a cycle into a throw-away reporter: clears every registered counter's
// reported values and sets the frame index back to 0.
inline void settleService() {
  CaptureReporter discard;
  quenfold::testing::runStatisticsCycle();
}

}  // namespace statistics_test

#endif  // QUENFOLD_TESTS_STATISTICS_SERVICE_CAPTURE_REPORTER_H
