// Named worker-thread base class.
#ifndef QUENFOLD_THREAD_H
#define QUENFOLD_THREAD_H

#include <quenfold/export.h>
#include <quenfold/sync.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <string>

// Base class of named worker threads. A derived class supplies run(); start()
// creates the thread, names it for debuggers, applies the stored priority and
// returns once the new thread runs. An exception escaping run() is written to
// the standard error stream instead of ending the process.
//
// Priority levels: 0 normal, 1 above normal. Win32 applies them with
// SetThreadPriority. POSIX maps them to nice values of the thread (0 -> 0,
// 1 -> -5, any other level -> 0 - level clamped to [-20, 19]); a refusal by
// the system (no right to raise the priority) is ignored, the level is still
// stored. The constructor reads the calling thread's level back the same way
// (nice -5 is level 1, any other nice value n is level -n).
//
// Naming: Win32 raises the debugger's thread-naming exception (0x406D1388)
// and dismisses it when no debugger takes it; POSIX names the thread with
// pthread_setname_np (first 15 bytes).
//
// Decisions where the contract leaves room:
// - Copying takes only the name and the priority level; the copy has its own
//   started signal and no thread attached. Assignment to an object whose
//   thread runs keeps that thread: the running body goes on under the name
//   it started with, the new name serves from the next start(), and the new
//   level is applied at once, as the priority setters do.
// - start() while a thread is attached first waits for that thread to end
//   (as join(-1)), then starts a new one.
// - The destructor of an object whose thread was not joined detaches the
//   thread; the owner must still make run() return before destruction.
//   Once run() has returned, the thread no longer touches the object.
// - Every negative timeout of join() waits without limit, as -1 does. A
//   negative sleep() is sleep(0), which only yields the time slice (rather
//   than the unlimited sleep Win32 would make of -1); delayFor() of 0 or
//   less returns after one more clock reading.
class QUENFOLD_API Thread {
 public:
  explicit Thread(const std::string& name);
  Thread(const Thread& other);
  Thread& operator=(const Thread& other);
  virtual ~Thread();

  // Throws std::runtime_error("could not create a thread") when the system
  // refuses; the object stays without a thread.
  void start();
  // True when the thread ended (or none is attached), false on timeout.
  bool join(int milliseconds);
  // join(int) with a std::chrono duration, as Event::wait takes one.
  template <class Rep, class Period>
  bool join(std::chrono::duration<Rep, Period> timeout) {
    return join(quenfold::timeoutMilliseconds(timeout));
  }
  void setHighPriority();
  void setNormalPriority();

  // Suspends the calling thread.
  static void sleep(int milliseconds);
  // sleep(int) with a std::chrono duration, rounded up to whole
  // milliseconds; zero or less only yields the time slice, and INT_MAX
  // milliseconds or more sleep INT_MAX milliseconds.
  template <class Rep, class Period>
  static void sleep(std::chrono::duration<Rep, Period> duration) {
    const int ms = quenfold::timeoutMilliseconds(duration);
    sleep(ms < 0 ? INT_MAX : ms);
  }
  // Busy-waits on the high-resolution clock without yielding.
  static void delayFor(int milliseconds);

 protected:
  // The thread body; its result is the thread's exit code.
  virtual int run() = 0;

 private:
  struct Entry;  // where the platform thread begins; inside the library only

  void* handle_;            // the attached platform thread, or null
  std::uint32_t threadId_;  // the platform's id of the attached thread
  ManualResetEvent started_;
  std::string name_;
  int priority_;
};

#endif  // QUENFOLD_THREAD_H
