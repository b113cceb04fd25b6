#include "platform/lock.h"

#include <windows.h>

namespace quenfold::platform {

// A cache line of its own: a contended lock must not slow down its
// neighbours on the heap, nor they it.
struct alignas(64) RecursiveLock {
  CRITICAL_SECTION section;
};

RecursiveLock* createRecursiveLock() {
  auto* lock = new RecursiveLock;
  InitializeCriticalSection(&lock->section);
  return lock;
}

void destroyRecursiveLock(RecursiveLock* lock) {
  DeleteCriticalSection(&lock->section);
  delete lock;
}

void lockRecursive(RecursiveLock* lock) { EnterCriticalSection(&lock->section); }

void unlockRecursive(RecursiveLock* lock) { LeaveCriticalSection(&lock->section); }

bool tryLockRecursive(RecursiveLock* lock) { return TryEnterCriticalSection(&lock->section) != 0; }

}  // namespace quenfold::platform
