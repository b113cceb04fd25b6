// A recursive lock of the platform.
//
// Taking and releasing a lock is on the hot path of every caller, so those
// three operations are inline: each platform layer defines them, with its
// lock type, in primitives_lock_inline.h, found on the include path of the
// platform being built (platform/posix/ or platform/win32/).
#ifndef QUENFOLD_PLATFORM_LOCK_H
#define QUENFOLD_PLATFORM_LOCK_H

namespace quenfold::platform {

struct RecursiveLock;  // defined by each platform layer

// Creates an unlocked lock. The lock is recursive for its holder.
RecursiveLock* createRecursiveLock();
// The lock must not be held.
void destroyRecursiveLock(RecursiveLock* lock);

inline void lockRecursive(RecursiveLock* lock);
inline void unlockRecursive(RecursiveLock* lock);
// True when the lock was taken without waiting (also by its holder).
inline bool tryLockRecursive(RecursiveLock* lock);

}  // namespace quenfold::platform

#if defined(_WIN32)
#include "platform/win32/primitives_lock_inline.h"
#else
#include "platform/posix/primitives_lock_inline.h"
#endif

#endif  // QUENFOLD_PLATFORM_LOCK_H
