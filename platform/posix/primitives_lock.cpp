#include "platform/lock.h"

#include <pthread.h>

namespace quenfold::platform {

// A cache line of its own: a contended lock must not slow down its
// neighbours on the heap, nor they it.
struct alignas(64) RecursiveLock {
  pthread_mutex_t mutex;
};

RecursiveLock* createRecursiveLock() {
  auto* lock = new RecursiveLock;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&lock->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  return lock;
}

void destroyRecursiveLock(RecursiveLock* lock) {
  pthread_mutex_destroy(&lock->mutex);
  delete lock;
}

void lockRecursive(RecursiveLock* lock) { pthread_mutex_lock(&lock->mutex); }

void unlockRecursive(RecursiveLock* lock) { pthread_mutex_unlock(&lock->mutex); }

bool tryLockRecursive(RecursiveLock* lock) { return pthread_mutex_trylock(&lock->mutex) == 0; }

}  // namespace quenfold::platform
