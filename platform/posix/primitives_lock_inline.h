// The recursive lock on POSIX: a recursive pthread mutex.
#ifndef QUENFOLD_PLATFORM_POSIX_LOCK_INLINE_H
#define QUENFOLD_PLATFORM_POSIX_LOCK_INLINE_H

#include <pthread.h>

namespace quenfold::platform {

// A cache line of its own: a contended lock must not slow down its
// neighbours on the heap, nor they it.
struct alignas(64) RecursiveLock {
  pthread_mutex_t mutex;
};

inline void lockRecursive(RecursiveLock* lock) { pthread_mutex_lock(&lock->mutex); }

inline void unlockRecursive(RecursiveLock* lock) { pthread_mutex_unlock(&lock->mutex); }

inline bool tryLockRecursive(RecursiveLock* lock) {
  return pthread_mutex_trylock(&lock->mutex) == 0;
}

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_POSIX_LOCK_INLINE_H
