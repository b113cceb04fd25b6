// Recursive mutex and manual- and auto-reset events.
#ifndef QUENFOLD_SYNC_H
#define QUENFOLD_SYNC_H

#include <quenfold/export.h>

#include <chrono>
#include <climits>

// A recursive lock: the holder may lock again and must unlock as often as it
// locked. Any thread may lock it; try_lock never waits. Win32: a critical
// section. POSIX: a lock word in memory; a thread sleeps in the kernel only
// while another one holds the lock.
//
// Copying: a copy gets a fresh, unlocked lock of its own; assignment leaves
// the target's own lock (and its state) as it was. No lock is ever shared
// between two objects, so none is released twice.
namespace quenfold {

// The timeout in whole milliseconds that the int overloads take for a
// std::chrono duration: rounded up, 0 for a duration of zero or less, -1
// (no limit) from INT_MAX milliseconds on.
template <class Rep, class Period>
int timeoutMilliseconds(std::chrono::duration<Rep, Period> timeout) {
  using Limit = std::chrono::duration<long double, std::milli>;
  if (timeout <= timeout.zero()) return 0;
  if (std::chrono::duration_cast<Limit>(timeout) >= Limit(INT_MAX)) return -1;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  return ms >= INT_MAX ? -1 : static_cast<int>(ms);
}

}  // namespace quenfold

class QUENFOLD_API Mutex {
 public:
  Mutex();
  Mutex(const Mutex& other);
  Mutex& operator=(const Mutex& other);
  // The lock must not be held when the mutex is destroyed.
  virtual ~Mutex();

  // Blocks until the calling thread holds the lock; recursion returns at once.
  void lock();
  // Releases one level of the caller's hold; only the holder may call it.
  void unlock();
  // Takes the lock without waiting if possible (also recursively).
  bool try_lock();

 private:
  void* lock_;  // the platform lock, owned
};

// An unnamed event, created non-signalled. An auto-reset event releases one
// waiter per set() and resets itself; a manual-reset event stays signalled
// until reset(). Win32: CreateEventA. POSIX: a mutex and a condition variable
// on CLOCK_MONOTONIC; a wait that would block first watches the event for
// two microseconds, longer (up to fifty) while its waits keep being answered
// soon after they block (never where the process has a single processor).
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

  // Never throw.
  void set() noexcept;
  void reset() noexcept;
  // Waits until the event is signalled or `milliseconds` have passed; false
  // only on timeout. 0 tests without waiting; -1, and every other negative
  // value, waits without limit. An event whose creation failed answers true
  // at once. For an auto-reset event a true result consumed the signal.
  bool wait(int milliseconds);

  // wait(int) with a std::chrono duration, rounded up to whole milliseconds:
  // a negative or zero duration tests without waiting, and one of INT_MAX
  // milliseconds or more (duration::max() included) waits without limit.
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
