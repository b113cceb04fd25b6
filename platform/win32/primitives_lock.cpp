/*
 * Creates critical sections on the heap and deletes each before freeing its memory; none may be in
 * use then.
 */
#include "platform/lock.h"

namespace quenfold::platform {

RecursiveLock* createRecursiveLock() {
  auto* lock = new RecursiveLock;
  InitializeCriticalSection(&lock->section);
  return lock;
}

void destroyRecursiveLock(RecursiveLock* lock) {
  DeleteCriticalSection(&lock->section);
  delete lock;
}

}  // namespace quenfold::platform
