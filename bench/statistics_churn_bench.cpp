// Counters made and destroyed all the time, as a program with a counter per
// request or per connection makes them: 10,000,000 IntCounters, each built,
// incremented once and destroyed before the next, beside as many
// prometheus-cpp counters added to a family and removed again. The time is
// the mean of one pair (construction and destruction); the counters beside
// it say how the cost and the memory develop:
//   first_ns, last_ns  mean cost of a pair over the first and the last
//                      100,000 pairs, and last_over_first their ratio
//   rss_growth_kB      resident memory at the end minus that after the
//                      first 100,000 pairs (Linux; 0 elsewhere)
//   cycle_us           one report cycle at the end, with the one counter
//                      alive then (quenfold only; median of 101 cycles, to a
//                      reporter that drops the lines, so the figure is the
//                      service's own walk)
// This file's cases run before the other statistics benchmarks register
// their counters for good (benchmarks run in the order of their files), so
// the cycle sees the churned counter alone.
#include <quenfold/statistics.h>

#include <benchmark/benchmark.h>
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/registry.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "statistics/statistics_testing.h"

#ifdef __linux__
#include <unistd.h>
#endif

namespace {

constexpr long kPairs = 10'000'000;
constexpr long kWindow = 100'000;

using Clock = std::chrono::steady_clock;

double residentKilobytes() {
#ifdef __linux__
  long pages = 0, resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
#else
  return 0;
#endif
}

class DroppingReporter final : public IStatisticsReporter {
 public:
  void beginReport() override {}
  void addReport(const std::string&) override {}
  void endReport() override {}
  void flush() override {}
};

// Microseconds of one report cycle, the median of 101.
double cycleMicroseconds() {
  DroppingReporter dropping;
  IStatisticsReporter* previous = quenfold::testing::setStatisticsReporter(&dropping);
  std::vector<double> times;
  for (int i = 0; i < 101; ++i) {
    const auto begin = Clock::now();
    quenfold::testing::runStatisticsCycle();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
  }
  quenfold::testing::setStatisticsReporter(previous);
  std::nth_element(times.begin(), times.begin() + 50, times.end());
  return times[50];
}

// Runs `pair` kPairs times and fills in the counters above.
template <typename Pair>
void churn(benchmark::State& state, Pair pair) {
  for (auto _ : state) {
    double firstSeconds = 0, lastSeconds = 0, residentAfterFirst = 0;
    const auto begin = Clock::now();
    auto windowBegin = begin;
    for (long i = 0; i < kPairs; ++i) {
      if (i == kPairs - kWindow) windowBegin = Clock::now();
      pair();
      if (i == kWindow - 1) {
        firstSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
        residentAfterFirst = residentKilobytes();
      }
    }
    const auto end = Clock::now();
    lastSeconds = std::chrono::duration<double>(end - windowBegin).count();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count() / kPairs);
    state.counters["first_ns"] = firstSeconds / kWindow * 1e9;
    state.counters["last_ns"] = lastSeconds / kWindow * 1e9;
    state.counters["last_over_first"] = lastSeconds / firstSeconds;
    state.counters["rss_growth_kB"] = residentKilobytes() - residentAfterFirst;
  }
}

void CounterChurn_quenfold(benchmark::State& state) {
  churn(state, [] {
    IntCounter counter("bench-churn");
    counter.inc();
  });
  IntCounter live("bench-churn-live");
  state.counters["cycle_us"] = cycleMicroseconds();
}
BENCHMARK(CounterChurn_quenfold)
    ->Name("CounterChurn_1e7pairs/quenfold")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);

// What a prometheus-cpp user does for a counter per request: add a series
// to a family and remove it when done.
void CounterChurn_prometheus(benchmark::State& state) {
  prometheus::Registry registry;
  prometheus::Family<prometheus::Counter>& family =
      prometheus::BuildCounter().Name("bench_churn_total").Register(registry);
  churn(state, [&family] {
    prometheus::Counter& counter = family.Add({{"counter", "bench-churn"}});
    counter.Increment();
    family.Remove(&counter);
  });
}
BENCHMARK(CounterChurn_prometheus)
    ->Name("CounterChurn_1e7pairs/prometheus")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);

}  // namespace
