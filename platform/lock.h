// A recursive lock of the platform.
#ifndef QUENFOLD_PLATFORM_LOCK_H
#define QUENFOLD_PLATFORM_LOCK_H

namespace quenfold::platform {

struct RecursiveLock;  // defined by each platform layer

// Creates an unlocked lock. The lock is recursive for its holder.
RecursiveLock* createRecursiveLock();
// The lock must not be held.
void destroyRecursiveLock(RecursiveLock* lock);

void lockRecursive(RecursiveLock* lock);
void unlockRecursive(RecursiveLock* lock);
// True when the lock was taken without waiting (also by its holder).
bool tryLockRecursive(RecursiveLock* lock);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_LOCK_H
