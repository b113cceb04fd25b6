#include <quenfold/sync.h>

#include "platform/lock.h"

namespace {

quenfold::platform::RecursiveLock* lockOf(void* lock) {
  return static_cast<quenfold::platform::RecursiveLock*>(lock);
}

}  // namespace

Mutex::Mutex() : lock_(quenfold::platform::createRecursiveLock()) {}

// A copy owns a lock of its own; the source's lock and its state stay put.
Mutex::Mutex(const Mutex&) : Mutex() {}

Mutex& Mutex::operator=(const Mutex&) { return *this; }

Mutex::~Mutex() { quenfold::platform::destroyRecursiveLock(lockOf(lock_)); }

void Mutex::lock() { quenfold::platform::lockRecursive(lockOf(lock_)); }

void Mutex::unlock() { quenfold::platform::unlockRecursive(lockOf(lock_)); }

bool Mutex::try_lock() { return quenfold::platform::tryLockRecursive(lockOf(lock_)); }
