// One reading of the high-resolution counter, beside the calls a user would
// make instead and, on x86-64, beside a bare read of the time-stamp counter
// (rdtsc, unordered) and an ordered one (rdtscp).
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

#if defined(__x86_64__)
void Tick_rdtsc(benchmark::State& state) {
  for (auto _ : state) {
    unsigned lo, hi;
    asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
  }
}

void Tick_rdtscp(benchmark::State& state) {
  for (auto _ : state) {
    unsigned lo, hi;
    asm volatile("rdtscp" : "=a"(lo), "=d"(hi) : : "rcx");
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
  }
}
#endif

}  // namespace

#if defined(__x86_64__)
BENCHMARK(Tick_rdtsc)->Name("Tick/rdtsc");
BENCHMARK(Tick_rdtscp)->Name("Tick/rdtscp");
#endif
BENCHMARK(Tick_quenfold)->Name("Tick/quenfold");
BENCHMARK(Tick_clock_gettime)->Name("Tick/clock_gettime");
BENCHMARK(Tick_steady_clock)->Name("Tick/steady_clock");
