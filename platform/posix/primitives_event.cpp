#include "platform/event.h"
#include "platform/posix/monotonic_deadline.h"
#include "platform/posix/unix_specific.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/clock.h"

namespace quenfold::platform {

// A cache line of its own, as events are set and waited on from several
// threads at once.
struct alignas(64) EventObject {
  pthread_mutex_t mutex;
  pthread_cond_t changed;  // timed on CLOCK_MONOTONIC
  // Changed only under the mutex; read without it by a spinning waiter.
  std::atomic<bool> signalled;
  bool autoReset;
  // How long the next wait that would block watches the event first; a
  // hint only, so racing waiters may overwrite each other's updates.
  std::atomic<int> spinNanoseconds;
};

namespace {

// How long a wait that would block first watches the event. Going to sleep
// and being woken costs from several to tens of microseconds, the most
// where a virtual processor has to be woken too. A wait starts with a short
// spin, which costs an idle waiter nothing it would notice. Where a blocked wait was
// answered soon after it began, a longer spin would have caught the
// answer, so the next spin doubles, up to the longest; once a wait blocks
// for longer than that, or times out, the spin returns to the shortest.
// Without this a ping-pong whose partner is slow to wake only once stays
// slow: each side gives up spinning before the other's wake-up answers.
constexpr int kShortestSpinNanoseconds = 2000;
constexpr int kLongestSpinNanoseconds = 50000;
constexpr int kPausesBetweenClockReads = 16;

// Spinning only helps where the setter can run meanwhile: never where this
// process may use a single processor. Asked once.
bool spinningHelps() {
  static const bool helps = mayRunOnSeveralProcessors();
  return helps;
}

inline void pauseProcessor() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Watches the event for a short while. Returns true holding the mutex once
// the event is seen signalled: the signal is taken under the mutex, as by a
// blocked waiter, so that at most one waiter consumes it and a setter has
// let go of the event before its waiter may destroy it.
bool spinUntilSignalled(EventObject* event, long long start) {
  const long long spin = event->spinNanoseconds.load(std::memory_order_relaxed);
  for (;;) {
    for (int i = 0; i < kPausesBetweenClockReads; ++i) {
      if (event->signalled.load(std::memory_order_relaxed) &&
          pthread_mutex_trylock(&event->mutex) == 0) {
        return true;
      }
      pauseProcessor();
    }
    if (readMonotonicNanoseconds() - start >= spin) return false;
  }
}

}  // namespace

EventObject* createEvent(bool autoReset) {
  auto* event = new EventObject;
  event->signalled.store(false, std::memory_order_relaxed);
  event->autoReset = autoReset;
  event->spinNanoseconds.store(kShortestSpinNanoseconds, std::memory_order_relaxed);
  if (pthread_mutex_init(&event->mutex, nullptr) != 0) {
    delete event;
    return nullptr;
  }
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  // Timeouts are intervals: a change of the wall clock must not move them.
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  const int rc = pthread_cond_init(&event->changed, &attributes);
  pthread_condattr_destroy(&attributes);
  if (rc != 0) {
    pthread_mutex_destroy(&event->mutex);
    delete event;
    return nullptr;
  }
  return event;
}

void destroyEvent(EventObject* event) {
  if (event == nullptr) return;
  pthread_cond_destroy(&event->changed);
  pthread_mutex_destroy(&event->mutex);
  delete event;
}

void setEvent(EventObject* event) {
  if (event == nullptr) return;
  pthread_mutex_lock(&event->mutex);
  event->signalled.store(true, std::memory_order_relaxed);
  // Signalled under the lock: a waiter that wakes may destroy the event
  // right away, so nothing may touch it after the unlock.
  if (event->autoReset)
    pthread_cond_signal(&event->changed);
  else
    pthread_cond_broadcast(&event->changed);
  pthread_mutex_unlock(&event->mutex);
}

void resetEvent(EventObject* event) {
  if (event == nullptr) return;
  pthread_mutex_lock(&event->mutex);
  event->signalled.store(false, std::memory_order_relaxed);
  pthread_mutex_unlock(&event->mutex);
}

WaitResult waitEvent(EventObject* event, int milliseconds) {
  if (event == nullptr) return WaitResult::failed;
  // The spin counts toward the timeout.
  const timespec deadline = milliseconds > 0 ? deadlineAfter(milliseconds) : timespec{};
  const bool spins =
      milliseconds != 0 && !event->signalled.load(std::memory_order_relaxed) && spinningHelps();
  const long long start = spins ? readMonotonicNanoseconds() : 0;
  const bool locked = spins && spinUntilSignalled(event, start);
  if (!locked) pthread_mutex_lock(&event->mutex);
  auto signalled = [event] { return event->signalled.load(std::memory_order_relaxed); };
  bool blocked = false;
  if (!signalled() && milliseconds != 0) {
    blocked = true;
    if (milliseconds < 0) {
      while (!signalled()) pthread_cond_wait(&event->changed, &event->mutex);
    } else {
      while (!signalled()) {
        if (pthread_cond_timedwait(&event->changed, &event->mutex, &deadline) == ETIMEDOUT) break;
      }
    }
  }
  // A signal that arrived together with the timeout still counts.
  const bool result = signalled();
  if (result && event->autoReset) event->signalled.store(false, std::memory_order_relaxed);
  if (spins && blocked) {
    const int spin = event->spinNanoseconds.load(std::memory_order_relaxed);
    const bool answeredSoon =
        result && readMonotonicNanoseconds() - start <= kLongestSpinNanoseconds;
    event->spinNanoseconds.store(
        answeredSoon ? std::min(2 * spin, kLongestSpinNanoseconds) : kShortestSpinNanoseconds,
        std::memory_order_relaxed);
  }
  pthread_mutex_unlock(&event->mutex);
  return result ? WaitResult::signalled : WaitResult::timedOut;
}

}  // namespace quenfold::platform
