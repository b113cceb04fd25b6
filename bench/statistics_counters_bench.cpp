// The recording paths of the statistics counters beside what they wrap: a
// TimingGuard beside two bare clock readings, the counting operations beside
// a relaxed atomic add, with one thread and with eight on one counter; and
// one whole report cycle over 10,000 registered counters.
#include <quenfold/statistics.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <string>
#include <vector>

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

void IntCounter_inc_quenfold(benchmark::State& state) {
  IntCounter& counter = events();
  record(state, [&] { counter.inc(); });
}
void CallCounterPerFrame_inc_quenfold(benchmark::State& state) {
  CallCounterPerFrame& counter = calls();
  record(state, [&] { counter.inc(); });
}
void atomic_fetch_add(benchmark::State& state) {
  record(state, [] { plainCount.fetch_add(1, std::memory_order_relaxed); });
}

BENCHMARK(IntCounter_inc_quenfold)->Name("IntCounter_inc/quenfold")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(atomic_fetch_add)->Name("IntCounter_inc/atomic")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(CallCounterPerFrame_inc_quenfold)
    ->Name("CallCounterPerFrame_inc/quenfold")
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(atomic_fetch_add)->Name("CallCounterPerFrame_inc/atomic")->Threads(1)->Threads(8)->UseRealTime();

void TimingCounterPerFrame_longest_quenfold(benchmark::State& state) {
  TimingCounterPerFrame& counter = longest();
  long long ticks = 0;
  record(state, [&] { counter.addInterval(++ticks & 1023); });
}
void TimingCounterPerFrame_mean_quenfold(benchmark::State& state) {
  TimingCounterPerFrame& counter = mean();
  record(state, [&] { counter.addInterval(1000); });
}
void atomic_fetch_add_64(benchmark::State& state) {
  record(state, [] { plainTime.fetch_add(1000, std::memory_order_relaxed); });
}
BENCHMARK(TimingCounterPerFrame_longest_quenfold)
    ->Name("TimingCounterPerFrame_addInterval_longest/quenfold");
BENCHMARK(atomic_fetch_add_64)->Name("TimingCounterPerFrame_addInterval_longest/atomic");
BENCHMARK(TimingCounterPerFrame_mean_quenfold)->Name("TimingCounterPerFrame_addInterval_mean/quenfold");
BENCHMARK(atomic_fetch_add_64)->Name("TimingCounterPerFrame_addInterval_mean/atomic");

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
