// One reading of the high-resolution counter, beside the calls a user would
// make instead.
#include <quenfold/clock.h>

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>

namespace {

void Tick_quenfold(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(HighPerfCounter::tick());
}

void Tick_clock_gettime(benchmark::State& state) {
  for (auto _ : state) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    benchmark::DoNotOptimize(now);
  }
}

void Tick_steady_clock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}

}  // namespace

BENCHMARK(Tick_quenfold)->Name("Tick/quenfold");
BENCHMARK(Tick_clock_gettime)->Name("Tick/clock_gettime");
BENCHMARK(Tick_steady_clock)->Name("Tick/steady_clock");
