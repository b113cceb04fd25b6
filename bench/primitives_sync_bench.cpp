// Mutex lock/unlock, alone (before and after the process has had a second
// thread) and under contention, beside std::recursive_mutex;
// an auto-reset event ping-pong between two threads beside the same built
// on std::condition_variable; and the processor time of a wait of five
// seconds that nothing ends.
#include <quenfold/sync.h>

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

template <typename Lock>
void lockUnlock(benchmark::State& state, Lock& lock) {
  for (auto _ : state) {
    lock.lock();
    benchmark::ClobberMemory();
    lock.unlock();
  }
}

void MutexUncontended_quenfold(benchmark::State& state) {
  Mutex mutex;
  lockUnlock(state, mutex);
}

void MutexUncontended_recursive_mutex(benchmark::State& state) {
  std::recursive_mutex mutex;
  lockUnlock(state, mutex);
}

// Shared by the benchmark's threads.
Mutex sharedMutex;
std::recursive_mutex sharedRecursiveMutex;

void MutexContended_quenfold(benchmark::State& state) { lockUnlock(state, sharedMutex); }

void MutexContended_recursive_mutex(benchmark::State& state) {
  lockUnlock(state, sharedRecursiveMutex);
}

// An auto-reset event as a user would write it with the standard library.
class CondvarAutoEvent {
 public:
  void set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      signalled_ = true;
    }
    changed_.notify_one();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return signalled_; });
    signalled_ = false;
  }
  void wait(int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                          [this] { return signalled_; })) {
      signalled_ = false;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
};

struct QuenfoldAutoEvent {
  void set() { event.set(); }
  void wait() { event.wait(-1); }
  void wait(int milliseconds) { event.wait(milliseconds); }
  AutoResetEvent event;
};

// One iteration is one round trip: this thread sets `ping`, a partner waits
// for it and sets `pong`, this thread waits for `pong`.
template <typename Event>
void pingPong(benchmark::State& state) {
  Event ping;
  Event pong;
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      ping.wait();
      if (stop.load(std::memory_order_relaxed)) return;
      pong.set();
    }
  });
  for (auto _ : state) {
    ping.set();
    pong.wait();
  }
  stop = true;
  ping.set();
  partner.join();
}

double threadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The time reported is the waiting thread's processor time, not the five
// seconds: what a mostly idle event costs, spin included.
template <typename Event>
void idleWait(benchmark::State& state) {
  Event event;
  for (auto _ : state) {
    const double start = threadCpuSeconds();
    event.wait(5000);
    state.SetIterationTime(threadCpuSeconds() - start);
  }
}

}  // namespace

BENCHMARK(MutexUncontended_quenfold)->Name("MutexLockUnlock/quenfold");
BENCHMARK(MutexUncontended_recursive_mutex)->Name("MutexLockUnlock/recursive_mutex");
BENCHMARK(MutexContended_quenfold)
    ->Name("MutexLockUnlock_4threads/quenfold")
    ->Threads(4)
    ->UseRealTime();
BENCHMARK(MutexContended_recursive_mutex)
    ->Name("MutexLockUnlock_4threads/recursive_mutex")
    ->Threads(4)
    ->UseRealTime();
// The uncontended case again, now in a process that has run other threads:
// neither lock may then rely on the process having a single thread.
BENCHMARK(MutexUncontended_quenfold)->Name("MutexLockUnlock_threadedProcess/quenfold");
BENCHMARK(MutexUncontended_recursive_mutex)
    ->Name("MutexLockUnlock_threadedProcess/recursive_mutex");
BENCHMARK(pingPong<QuenfoldAutoEvent>)->Name("AutoEventPingPong/quenfold")->UseRealTime();
BENCHMARK(pingPong<CondvarAutoEvent>)->Name("AutoEventPingPong/condvar")->UseRealTime();
BENCHMARK(idleWait<QuenfoldAutoEvent>)
    ->Name("IdleWait5s_cpu_time/quenfold")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(idleWait<CondvarAutoEvent>)
    ->Name("IdleWait5s_cpu_time/condvar")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
