// The recursive lock on POSIX: a lock word taken with one compare-and-swap,
// the holder and its depth beside it, and a wait in the kernel only when
// another thread holds the lock.
#ifndef QUENFOLD_PLATFORM_POSIX_PRIMITIVES_LOCK_INLINE_H
#define QUENFOLD_PLATFORM_POSIX_PRIMITIVES_LOCK_INLINE_H

#include <atomic>
#include <cstdint>

#include "platform/visibility.h"

#if defined(__SANITIZE_THREAD__)
#define QUENFOLD_LOCK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENFOLD_LOCK_TSAN 1
#endif
#endif

#ifdef QUENFOLD_LOCK_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace quenfold::platform {

// A cache line of its own: a contended lock must not slow down its
// neighbours on the heap, nor they it.
struct alignas(64) RecursiveLock {
  // 0 free, 1 held, 2 held and a thread may be waiting in the kernel.
  std::atomic<std::uint32_t> state{0};
  // Levels the holder has taken; read and written by the holder alone.
  std::uint32_t depth = 0;
  // The holder's tag (currentLockTag), 0 while free. Other threads read it
  // only to see that it is not theirs: a thread finds its own tag here
  // exactly while it holds the lock, since it writes the tag after taking
  // the lock and clears it before giving it back. A holder that ends
  // without unlocking leaves its tag, which no later thread has.
  std::atomic<std::uint64_t> owner{0};
};

// A byte that is nonzero only while the process has a single thread: the C
// library's own flag where it keeps one, else a byte that stays 0. Only the
// process's one thread can see it nonzero, so it may be read without
// synchronisation. While it is set no other thread can take a lock or wait
// for it, so plain stores do. Its address is a constant, set before any
// code of the library runs, and kept apart from the locks: a lock's own
// line is then first touched by the write that takes it.
extern QUENFOLD_INSIDE_LIBRARY const char* const singleThreadFlag;

// Hands out the next lock tag: 1, 2, 3, ..., each once in the process's
// life (64 bits do not run out).
std::uint64_t newLockTag() noexcept;

// A number of the calling thread's own, never 0 and never given to another
// thread, not even after this one has ended (its stack, thread-local
// variables and system id are all reused). A thread-local word at a fixed
// offset from the thread pointer, filled on the thread's first lock.
inline std::uint64_t currentLockTag() noexcept {
  [[gnu::tls_model("initial-exec")]] static thread_local std::uint64_t tag = 0;
  if (tag == 0) [[unlikely]]
    tag = newLockTag();
  return tag;
}

// The slow halves: waiting for the holder, and waking a waiter.
void lockContended(RecursiveLock* lock) noexcept;
void wakeLockWaiter(RecursiveLock* lock) noexcept;

// ThreadSanitizer sees the lock as a recursive mutex through its
// annotations; without it they are nothing.
#ifdef QUENFOLD_LOCK_TSAN
inline void annotateLockCreated(RecursiveLock* l) {
  __tsan_mutex_create(l, __tsan_mutex_write_reentrant);
}
inline void annotateLockDestroyed(RecursiveLock* l) { __tsan_mutex_destroy(l, 0); }
inline void annotateBeforeLock(RecursiveLock* l, unsigned flags) {
  __tsan_mutex_pre_lock(l, flags);
}
inline void annotateAfterLock(RecursiveLock* l, unsigned flags) {
  __tsan_mutex_post_lock(l, flags, 0);
}
inline void annotateBeforeUnlock(RecursiveLock* l) { __tsan_mutex_pre_unlock(l, 0); }
inline void annotateAfterUnlock(RecursiveLock* l) { __tsan_mutex_post_unlock(l, 0); }
inline constexpr unsigned kTryLock = __tsan_mutex_try_lock;
inline constexpr unsigned kTryLockFailed = __tsan_mutex_try_lock_failed;
// The sanitizer watches the atomic operations themselves: always take them.
inline constexpr bool kSingleThreadShortcut = false;
#else
inline void annotateLockCreated(RecursiveLock*) {}
inline void annotateLockDestroyed(RecursiveLock*) {}
inline void annotateBeforeLock(RecursiveLock*, unsigned) {}
inline void annotateAfterLock(RecursiveLock*, unsigned) {}
inline void annotateBeforeUnlock(RecursiveLock*) {}
inline void annotateAfterUnlock(RecursiveLock*) {}
inline constexpr unsigned kTryLock = 0;
inline constexpr unsigned kTryLockFailed = 0;
inline constexpr bool kSingleThreadShortcut = true;
#endif

inline void lockRecursive(RecursiveLock* lock) {
  annotateBeforeLock(lock, 0);
  const std::uint64_t self = currentLockTag();
  std::uint32_t expected = 0;
  if (kSingleThreadShortcut && *singleThreadFlag) {
    if (lock->owner.load(std::memory_order_relaxed) == self) {
      ++lock->depth;
    } else if (lock->state.load(std::memory_order_relaxed) != 0) [[unlikely]] {
      // Held by a thread that is gone (a child of fork(), say): it stays
      // held, as every other thread would find it.
      lockContended(lock);
      lock->owner.store(self, std::memory_order_relaxed);
      lock->depth = 1;
    } else {
      lock->state.store(1, std::memory_order_relaxed);
      lock->owner.store(self, std::memory_order_relaxed);
      lock->depth = 1;
    }
  } else if (lock->state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) [[likely]] {
    // The lock word is tried before the holder is looked at: a look would
    // fetch the line for reading, and the compare-and-swap fetch it again
    // for writing, which costs a second move of the line when another
    // thread had it. A failed try costs a holder taking the lock again.
    lock->owner.store(self, std::memory_order_relaxed);
    lock->depth = 1;
  } else if (lock->owner.load(std::memory_order_relaxed) == self) {
    ++lock->depth;
  } else {
    lockContended(lock);
    lock->owner.store(self, std::memory_order_relaxed);
    lock->depth = 1;
  }
  annotateAfterLock(lock, 0);
}

// A caller that does not hold the lock changes nothing: the holder's lock,
// its depth and the lock word stay as they are.
inline void unlockRecursive(RecursiveLock* lock) {
  if (lock->owner.load(std::memory_order_relaxed) != currentLockTag()) [[unlikely]]
    return;
  annotateBeforeUnlock(lock);
  if (--lock->depth == 0) {
    lock->owner.store(0, std::memory_order_relaxed);
    if (kSingleThreadShortcut && *singleThreadFlag) {
      lock->state.store(0, std::memory_order_relaxed);
    } else if (lock->state.exchange(0, std::memory_order_release) == 2) [[unlikely]] {
      wakeLockWaiter(lock);
    }
  }
  annotateAfterUnlock(lock);
}

inline bool tryLockRecursive(RecursiveLock* lock) {
  annotateBeforeLock(lock, kTryLock);
  const std::uint64_t self = currentLockTag();
  if (lock->owner.load(std::memory_order_relaxed) == self) {
    ++lock->depth;
  } else {
    std::uint32_t expected = 0;
    if (!lock->state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
      annotateAfterLock(lock, kTryLock | kTryLockFailed);
      return false;
    }
    lock->owner.store(self, std::memory_order_relaxed);
    lock->depth = 1;
  }
  annotateAfterLock(lock, kTryLock);
  return true;
}

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_POSIX_PRIMITIVES_LOCK_INLINE_H
