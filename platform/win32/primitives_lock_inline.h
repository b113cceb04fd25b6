// The recursive lock on Win32: a critical section.
#ifndef QUENFOLD_PLATFORM_WIN32_PRIMITIVES_LOCK_INLINE_H
#define QUENFOLD_PLATFORM_WIN32_PRIMITIVES_LOCK_INLINE_H

#include <windows.h>

namespace quenfold::platform {

// A cache line of its own: a contended lock must not slow down its
// neighbours on the heap, nor they it.
struct alignas(64) RecursiveLock {
  CRITICAL_SECTION section;
};

inline void lockRecursive(RecursiveLock* lock) { EnterCriticalSection(&lock->section); }

// LeaveCriticalSection from a thread that does not hold the section would
// release the holder's level (or corrupt a free section): such a call does
// nothing. Only the holder writes its own id into OwningThread, so a thread
// that finds its id there holds the section.
inline void unlockRecursive(RecursiveLock* lock) {
  const auto holder =
      reinterpret_cast<ULONG_PTR>(*static_cast<HANDLE volatile*>(&lock->section.OwningThread));
  if (holder != static_cast<ULONG_PTR>(GetCurrentThreadId())) return;
  LeaveCriticalSection(&lock->section);
}

inline bool tryLockRecursive(RecursiveLock* lock) {
  return TryEnterCriticalSection(&lock->section) != 0;
}

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_WIN32_PRIMITIVES_LOCK_INLINE_H
