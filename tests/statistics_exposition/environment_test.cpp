// The two environment variables, read at the service's first start: a busy
// address is one line on standard error and the program goes on; the
// textfile is written after each cycle.
#include <quenfold/metrics.h>
#include <quenfold/statistics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/statistics_service/capture_reporter.h"
#include "tests/statistics_exposition/sample_value.h"

namespace {

void setVariable(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

TEST(ExpositionEnvironment, ABusyAddressIsOneErrorLineAndTheTextfileIsWritten) {
  std::string busy = "127.0.0.1:9";
  try {
    busy = "127.0.0.1:" + std::to_string(StatisticsExposition::serve("127.0.0.1:0"));
  } catch (const std::runtime_error& e) {
    // Without the HTTP library every address fails the same way.
#ifdef QUENFOLD_TEST_HTTP
    FAIL() << e.what();
#endif
  }
  std::filesystem::remove("environment.prom");
  setVariable("QUENFOLD_METRICS_ADDRESS", busy);
  setVariable("QUENFOLD_METRICS_TEXTFILE", "environment.prom");
  statistics_test::CaptureReporter capture;
  IntCounter counter("environment events");
  counter.inc();

  testing::internal::CaptureStderr();
  Statistics::getInstance().start();
  Statistics::getInstance().stop();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  // The prefix of every line the library writes there.
  EXPECT_EQ(errors.rfind("Quenfold: QUENFOLD_METRICS_ADDRESS: ", 0), 0u) << errors;
  EXPECT_NE(errors.find(busy), std::string::npos) << errors;

  quenfold::testing::runStatisticsCycle();
  EXPECT_EQ(capture.reports.size(), 1u);
  ASSERT_TRUE(std::filesystem::exists("environment.prom"));
  EXPECT_EQ(exposition_test::sampleValue(StatisticsExposition::text(),
                                         "quenfold_events_total{counter=\"environment events\"}"),
            1);

  // Read once: a later start does not serve or report again.
  testing::internal::CaptureStderr();
  Statistics::getInstance().start();
  Statistics::getInstance().stop();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
