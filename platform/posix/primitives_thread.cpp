#include "platform/thread.h"
#include "platform/posix/monotonic_deadline.h"
#include "platform/posix/unix_specific.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cxxabi.h>

#include <algorithm>
#include <atomic>

namespace quenfold::platform {

// The pthread, and the gate that stands in for a suspended creation. The
// owner and the thread each hold a reference; the last one frees it, so the
// owner may release its handle (detach) while the thread still runs.
struct ThreadHandle {
  enum class State { creating, parked, running, exited };

  pthread_t thread;
  pthread_mutex_t mutex;
  pthread_cond_t changed;  // timed on CLOCK_MONOTONIC
  State state = State::creating;
  pid_t tid = 0;        // the kernel's id, valid until State::exited
  bool joined = false;  // owner-only
  ThreadEntry entry;
  void* arg;
  std::atomic<int> references{2};
};

namespace {

void release(ThreadHandle* handle) {
  if (handle->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  pthread_cond_destroy(&handle->changed);
  pthread_mutex_destroy(&handle->mutex);
  delete handle;
}

void* threadStart(void* arg) {
  auto* handle = static_cast<ThreadHandle*>(arg);
  pthread_mutex_lock(&handle->mutex);
  handle->tid = currentThreadId();
  handle->state = ThreadHandle::State::parked;
  pthread_cond_broadcast(&handle->changed);
  while (handle->state == ThreadHandle::State::parked)
    pthread_cond_wait(&handle->changed, &handle->mutex);
  pthread_mutex_unlock(&handle->mutex);

  // pthread_exit and cancellation in the body unwind through here: the
  // guard's destructor records the end all the same, so a join returns.
  struct EndGuard {
    ThreadHandle* handle;
    ~EndGuard() {
      // From here on the tid may be reused: no priority may be set through it.
      pthread_mutex_lock(&handle->mutex);
      handle->state = ThreadHandle::State::exited;
      pthread_cond_broadcast(&handle->changed);
      pthread_mutex_unlock(&handle->mutex);
      release(handle);
    }
  } end{handle};
  handle->entry(handle->arg);
  return nullptr;
}

// Levels and nice values: 0 -> 0, 1 -> -5, any other level -> -level.
int niceOf(int level) {
  if (level == 0) return 0;
  if (level == 1) return -5;
  return std::clamp(-level, -20, 19);
}

int levelOf(int nice) { return nice == -5 ? 1 : -nice; }

}  // namespace

ThreadHandle* createSuspendedThread(ThreadEntry entry, void* arg, std::uint32_t* id) {
  auto* handle = new ThreadHandle;
  handle->entry = entry;
  handle->arg = arg;
  pthread_mutex_init(&handle->mutex, nullptr);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&handle->changed, &attributes);
  pthread_condattr_destroy(&attributes);

  if (pthread_create(&handle->thread, nullptr, &threadStart, handle) != 0) {
    pthread_cond_destroy(&handle->changed);
    pthread_mutex_destroy(&handle->mutex);
    delete handle;
    return nullptr;
  }
  // The thread reports its id and parks at the gate.
  pthread_mutex_lock(&handle->mutex);
  while (handle->state == ThreadHandle::State::creating)
    pthread_cond_wait(&handle->changed, &handle->mutex);
  *id = static_cast<std::uint32_t>(handle->tid);
  pthread_mutex_unlock(&handle->mutex);
  return handle;
}

void resumeThread(ThreadHandle* handle) {
  pthread_mutex_lock(&handle->mutex);
  if (handle->state == ThreadHandle::State::parked) handle->state = ThreadHandle::State::running;
  pthread_cond_broadcast(&handle->changed);
  pthread_mutex_unlock(&handle->mutex);
}

void setThreadPriority(ThreadHandle* handle, int level) {
  pthread_mutex_lock(&handle->mutex);
  if (handle->state != ThreadHandle::State::exited) {
    // Raising the priority needs CAP_SYS_NICE or RLIMIT_NICE; without them
    // the thread keeps its priority.
    setThreadNice(handle->tid, niceOf(level));
  }
  pthread_mutex_unlock(&handle->mutex);
}

int currentThreadPriority() {
  int nice = 0;
  return currentThreadNice(nice) ? levelOf(nice) : 0;
}

bool waitThread(ThreadHandle* handle, int milliseconds) {
  if (milliseconds >= 0) {
    // Wait for the body's end on the gate's condition, which keeps the
    // timeout monotonic; the join below then only collects the thread.
    pthread_mutex_lock(&handle->mutex);
    if (handle->state != ThreadHandle::State::exited && milliseconds > 0) {
      const timespec deadline = deadlineAfter(milliseconds);
      while (handle->state != ThreadHandle::State::exited) {
        if (pthread_cond_timedwait(&handle->changed, &handle->mutex, &deadline) == ETIMEDOUT) break;
      }
    }
    const bool exited = handle->state == ThreadHandle::State::exited;
    pthread_mutex_unlock(&handle->mutex);
    if (!exited) return false;
  }
  if (pthread_join(handle->thread, nullptr) == 0) handle->joined = true;
  return true;
}

void closeThread(ThreadHandle* handle) {
  if (!handle->joined) pthread_detach(handle->thread);
  release(handle);
}

void nameCurrentThread(const char* name, std::uint32_t) { setCurrentThreadName(name); }

// The unwinding of pthread_exit carries no C++ object: the reference the
// handler binds points at none, which UBSan would take for a fault. Nothing
// reads through it.
#if defined(__clang__)
__attribute__((no_sanitize("undefined")))
#elif defined(__GNUC__)
__attribute__((no_sanitize_undefined))
#endif
void rethrowIfThreadEnding() {
  try {
    throw;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
}

void sleepFor(int milliseconds) {
  if (milliseconds <= 0) {
    sched_yield();
    return;
  }
  timespec remaining{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
  }
}

}  // namespace quenfold::platform
