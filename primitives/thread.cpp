#include <quenfold/thread.h>

#include <quenfold/clock.h>
#include <quenfold/encoding.h>

#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "platform/thread.h"
#include "platform/visibility.h"

namespace {

quenfold::platform::ThreadHandle* handleOf(void* handle) {
  return static_cast<quenfold::platform::ThreadHandle*>(handle);
}

// The pause before the body, which gives a debugger attached to the process
// time to see the new thread before it is named.
constexpr int kStartPauseMs = 10;

void applyPriority(void* handle, int priority) {
  if (handle != nullptr) quenfold::platform::setThreadPriority(handleOf(handle), priority);
}

}  // namespace

// A nested class takes its visibility from the exported class on ELF, so it
// is marked hidden.
struct QUENFOLD_INSIDE_LIBRARY Thread::Entry {
  static std::uint32_t run(void* self);
};

Thread::Thread(const std::string& name)
    : handle_(nullptr),
      threadId_(0),
      name_(name),
      priority_(quenfold::platform::currentThreadPriority()) {}

Thread::Thread(const Thread& other)
    : handle_(nullptr), threadId_(0), name_(other.name_), priority_(other.priority_) {}

Thread& Thread::operator=(const Thread& other) {
  if (this == &other) return *this;
  // The running body works on its own copy of the name, so only the next
  // start sees the new one; the level applies at once, as the setters do.
  name_ = other.name_;
  priority_ = other.priority_;
  applyPriority(handle_, priority_);
  return *this;
}

Thread::~Thread() {
  if (handle_ != nullptr) quenfold::platform::closeThread(handleOf(handle_));
}

void Thread::start() {
  if (handle_ != nullptr) join(-1);
  started_.reset();
  quenfold::platform::ThreadHandle* thread =
      quenfold::platform::createSuspendedThread(&Thread::Entry::run, this, &threadId_);
  if (thread == nullptr) throw std::runtime_error("could not create a thread");
  handle_ = thread;
  applyPriority(handle_, priority_);
  quenfold::platform::resumeThread(thread);
  started_.wait(-1);
}

bool Thread::join(int milliseconds) {
  if (handle_ == nullptr) return true;
  const int timeout = milliseconds < 0 ? -1 : milliseconds;
  if (!quenfold::platform::waitThread(handleOf(handle_), timeout)) return false;
  quenfold::platform::closeThread(handleOf(handle_));
  handle_ = nullptr;
  return true;
}

void Thread::setHighPriority() {
  priority_ = 1;
  applyPriority(handle_, priority_);
}

void Thread::setNormalPriority() {
  priority_ = 0;
  applyPriority(handle_, priority_);
}

void Thread::sleep(int milliseconds) {
  quenfold::platform::sleepFor(milliseconds < 0 ? 0 : milliseconds);
}

void Thread::delayFor(int milliseconds) {
  const long long start = HighPerfCounter::tick();
  while (HighPerfCounter::milliseconds(HighPerfCounter::tick() - start) < milliseconds) {
  }
}

std::uint32_t Thread::Entry::run(void* self) {
  Thread& thread = *static_cast<Thread*>(self);
  // The owner may assign a new name while the body runs; the messages use
  // the name this run started with.
  std::string name;
  bool started = false;
  int exitCode = 0;
  try {
    name = thread.name_;
    quenfold::platform::sleepFor(kStartPauseMs);
    quenfold::platform::nameCurrentThread(name.c_str(), thread.threadId_);
    thread.started_.set();
    started = true;
    exitCode = thread.run();
  } catch (const std::exception& e) {
    try {
      std::cerr << "Exception is caught during thread execution: " << Encoding::AnsiToDOS(e.what())
                << std::endl;
    } catch (...) {
      // Reporting must not end the process either.
    }
  } catch (...) {
    // pthread_exit or a cancellation in the body: the thread ends as asked.
    // Unless the body was entered, start() is still waiting.
    if (!started) thread.started_.set();
    quenfold::platform::rethrowIfThreadEnding();
    try {
      std::cerr << "Thread \"" << name << "\": Unknown exception is caught" << std::endl;
    } catch (...) {
    }
  }
  // start() must return even when the body was never entered (the name
  // could not be copied). Once run() was entered the object is left alone:
  // its owner may destroy it as soon as run() has returned.
  if (!started) thread.started_.set();
  return static_cast<std::uint32_t>(exitCode);
}
