// What the exposition costs: recording with the exposition attached beside
// recording with it detached (the recording path never touches it), a
// report cycle over 10,000 counters with and without it, and the text of
// 10,000 counters' exposition beside prometheus-cpp collecting and
// serialising as many series of its own.
#include <quenfold/metrics.h>
#include <quenfold/statistics.h>

#include <benchmark/benchmark.h>
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "statistics/exposition.h"
#include "statistics/exposition_state.h"
#include "statistics/statistics_testing.h"

namespace {

using quenfold::exposition::Kind;

// Attachment belongs to the one shared reporter and outlasts the benchmark that set it, so each
// recording or report case calls this first instead of relying on the order in which cases run.
// The library may also call a case function several times while it settles on an iteration count,
// and each call sets the state again, before its timed loop starts.
void exposition(bool attached) {
  IStatisticsReporter& reporter = quenfold::exposition::reporter();
  if (attached) {
    StatisticsReporters::attach(&reporter);
  } else {
    StatisticsReporters::detach(&reporter);
  }
}

// A function-local static, built on the first call and shared by the attached and detached cases,
// so both record into the same counter and repeated runs don't construct a new one.
IntCounter& events() {
  static IntCounter counter("bench-exposition-events");
  return counter;
}
TimingCounter& timing() {
  static TimingCounter counter("bench-exposition-timing", false);
  return counter;
}

void IntCounter_inc(benchmark::State& state, bool attached) {
  exposition(attached);
  IntCounter& counter = events();
  for (auto _ : state) counter.inc();
}
void TimingGuard_record(benchmark::State& state, bool attached) {
  exposition(attached);
  TimingCounter& counter = timing();
  for (auto _ : state) {
    // The guard lives for exactly one iteration, so its construction and destruction are both in
    // the measured time.
    TimingGuard guard(counter);
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(IntCounter_inc, attached, true)->Name("IntCounter_inc_exposition/quenfold");
BENCHMARK_CAPTURE(IntCounter_inc, detached, false)->Name("IntCounter_inc_exposition/detached");
BENCHMARK_CAPTURE(TimingGuard_record, attached, true)->Name("TimingGuard_exposition/quenfold");
BENCHMARK_CAPTURE(TimingGuard_record, detached, false)->Name("TimingGuard_exposition/detached");

// 10,000 counters, 2,500 of each kind the exposition takes, each recording
// once in each of 60 frames; the cycle writes stats.csv either way.
void ReportCycle(benchmark::State& state, bool attached) {
  constexpr int kEach = 2500;
  constexpr int kFrames = 60;
  static std::vector<std::string> names;
  static std::vector<TimingCounter*> timings;
  static std::vector<IntCounter*> ints;
  static std::vector<TimingCounterPerFrame*> framed;
  static std::vector<CallCounterPerFrame*> framedCalls;
  // Only the first call builds the counters. Later calls, and the other variant, find the static
  // vectors filled and reuse the same 10,000 objects, which are never deleted.
  if (names.empty()) {
    names.reserve(4 * kEach);
    // All names exist before the first counter takes a c_str() pointer, and the vector isn't
    // changed afterwards, so those pointers stay valid for the rest of the run.
    for (int i = 0; i < 4 * kEach; ++i) names.push_back("exposed-" + std::to_string(i));
    // Each pass takes four consecutive names, one per kind: i = 1 uses exposed-4 to exposed-7, and
    // the last pass, i = 2499, ends at exposed-9999.
    for (int i = 0; i < kEach; ++i) {
      timings.push_back(new TimingCounter(names[4 * i].c_str(), false));
      ints.push_back(new IntCounter(names[4 * i + 1].c_str()));
      framed.push_back(new TimingCounterPerFrame(names[4 * i + 2].c_str(), false));
      framedCalls.push_back(new CallCounterPerFrame(names[4 * i + 3].c_str()));
    }
  }
  exposition(attached);
  Statistics& service = Statistics::getInstance();
  for (auto _ : state) {
    // The 600,000 recordings (60 frames of 10,000 counters) and the frame changes are kept out of
    // the timing, which covers only the report cycle. They are repeated for every iteration so
    // that each cycle has fresh data.
    state.PauseTiming();
    for (int f = 0; f < kFrames; ++f) {
      for (int i = 0; i < kEach; ++i) {
        // Values change with the frame, not with the counter: intervals run from 1000 to 1059 and
        // from 2000 to 2059, and the added calls from 0 to 59.
        timings[i]->addInterval(1000 + f);
        ints[i]->inc();
        framed[i]->addInterval(2000 + f);
        framedCalls[i]->add(f);
      }
      // Called once all counters have recorded, so each per-frame counter gets exactly one
      // recording in each frame.
      service.nextFrame();
    }
    state.ResumeTiming();
    quenfold::testing::runStatisticsCycle();
  }
}
BENCHMARK_CAPTURE(ReportCycle, attached, true)
    ->Name("ReportCycle_10000counters_exposition/quenfold")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ReportCycle, detached, false)
    ->Name("ReportCycle_10000counters_exposition/detached")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 10,000 series, 2,500 of each kind, histograms with every bucket filled.
void Scrape_quenfold(benchmark::State& state) {
  // The state is filled by hand, once and before the loop, so no counters or report cycles take
  // part and only the conversion to text is timed.
  quenfold::exposition::State exposed;
  for (int i = 0; i < 10000; ++i) {
    quenfold::exposition::Series& series = exposed.series.emplace_back();
    // The kinds come in turn from the values 0 to 3, so the even mix depends on the enumerators
    // having those values.
    series.kind = static_cast<Kind>(i % 4);
    series.label = std::make_shared<const std::string>("exposed-" + std::to_string(i));
    // Widened before multiplying: the last product, 9999 * 35000000, is about 3.5e11 and wouldn't
    // fit in 32 bits.
    series.total.add(static_cast<std::uint64_t>(i) * 35000000);
    series.intervals.add(static_cast<std::uint64_t>(i));
    for (auto& bucket : series.buckets) bucket = i;
    series.count = i * 13;
    series.fraction = i * 0.25;
    series.maximum = 0.5;
  }
  exposed.frequency = 1e9;
  for (auto _ : state) benchmark::DoNotOptimize(quenfold::exposition::toText(exposed));
}
BENCHMARK(Scrape_quenfold)->Name("Scrape_10000counters/quenfold")->Unit(benchmark::kMicrosecond);

// The same series in prometheus-cpp's own registry: for each kind its
// families (two counters for a timing, a histogram and a gauge for the
// per-frame kinds), collected and serialised as its endpoint does.
void Scrape_prometheus_cpp(benchmark::State& state) {
  prometheus::Registry registry;
  // The registry owns the families and these are references into it, so it must outlive them.
  // Being local, it starts empty on each call.
  auto& events =
      prometheus::BuildCounter().Name("quenfold_events_total").Help("h").Register(registry);
  auto& seconds =
      prometheus::BuildCounter().Name("quenfold_timing_seconds_total").Help("h").Register(registry);
  auto& intervals = prometheus::BuildCounter()
                        .Name("quenfold_timing_intervals_total")
                        .Help("h")
                        .Register(registry);
  auto& frameTime =
      prometheus::BuildHistogram().Name("quenfold_frame_time_seconds").Help("h").Register(registry);
  auto& frameMax =
      prometheus::BuildGauge().Name("quenfold_frame_time_max_seconds").Help("h").Register(registry);
  auto& calls =
      prometheus::BuildHistogram().Name("quenfold_frame_calls").Help("h").Register(registry);
  auto& callsMax =
      prometheus::BuildGauge().Name("quenfold_frame_calls_max").Help("h").Register(registry);
  // Taking the exposition's own bounds gives these histograms the same bucket layout.
  const std::vector<double> timeBounds(quenfold::exposition::kFrameTimeBounds.begin(),
                                       quenfold::exposition::kFrameTimeBounds.end());
  const std::vector<double> callBounds(quenfold::exposition::kFrameCallBounds.begin(),
                                       quenfold::exposition::kFrameCallBounds.end());
  for (int i = 0; i < 10000; ++i) {
    // The number makes each label set unique. Adding the same labels to a family again would
    // return the existing series instead of a new one.
    const prometheus::Labels labels{{"counter", "exposed-" + std::to_string(i)}};
    // Three of the four kinds need two series each, so the 10,000 counters become 17,500 series in
    // seven families.
    switch (i % 4) {
      case 0:
        events.Add(labels).Increment(i * 3.5);
        break;
      case 1:
        seconds.Add(labels).Increment(i * 3.5);
        intervals.Add(labels).Increment(i);
        break;
      case 2:
        // One observation is enough, because the serialiser writes a line for every bucket
        // whatever its count.
        frameTime.Add(labels, timeBounds).Observe(0.004);
        frameMax.Add(labels).Set(0.5);
        break;
      case 3:
        calls.Add(labels, callBounds).Observe(3);
        callsMax.Add(labels).Set(0.5);
        break;
    }
  }
  const prometheus::TextSerializer serializer;
  for (auto _ : state) {
    // A new stream for each pass keeps the text from piling up. Collecting is inside the loop too,
    // so the snapshot of all series is part of the cost.
    std::ostringstream out;
    serializer.Serialize(out, registry.Collect());
    benchmark::DoNotOptimize(out.str());
  }
}
BENCHMARK(Scrape_prometheus_cpp)
    ->Name("Scrape_10000counters/prometheus-cpp")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
