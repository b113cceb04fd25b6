// Recursive mutex and manual- and auto-reset events.
//
// Every member may be called from any thread. None of them throws, apart
// from the constructors (std::bad_alloc).
#ifndef QUENFOLD_SYNC_H
#define QUENFOLD_SYNC_H

#include <quenfold/export.h>

#include <chrono>
#include <climits>

namespace quenfold {

// The timeout in whole milliseconds that the int overloads take for a
// std::chrono duration: rounded up, 0 for a duration of zero or less, -1
// (no limit) from INT_MAX milliseconds on. A floating-point duration that
// is NaN is no positive duration either: 0, a test without waiting (a
// timeout computed from NaN never turns into a wait without end).
template <class Rep, class Period>
int timeoutMilliseconds(std::chrono::duration<Rep, Period> timeout) {
  using Limit = std::chrono::duration<long double, std::milli>;
  // Written so that NaN, which compares false with everything, lands here.
  if (!(timeout > timeout.zero())) return 0;
  if (std::chrono::duration_cast<Limit>(timeout) >= Limit(INT_MAX)) return -1;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  return ms >= INT_MAX ? -1 : static_cast<int>(ms);
}

}  // namespace quenfold

// A recursive lock: the holder may lock again and must unlock as often as it
// locked. Meets the standard's Lockable requirements, so std::lock_guard,
// std::unique_lock and std::scoped_lock take it.
//
// Ordering: each unlock() that releases the lock happens before the next
// lock() or successful try_lock() that takes it, on any thread: what the
// holder wrote before unlocking is seen by the next holder.
//
// Fairness: none is promised; a thread that unlocks and locks again at once
// may take the lock ahead of one that waits.
//
// Copying: a copy gets a fresh, unlocked lock of its own; assignment leaves
// the target's own lock (and its state) as it was. No lock is ever shared
// between two objects, so none is released twice.
//
// A holder that ends without unlocking (an exception that leaves a thread
// between lock() and unlock()) leaves the lock held for good: every other
// thread's lock() then waits for ever and its try_lock() fails, a visible
// deadlock in place of entering state that was left half-updated. On POSIX
// the holder is named by a number each thread gets once, which no later
// thread receives. On Win32 the lock is a critical section, which names its
// holder by the system's thread id: a later thread that is given the ended
// holder's id (Windows reuses the ids of ended threads) enters it.
class QUENFOLD_API Mutex {
 public:
  Mutex();
  Mutex(const Mutex& other);
  Mutex& operator=(const Mutex& other);
  // The lock must not be held when the mutex is destroyed.
  virtual ~Mutex();

  // Blocks until the calling thread holds the lock; recursion returns at once.
  void lock();
  // Releases one level of the caller's hold. Called by a thread that does
  // not hold the lock (it is free, or another thread holds it), it does
  // nothing: the holder keeps every level it took.
  void unlock();
  // Takes the lock without waiting if possible (also recursively); true if
  // the caller now holds it.
  bool try_lock();

 private:
  void* lock_;  // the platform lock, owned
};

// An unnamed event, created non-signalled. An auto-reset event releases one
// waiter per set() and resets itself; a manual-reset event stays signalled
// until reset() and releases every waiter meanwhile. Setting an event that
// is signalled already changes nothing: signals do not add up.
//
// Ordering: a set() happens before every wait() that returns true because
// of it. What the setting thread wrote before set() is seen by the waiter
// once its wait() has returned; no further lock is needed for it.
//
// Lifetime: once a wait() has returned true because of a set(), the waiter
// may destroy the event at once, even while the set() call has not yet
// returned on its own thread, as long as no other thread uses the event any
// more (no other waiter, no later set()). That is, an event on the stack may
// be the last thing a worker signals before its owner goes on. Destroying an
// event while a thread waits on it is undefined.
//
// Timeouts are intervals: changing the system's time neither shortens nor
// lengthens them. A wait that times out may return somewhat later than asked
// (the system's scheduling), and on Win32 up to a timer tick earlier.
//
// Copy assignment leaves the target's own event, kind and state as they
// were: no handle is shared, lost or closed twice. There is no copy
// constructor.
class QUENFOLD_API Event {
 public:
  explicit Event(bool autoReset);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event& other);

  void set() noexcept;
  void reset() noexcept;
  // Waits until the event is signalled or `milliseconds` have passed; false
  // only on timeout. 0 tests without waiting; -1, and every other negative
  // value, waits without limit. An event whose creation failed answers true
  // at once. For an auto-reset event a true result consumed the signal.
  bool wait(int milliseconds);

  // wait(int) with a std::chrono duration, rounded up to whole milliseconds:
  // a negative or zero duration, and a NaN one, tests without waiting, and
  // one of INT_MAX milliseconds or more (duration::max() included) waits
  // without limit.
  template <class Rep, class Period>
  bool wait(std::chrono::duration<Rep, Period> timeout) {
    return wait(quenfold::timeoutMilliseconds(timeout));
  }

 private:
  void* handle_;  // the platform event, owned
};

class QUENFOLD_API ManualResetEvent : public Event {
 public:
  ManualResetEvent() : Event(false) {}
  ManualResetEvent& operator=(const ManualResetEvent& other) {
    Event::operator=(other);
    return *this;
  }
};

class QUENFOLD_API AutoResetEvent : public Event {
 public:
  AutoResetEvent() : Event(true) {}
  AutoResetEvent& operator=(const AutoResetEvent& other) {
    Event::operator=(other);
    return *this;
  }
};

#endif  // QUENFOLD_SYNC_H
