#include "platform/lock.h"

#include "platform/posix/unix_specific.h"

namespace quenfold::platform {

RecursiveLock* createRecursiveLock() {
  auto* lock = new RecursiveLock;
  annotateLockCreated(lock);
  return lock;
}

void destroyRecursiveLock(RecursiveLock* lock) {
  annotateLockDestroyed(lock);
  delete lock;
}

// No spinning first: where threads take turns at a lock in a tight loop,
// watching the lock word only moves its cache line about and delays the
// holder, and a thread that has to wait is better off asleep.
std::uint64_t newLockTag() noexcept {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

void lockContended(RecursiveLock* lock) noexcept {
  // From here on the lock is taken as "held, maybe waited for": whoever
  // releases it then wakes one sleeper, which in turn marks it so again.
  if (lock->state.load(std::memory_order_relaxed) == 2) waitWhileEqual(lock->state, 2);
  while (lock->state.exchange(2, std::memory_order_acquire) != 0) {
    waitWhileEqual(lock->state, 2);
  }
}

void wakeLockWaiter(RecursiveLock* lock) noexcept { wakeOneWaiter(lock->state); }

}  // namespace quenfold::platform
