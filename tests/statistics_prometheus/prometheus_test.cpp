// The exposition served over HTTP and scraped by a real Prometheus server
// (started here on a free loopback port, stopped also when a check fails):
// what its query API answers is what the counters recorded over two cycles.
// promtool accepts the HTTP body and the textfile; a busy port is an error.
#include <quenfold/metrics.h>
#include <quenfold/statistics.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/statistics_exposition/sample_value.h"
#include "tests/statistics_service/capture_reporter.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

using quenfold_test::readWholeFile;

using namespace std::chrono_literals;
using exposition_test::sampleValue;
using statistics_test::ticksOf;

// A child process with its standard output and error in `log`; killed and
// waited for when the object goes, so no test leaves one behind.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& log,
        const std::string& input = "") {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int failed = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + args[0]);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (wait(5s) < 0) {
      kill(pid_, SIGKILL);
      wait(5s);
    }
  }

  // The exit status once the child ends within `limit`; -1 (and still
  // running) when it does not.
  int wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      if (done < 0 || std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(20ms);
    }
  }

 private:
  pid_t pid_ = 0;
};

// Runs a short command to its end (bounded), returning its output and
// error output.
std::string run(const std::vector<std::string>& args, int* status = nullptr,
                const std::string& input = "") {
  quenfold_test::ProgramOptions options;
  options.input = input;
  options.limit = std::chrono::seconds(20);
  const quenfold_test::ProgramRun done = quenfold_test::runProgram(args, options);
  if (status != nullptr) *status = done.status;
  return done.out + done.err;
}

std::string fetch(const std::string& url) { return run({"curl", "-s", "--max-time", "5", url}); }

// A loopback port nobody listens on right now.
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

class PrometheusServer {
 public:
  explicit PrometheusServer(int targetPort)
      : port_(freePort()), folder_(std::filesystem::absolute("prometheus")) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "data");
    std::ofstream(folder_ / "prometheus.yml")
        << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
        << "scrape_configs:\n  - job_name: quenfold\n    static_configs:\n"
        << "      - targets: ['127.0.0.1:" << targetPort << "']\n";
    child_ = std::make_unique<Child>(
        std::vector<std::string>{"prometheus",
                                 "--config.file=" + (folder_ / "prometheus.yml").string(),
                                 "--storage.tsdb.path=" + (folder_ / "data").string(),
                                 "--web.listen-address=127.0.0.1:" + std::to_string(port_)},
        (folder_ / "log.txt").string());
  }

  // The value of the instant query `expr`, NaN while it has none.
  double query(const std::string& expr) {
    const std::string body =
        run({"curl", "-s", "--max-time", "5", "-G", "--data-urlencode", "query=" + expr,
             "http://127.0.0.1:" + std::to_string(port_) + "/api/v1/query"});
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || json.value("status", "") != "success") return std::nan("");
    const auto& result = json["data"]["result"];
    if (!result.is_array() || result.size() != 1) return std::nan("");
    return std::stod(result[0]["value"][1].get<std::string>());
  }

  // Waits (bounded) until `expr` answers `value`; returns the last answer.
  double awaitValue(const std::string& expr, double value, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    double answer = query(expr);
    while (!(std::fabs(answer - value) < 1e-9) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(250ms);
      answer = query(expr);
    }
    return answer;
  }

  std::string log() const { return readWholeFile((folder_ / "log.txt").string()); }

 private:
  int port_;
  std::filesystem::path folder_;
  std::unique_ptr<Child> child_;
};

