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
// Threads: start(), join(), the priority setters, assignment and destruction
// of one object are for one controlling thread at a time (its owner), and
// start() and join() never for the object's own thread, which would wait
// for itself. sleep() and delayFor() may be called from any thread.
//
// Ordering: what the owner wrote before start() is seen by run(); what run()
// wrote before it returned is seen by the owner once join() returned true.
//
// Priority levels: 0 normal, 1 above normal (POSIX: the thread's nice value
// -5; any other level -level, clamped to [-20, 19]). A level the system
// refuses (no right to raise the priority) is not applied and no error is
// reported; the level is still stored. The constructor takes the calling
// thread's level (POSIX: read back from its nice value the same way).
//
// Names: a debugger attached to the process sees the thread under its name
// (POSIX: the first 15 bytes). Naming never fails the start: without a
// debugger it has no effect on Win32.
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
  //
  // Every start takes at least 10 ms: the new thread pauses that long
  // before it names itself and signals that it runs (time for a debugger
  // to see it first), and start() waits for that signal. A program that
  // starts many short-lived threads pays it each time; keep workers and
  // hand them work instead.
  void start();
  // True when the thread ended (or none is attached), false on timeout.
  bool join(int milliseconds);
  // join(int) with a std::chrono duration, as Event::wait takes one (NaN
  // tests without waiting).
  template <class Rep, class Period>
  bool join(std::chrono::duration<Rep, Period> timeout) {
    return join(quenfold::timeoutMilliseconds(timeout));
  }
  void setHighPriority();
  void setNormalPriority();

  // Suspends the calling thread.
  static void sleep(int milliseconds);
  // sleep(int) with a std::chrono duration, rounded up to whole
  // milliseconds; zero or less, and NaN, only yields the time slice, and
  // INT_MAX milliseconds or more sleep INT_MAX milliseconds.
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
