#include "platform/lock.h"

namespace quenfold::platform {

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

}  // namespace quenfold::platform