TEST(Prometheus, ScrapesWhatTheCountersRecordedOverTwoCycles) {
  statistics_test::CaptureReporter capture;
  IntCounter events("e2e events");
  TimingCounter work("e2e work", false);
  TimingCounterPerFrame frame("e2e frame", false);
  CallCounterPerFrame calls("e2e calls");
  IntCounter odd("odd \"name\" \\ with\nline end and \xff\xfe bytes");
  Statistics& service = Statistics::getInstance();
  const int port = StatisticsExposition::serve("127.0.0.1:0");
  ASSERT_GT(port, 0);
  StatisticsExposition::writeTextfile("e2e.prom");
  statistics_test::settleService();

  // Cycle 1: 3 events, two intervals of 5 ms, frames of 4 and 40 ms with 3
  // and 7 calls.
  for (int i = 0; i < 3; ++i) events.inc();
  work.addInterval(ticksOf(5));
  work.addInterval(ticksOf(5));
  odd.inc();
  frame.addInterval(ticksOf(4));
  calls.add(3);
  service.nextFrame();
  frame.addInterval(ticksOf(40));
  calls.add(7);
  service.nextFrame();
  quenfold::testing::runStatisticsCycle();

  PrometheusServer prometheus(port);
  const std::string e = "{counter=\"e2e events\"}";
  // The first scrape comes about 5.5 s after the start.
  ASSERT_EQ(prometheus.awaitValue("quenfold_events_total" + e, 3, 40s), 3) << prometheus.log();

  // Cycle 2: 2 more events, a frame of 300 ms with 1 call.
  events.inc();
  events.inc();
  frame.addInterval(ticksOf(300));
  calls.add(1);
  service.nextFrame();
  quenfold::testing::runStatisticsCycle();
  ASSERT_EQ(prometheus.awaitValue("quenfold_events_total" + e, 5, 20s), 5) << prometheus.log();

  // The exposition's seconds are the recorded ticks'.
  const auto seconds = [](long long ticks) {
    return static_cast<double>(ticks) / static_cast<double>(ticksOf(1000));
  };
  const struct {
    std::string expr;
    double value;
  } expected[] = {
      {"quenfold_timing_seconds_total{counter=\"e2e work\"}", seconds(2 * ticksOf(5))},
      {"quenfold_timing_intervals_total{counter=\"e2e work\"}", 2},
      {"quenfold_frame_time_seconds_count{counter=\"e2e frame\"}", 3},
      {"quenfold_frame_time_seconds_sum{counter=\"e2e frame\"}",
       seconds(ticksOf(4) + ticksOf(40) + ticksOf(300))},
      {"quenfold_frame_time_seconds_bucket{counter=\"e2e frame\",le=\"0.05\"}", 2},
      {"quenfold_frame_time_max_seconds{counter=\"e2e frame\"}", seconds(ticksOf(300))},
      {"quenfold_frame_calls_count{counter=\"e2e calls\"}", 3},
      {"quenfold_frame_calls_sum{counter=\"e2e calls\"}", 11},
      {"quenfold_frame_calls_bucket{counter=\"e2e calls\",le=\"5\"}", 2},
      {"quenfold_statistics_frames_total", 3},
      // PromQL takes U+FFFD only as an escape.
      {"quenfold_events_total{counter=\"odd \\\"name\\\" \\\\ with\\nline end and \\ufffd\\ufffd "
       "bytes\"}",
       1},
      {"count(quenfold_events_total)", 2},
  };
  for (const auto& x : expected) EXPECT_NEAR(prometheus.query(x.expr), x.value, 1e-9) << x.expr;
  // The operator's frame-time p95 lies in the bucket of the 300 ms frame.
  const double p95 = prometheus.query(
      "histogram_quantile(0.95, sum by (le) (rate(quenfold_frame_time_seconds_bucket[1m])))");
  EXPECT_GT(p95, 0.25);
  EXPECT_LE(p95, 0.5);

  // Both bodies pass promtool's checks.
  const std::string body = fetch("http://127.0.0.1:" + std::to_string(port) + "/metrics");
  EXPECT_EQ(sampleValue(body, "quenfold_events_total" + e), 5);
  quenfold_test::writeWholeFile("body.prom", body);
  for (const char* file : {"body.prom", "e2e.prom"}) {
    int status = -1;
    const std::string out = run({"promtool", "check", "metrics"}, &status, file);
    EXPECT_EQ(status, 0) << file << ": " << out;
  }
  EXPECT_EQ(readWholeFile("e2e.prom"), StatisticsExposition::text());
}

TEST(Prometheus, ABusyPortIsAnErrorAndTheServedEndpointStays) {
  const int port = StatisticsExposition::serve("127.0.0.1:0");
  const std::string address = "127.0.0.1:" + std::to_string(port);
  try {
    StatisticsExposition::serve(address);
    ADD_FAILURE() << "served a busy port";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(address), std::string::npos) << error.what();
  }
  EXPECT_NE(fetch("http://" + address + "/metrics").find("quenfold_statistics_frames_total"),
            std::string::npos);
}

}  // namespace
