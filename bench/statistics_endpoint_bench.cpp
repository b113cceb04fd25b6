// Scrapes of the metrics endpoint while 40 other clients hold connections
// without finishing a request (half of them silent, half sending a byte of
// their request every 200 ms, each connecting again as soon as the server
// closes it), beside the same against prometheus-cpp's Exposer as it comes
// (its default configuration). One scrape every 0.5 s, 12 in all after the
// clients have had 5.5 s to settle; the time is the mean of a scrape, and
// max_ms the slowest. A scrape gives up after 3 s (and counts as 3 s);
// failed counts the scrapes that got no "200 OK".
#include <quenfold/metrics.h>

#include <benchmark/benchmark.h>
#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/registry.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/statistics_http/loopback_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kUnfinishedRequest[] = "GET /metrics HTTP/1.1\r\nHost: slow\r\nX-Trickle: aaaaaaaa";

// The 40 clients, for as long as the object lives.
class SlowClients {
 public:
  explicit SlowClients(int port) {
    for (int i = 0; i < 40; ++i) {
      clients_.emplace_back([this, port, i] {
        while (!done_) {
          endpoint_test::Connection connection("127.0.0.1", port, 1s);
          if (!connection.connected()) {
            std::this_thread::sleep_for(10ms);
            continue;
          }
          for (const char* byte = kUnfinishedRequest; !done_;) {
            if (i % 2 == 1 && *byte != '\0' && !connection.send(std::string(1, *byte++))) break;
            if (connection.closedWithin(200ms)) break;
          }
        }
      });
    }
  }
  ~SlowClients() {
    done_ = true;
    for (std::thread& client : clients_) client.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::vector<std::thread> clients_;
};

void scrapes(benchmark::State& state, int port) {
  SlowClients slow(port);
  std::this_thread::sleep_for(5500ms);
  double slowest = 0;
  int failed = 0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    const std::string response = endpoint_test::get("127.0.0.1", port, "/metrics", 3s);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    state.SetIterationTime(seconds);
    slowest = std::max(slowest, seconds);
    if (response.rfind("HTTP/1.1 200 OK", 0) != 0) ++failed;
    std::this_thread::sleep_until(begin + 500ms);
  }
  state.counters["max_ms"] = slowest * 1e3;
  state.counters["failed"] = failed;
}

void Scrape_quenfold(benchmark::State& state) {
  scrapes(state, StatisticsExposition::serve("127.0.0.1:0"));
}
BENCHMARK(Scrape_quenfold)
    ->Name("Scrape_while40SlowClients/quenfold")
    ->Iterations(12)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void Scrape_prometheus(benchmark::State& state) {
  auto registry = std::make_shared<prometheus::Registry>();
  prometheus::BuildCounter().Name("bench_endpoint_total").Register(*registry).Add({}).Increment();
  prometheus::Exposer exposer("127.0.0.1:0");
  exposer.RegisterCollectable(registry);
  scrapes(state, exposer.GetListeningPorts().front());
}
BENCHMARK(Scrape_prometheus)
    ->Name("Scrape_while40SlowClients/prometheus")
    ->Iterations(12)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
