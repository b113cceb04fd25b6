// The recording paths of the statistics counters beside what they wrap: a
// TimingGuard beside two bare clock readings; each recording operation from
// 1, 8 and 16 threads on one shared counter, in CPU time per operation,
// beside a relaxed atomic add on one shared value, beside the single-atomic
// counters the library had before its counters were striped ("unstriped"),
// and beside prometheus-cpp's Counter::Increment (Histogram::Observe for
// intervals); the same from threads that are replaced by new ones all the
// time; and one whole report cycle over 10,000 registered counters.
#include <quenfold/statistics.h>

#include <benchmark/benchmark.h>
#include <prometheus/counter.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "statistics/statistics_impl.h"
#include "statistics/statistics_testing.h"

namespace {

// Shared by all threads of a case, as a counter in a program's hot path is.
TimingCounter& timing() {
  static TimingCounter counter("bench-timing", false);
  return counter;
}
IntCounter& events() {
  static IntCounter counter("bench-events");
  return counter;
}
CallCounterPerFrame& calls() {
  static CallCounterPerFrame counter("bench-calls");
  return counter;
}
TimingCounterPerFrame& longest() {
  static TimingCounterPerFrame counter("bench-longest", false);
  return counter;
}
TimingCounterPerFrame& mean() {
  static TimingCounterPerFrame counter("bench-mean", true);
  return counter;
}
alignas(64) std::atomic<int> plainCount{0};
alignas(64) std::atomic<long long> plainTime{0};

// The recording paths as they were before striping: one set of shared
// atomics per counter. Kept as the baseline the striped counters are
// measured against. Not inlined, as the library's own recording functions
// are calls too: inlined, the longest-interval case hoists its loads out of
// the loop and measures something no program gets.
namespace unstriped {
#define NOT_INLINED __attribute__((noinline))
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr int kSlots = 400;
struct IntCounter {
  std::atomic<int> count{0};
  NOT_INLINED void inc() { count.fetch_add(1, kRelaxed); }
};
struct TimingCounter {
  std::atomic<long long> total{0};
  std::atomic<int> intervals{0};
  NOT_INLINED void addInterval(long long ticks) {
    total.fetch_add(ticks, kRelaxed);
    intervals.fetch_add(1, kRelaxed);
  }
};
struct CallCounterPerFrame {
  std::atomic<int> counts[kSlots] = {};
  NOT_INLINED void inc() { add(1); }
  NOT_INLINED void add(int n) { counts[quenfold::currentFrameSlot()].fetch_add(n, kRelaxed); }
};
struct TimingCounterPerFrame {
  std::atomic<long long> times[kSlots] = {};
  std::atomic<int> counts[kSlots] = {};
  std::atomic<bool> average;
  explicit TimingCounterPerFrame(bool mean) : average(mean) {}
  NOT_INLINED void addInterval(long long ticks) {
    const int slot = quenfold::currentFrameSlot();
    if (average.load(kRelaxed)) {
      times[slot].fetch_add(ticks, kRelaxed);
      counts[slot].fetch_add(1, kRelaxed);
      return;
    }
    long long longest = times[slot].load(kRelaxed);
    while (ticks > longest && !times[slot].compare_exchange_weak(longest, ticks, kRelaxed)) {
    }
  }
};
alignas(64) IntCounter events;
alignas(64) TimingCounter timing;
alignas(64) CallCounterPerFrame calls;
alignas(64) TimingCounterPerFrame longest(false);
alignas(64) TimingCounterPerFrame mean(true);
}  // namespace unstriped

prometheus::Counter& prometheusCounter() {
  static auto registry = std::make_shared<prometheus::Registry>();
  static prometheus::Counter& counter =
      prometheus::BuildCounter().Name("bench_events_total").Register(*registry).Add({});
  return counter;
}

// What a prometheus-cpp user times intervals with; it takes a lock per
// observation.
prometheus::Histogram& prometheusHistogram() {
  static auto registry = std::make_shared<prometheus::Registry>();
  static prometheus::Histogram& histogram =
      prometheus::BuildHistogram()
          .Name("bench_interval_ticks")
          .Register(*registry)
          .Add({}, prometheus::Histogram::BucketBoundaries{100, 1000, 10000, 100000});
  return histogram;
}

void TimingGuard_quenfold(benchmark::State& state) {
  TimingCounter& counter = timing();
  for (auto _ : state) {
    TimingGuard guard(counter);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(TimingGuard_quenfold)->Name("TimingGuard/quenfold");

void TimingGuard_clock_gettime(benchmark::State& state) {
  for (auto _ : state) {
    timespec begin, end;
    clock_gettime(CLOCK_MONOTONIC, &begin);
    benchmark::ClobberMemory();
    clock_gettime(CLOCK_MONOTONIC, &end);
    benchmark::DoNotOptimize(end.tv_nsec - begin.tv_nsec);
  }
}
BENCHMARK(TimingGuard_clock_gettime)->Name("TimingGuard/clock_gettime");

template <typename Record>
void record(benchmark::State& state, Record recordOnce) {
  for (auto _ : state) recordOnce();
}

// Each case from 1, 8 and 16 threads, in CPU time per operation (the CPU
// time of all threads over all their operations).
#define RECORDING_CASE(function, name) \
  BENCHMARK(function)->Name(name)->Threads(1)->Threads(8)->Threads(16)

void atomic_fetch_add(benchmark::State& state) {
  record(state, [] { plainCount.fetch_add(1, std::memory_order_relaxed); });
}
void atomic_fetch_add_64(benchmark::State& state) {
  record(state, [] { plainTime.fetch_add(1000, std::memory_order_relaxed); });
}

void IntCounter_inc_quenfold(benchmark::State& state) {
  IntCounter& counter = events();
  record(state, [&] { counter.inc(); });
}
void IntCounter_inc_unstriped(benchmark::State& state) {
  record(state, [] { unstriped::events.inc(); });
}
void IntCounter_inc_prometheus(benchmark::State& state) {
  prometheus::Counter& counter = prometheusCounter();
  record(state, [&] { counter.Increment(); });
}
RECORDING_CASE(IntCounter_inc_quenfold, "IntCounter_inc/quenfold");
RECORDING_CASE(atomic_fetch_add, "IntCounter_inc/atomic");
RECORDING_CASE(IntCounter_inc_unstriped, "IntCounter_inc/unstriped");
RECORDING_CASE(IntCounter_inc_prometheus, "IntCounter_inc/prometheus");

void TimingCounter_addInterval_quenfold(benchmark::State& state) {
  TimingCounter& counter = timing();
  record(state, [&] { counter.addInterval(1000); });
}
void TimingCounter_addInterval_unstriped(benchmark::State& state) {
  record(state, [] { unstriped::timing.addInterval(1000); });
}
RECORDING_CASE(TimingCounter_addInterval_quenfold, "TimingCounter_addInterval/quenfold");
RECORDING_CASE(atomic_fetch_add_64, "TimingCounter_addInterval/atomic");
void TimingCounter_addInterval_prometheus(benchmark::State& state) {
  prometheus::Histogram& histogram = prometheusHistogram();
  record(state, [&] { histogram.Observe(1000); });
}
RECORDING_CASE(TimingCounter_addInterval_unstriped, "TimingCounter_addInterval/unstriped");
RECORDING_CASE(TimingCounter_addInterval_prometheus,
               "TimingCounter_addInterval/prometheus_histogram");

void CallCounterPerFrame_inc_quenfold(benchmark::State& state) {
  CallCounterPerFrame& counter = calls();
  record(state, [&] { counter.inc(); });
}
void CallCounterPerFrame_inc_unstriped(benchmark::State& state) {
  record(state, [] { unstriped::calls.inc(); });
}
RECORDING_CASE(CallCounterPerFrame_inc_quenfold, "CallCounterPerFrame_inc/quenfold");
RECORDING_CASE(atomic_fetch_add, "CallCounterPerFrame_inc/atomic");
RECORDING_CASE(CallCounterPerFrame_inc_unstriped, "CallCounterPerFrame_inc/unstriped");

void CallCounterPerFrame_add_quenfold(benchmark::State& state) {
  CallCounterPerFrame& counter = calls();
  record(state, [&] { counter.add(3); });
}
void atomic_fetch_add_3(benchmark::State& state) {
  record(state, [] { plainCount.fetch_add(3, std::memory_order_relaxed); });
}
void CallCounterPerFrame_add_unstriped(benchmark::State& state) {
  record(state, [] { unstriped::calls.add(3); });
}
RECORDING_CASE(CallCounterPerFrame_add_quenfold, "CallCounterPerFrame_add/quenfold");
RECORDING_CASE(atomic_fetch_add_3, "CallCounterPerFrame_add/atomic");
RECORDING_CASE(CallCounterPerFrame_add_unstriped, "CallCounterPerFrame_add/unstriped");

void TimingCounterPerFrame_longest_quenfold(benchmark::State& state) {
  TimingCounterPerFrame& counter = longest();
  long long ticks = 0;
  record(state, [&] { counter.addInterval(++ticks & 1023); });
}
void TimingCounterPerFrame_longest_unstriped(benchmark::State& state) {
  long long ticks = 0;
  record(state, [&] { unstriped::longest.addInterval(++ticks & 1023); });
}
void TimingCounterPerFrame_mean_quenfold(benchmark::State& state) {
  TimingCounterPerFrame& counter = mean();
  record(state, [&] { counter.addInterval(1000); });
}
void TimingCounterPerFrame_mean_unstriped(benchmark::State& state) {
  record(state, [] { unstriped::mean.addInterval(1000); });
}
RECORDING_CASE(TimingCounterPerFrame_longest_quenfold,
               "TimingCounterPerFrame_addInterval_longest/quenfold");
RECORDING_CASE(atomic_fetch_add_64, "TimingCounterPerFrame_addInterval_longest/atomic");
RECORDING_CASE(TimingCounterPerFrame_longest_unstriped,
               "TimingCounterPerFrame_addInterval_longest/unstriped");
RECORDING_CASE(TimingCounterPerFrame_mean_quenfold,
               "TimingCounterPerFrame_addInterval_mean/quenfold");
RECORDING_CASE(atomic_fetch_add_64, "TimingCounterPerFrame_addInterval_mean/atomic");
RECORDING_CASE(TimingCounterPerFrame_mean_unstriped,
               "TimingCounterPerFrame_addInterval_mean/unstriped");

// The same recording while another thread finishes a frame every 10 us, far
// more often than any frame loop: every frame moves each stripe's partial
// value into its shared slot and changes the frame index all recorders read.
class FrameTicker {
 public:
  explicit FrameTicker(const benchmark::State& state) : owner_(state.thread_index() == 0) {
    if (owner_)
      thread_ = std::thread([this] {
        while (!done_.load()) {
          Statistics::getInstance().nextFrame();
          std::this_thread::sleep_for(std::chrono::microseconds(10));
        }
      });
  }
  ~FrameTicker() {
    if (!owner_) return;
    done_ = true;
    thread_.join();
    quenfold::testing::runStatisticsCycle();  // frame index back to 0
  }

 private:
  bool owner_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

void CallCounterPerFrame_inc_frames_quenfold(benchmark::State& state) {
  FrameTicker frames(state);
  CallCounterPerFrame& counter = calls();
  record(state, [&] { counter.inc(); });
}
void CallCounterPerFrame_inc_frames_unstriped(benchmark::State& state) {
  FrameTicker frames(state);
  record(state, [] { unstriped::calls.inc(); });
}
BENCHMARK(CallCounterPerFrame_inc_frames_quenfold)
    ->Name("CallCounterPerFrame_inc_whileFramesEnd/quenfold")
    ->Threads(8);
BENCHMARK(atomic_fetch_add)->Name("CallCounterPerFrame_inc_whileFramesEnd/atomic")->Threads(8);
BENCHMARK(CallCounterPerFrame_inc_frames_unstriped)
    ->Name("CallCounterPerFrame_inc_whileFramesEnd/unstriped")
    ->Threads(8);

// Threads that come and go: each of 8 threads hands its recording to a new
// thread every 1,000 recordings, which ends when it has made them. The
// time is that of the recordings alone, on the thread that makes them, per
// 1,000 recordings; the threads' start and end are not timed. A fixed
// number of rounds, as each starts a thread.
template <typename Record>
void freshThreads(benchmark::State& state, Record recordOnce) {
  constexpr int kRecordings = 1000;
  for (auto _ : state) {
    double seconds = 0;
    std::thread fresh([&] {
      const auto begin = std::chrono::steady_clock::now();
      for (int i = 0; i < kRecordings; ++i) recordOnce();
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    });
    fresh.join();
    state.SetIterationTime(seconds);
  }
}
void IntCounter_inc_freshThreads_quenfold(benchmark::State& state) {
  IntCounter& counter = events();
  freshThreads(state, [&] { counter.inc(); });
}
void IntCounter_inc_freshThreads_atomic(benchmark::State& state) {
  freshThreads(state, [] { plainCount.fetch_add(1, std::memory_order_relaxed); });
}
BENCHMARK(IntCounter_inc_freshThreads_quenfold)
    ->Name("IntCounter_inc_1000perFreshThread/quenfold")
    ->Threads(8)
    ->Iterations(20000)
    ->UseManualTime();
BENCHMARK(IntCounter_inc_freshThreads_atomic)
    ->Name("IntCounter_inc_1000perFreshThread/atomic")
    ->Threads(8)
    ->Iterations(20000)
    ->UseManualTime();

// 10,000 counters, 2,000 of each kind, each recording once in each of 60
// frames of the period; the cycle writes the report to stats.csv. The
// counters live to the end of the program, as registered counters do.
void ReportCycle_quenfold(benchmark::State& state) {
  constexpr int kEach = 2000;
  constexpr int kFrames = 60;
  static std::vector<std::string> names;
  static std::vector<TimingCounter*> timings;
  static std::vector<IntCounter*> ints;
  static std::vector<TimingCounterPerFrame*> framed;
  static std::vector<CallCounterPerFrame*> framedCalls;
  static std::vector<StringPerFrame*> texts;
  if (names.empty()) {
    names.reserve(5 * kEach);
    for (int i = 0; i < 5 * kEach; ++i) names.push_back("counter-" + std::to_string(i));
    for (int i = 0; i < kEach; ++i) {
      timings.push_back(new TimingCounter(names[5 * i].c_str(), false));
      ints.push_back(new IntCounter(names[5 * i + 1].c_str()));
      framed.push_back(new TimingCounterPerFrame(names[5 * i + 2].c_str(), false));
      framedCalls.push_back(new CallCounterPerFrame(names[5 * i + 3].c_str()));
      texts.push_back(new StringPerFrame(names[5 * i + 4].c_str()));
    }
  }
  Statistics& service = Statistics::getInstance();
  for (auto _ : state) {
    state.PauseTiming();
    for (int f = 0; f < kFrames; ++f) {
      for (int i = 0; i < kEach; ++i) {
        timings[i]->addInterval(1000 + f);
        ints[i]->inc();
        framed[i]->addInterval(2000 + f);
        framedCalls[i]->add(f);
        if (f % 10 == 0) texts[i]->set("v");
      }
      service.nextFrame();
    }
    state.ResumeTiming();
    quenfold::testing::runStatisticsCycle();
  }
}
BENCHMARK(ReportCycle_quenfold)
    ->Name("ReportCycle_10000counters_60frames/quenfold")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
