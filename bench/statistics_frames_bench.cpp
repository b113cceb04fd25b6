// What ending a frame costs with 1,000 per-frame counters registered (half
// of them timings, half call counts), each recording once a frame, at 1,000
// frames a report period, so most frames share the counters' last slot:
// nextFrame() alone, and a whole frame of recordings and nextFrame() beside
// the same frame done with prometheus-cpp histograms (each value summed for
// the frame, then observed once at its end), which observes every frame
// exactly. Report cycles run every 1,000 frames, outside the timing; the
// NextFrame case records one value between two frames, as a loop does.
#include <quenfold/metrics.h>
#include <quenfold/statistics.h>

#include <benchmark/benchmark.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <string>
#include <vector>

#include "statistics/exposition_state.h"
#include "statistics/statistics_testing.h"

namespace {

constexpr int kCounters = 1000;
constexpr int kFramesPerCycle = 1000;

struct PerFrameCounters {
  std::vector<std::string> names;
  std::vector<TimingCounterPerFrame*> timings;
  std::vector<CallCounterPerFrame*> calls;

  // Made once and kept to the end of the program, as registered counters are.
  static PerFrameCounters& get() {
    static PerFrameCounters* counters = new PerFrameCounters();
    return *counters;
  }

 private:
  PerFrameCounters() {
    names.reserve(kCounters);
    for (int i = 0; i < kCounters; ++i) names.push_back("frame-bench-" + std::to_string(i));
    for (int i = 0; i < kCounters / 2; ++i) {
      timings.push_back(new TimingCounterPerFrame(names[2 * i].c_str(), false));
      calls.push_back(new CallCounterPerFrame(names[2 * i + 1].c_str()));
    }
    StatisticsExposition::text();  // the exposition attached, as in a monitored program
  }
};

// Runs a report cycle after every kFramesPerCycle frames, untimed.
void endPeriodEvery(benchmark::State& state, int& frames) {
  if (++frames < kFramesPerCycle) return;
  frames = 0;
  state.PauseTiming();
  quenfold::testing::runStatisticsCycle();
  state.ResumeTiming();
}

void NextFrame_quenfold(benchmark::State& state) {
  PerFrameCounters& counters = PerFrameCounters::get();
  Statistics& service = Statistics::getInstance();
  quenfold::testing::runStatisticsCycle();
  int frames = 0;
  for (auto _ : state) {
    service.nextFrame();
    counters.calls[frames % counters.calls.size()]->inc();
    endPeriodEvery(state, frames);
  }
}
// A fixed number of periods: each cycle reports every counter of the binary.
BENCHMARK(NextFrame_quenfold)
    ->Name("NextFrame_1000perFrameCounters/quenfold")
    ->Iterations(100 * kFramesPerCycle);

void Frame_quenfold(benchmark::State& state) {
  PerFrameCounters& counters = PerFrameCounters::get();
  Statistics& service = Statistics::getInstance();
  quenfold::testing::runStatisticsCycle();
  int frames = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < counters.timings.size(); ++i) {
      counters.timings[i]->addInterval(20000 + static_cast<long long>(i));
      counters.calls[i]->inc();
    }
    service.nextFrame();
    endPeriodEvery(state, frames);
  }
}
BENCHMARK(Frame_quenfold)
    ->Name("Frame_1000perFrameCounters/quenfold")
    ->Iterations(20 * kFramesPerCycle)
    ->Unit(benchmark::kMicrosecond);

void Frame_prometheus_cpp(benchmark::State& state) {
  prometheus::Registry registry;
  auto& times =
      prometheus::BuildHistogram().Name("frame_time_seconds").Help("h").Register(registry);
  auto& calls = prometheus::BuildHistogram().Name("frame_calls").Help("h").Register(registry);
  const std::vector<double> timeBounds(quenfold::exposition::kFrameTimeBounds.begin(),
                                       quenfold::exposition::kFrameTimeBounds.end());
  const std::vector<double> callBounds(quenfold::exposition::kFrameCallBounds.begin(),
                                       quenfold::exposition::kFrameCallBounds.end());
  std::vector<prometheus::Histogram*> timeSeries, callSeries;
  for (int i = 0; i < kCounters / 2; ++i) {
    const std::string name = std::to_string(i);
    timeSeries.push_back(&times.Add({{"counter", name + "t"}}, timeBounds));
    callSeries.push_back(&calls.Add({{"counter", name + "c"}}, callBounds));
  }
  // The frame's values, kept by the application until the frame ends.
  std::vector<long long> longest(timeSeries.size());
  std::vector<int> count(callSeries.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < timeSeries.size(); ++i) {
      const long long ticks = 20000 + static_cast<long long>(i);
      if (ticks > longest[i]) longest[i] = ticks;
      ++count[i];
    }
    for (std::size_t i = 0; i < timeSeries.size(); ++i) {
      timeSeries[i]->Observe(static_cast<double>(longest[i]) * 1e-9);
      callSeries[i]->Observe(count[i]);
      longest[i] = 0;
      count[i] = 0;
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Frame_prometheus_cpp)
    ->Name("Frame_1000perFrameCounters/prometheus-cpp")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
