#include "platform/event.h"
#include "platform/posix/monotonic_deadline.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

namespace quenfold::platform {

// A cache line of its own, as events are set and waited on from several
// threads at once.
struct alignas(64) EventObject {
  pthread_mutex_t mutex;
  pthread_cond_t changed;  // timed on CLOCK_MONOTONIC
  bool signalled;
  bool autoReset;
};

EventObject* createEvent(bool autoReset) {
  auto* event = new EventObject;
  event->signalled = false;
  event->autoReset = autoReset;
  if (pthread_mutex_init(&event->mutex, nullptr) != 0) {
    delete event;
    return nullptr;
  }
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  // Timeouts are intervals: a change of the wall clock must not move them.
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  const int rc = pthread_cond_init(&event->changed, &attributes);
  pthread_condattr_destroy(&attributes);
  if (rc != 0) {
    pthread_mutex_destroy(&event->mutex);
    delete event;
    return nullptr;
  }
  return event;
}

void destroyEvent(EventObject* event) {
  if (event == nullptr) return;
  pthread_cond_destroy(&event->changed);
  pthread_mutex_destroy(&event->mutex);
  delete event;
}

void setEvent(EventObject* event) {
  if (event == nullptr) return;
  pthread_mutex_lock(&event->mutex);
  event->signalled = true;
  // Signalled under the lock: a waiter that wakes may destroy the event
  // right away, so nothing may touch it after the unlock.
  if (event->autoReset)
    pthread_cond_signal(&event->changed);
  else
    pthread_cond_broadcast(&event->changed);
  pthread_mutex_unlock(&event->mutex);
}

void resetEvent(EventObject* event) {
  if (event == nullptr) return;
  pthread_mutex_lock(&event->mutex);
  event->signalled = false;
  pthread_mutex_unlock(&event->mutex);
}

WaitResult waitEvent(EventObject* event, int milliseconds) {
  if (event == nullptr) return WaitResult::failed;
  pthread_mutex_lock(&event->mutex);
  if (!event->signalled && milliseconds != 0) {
    if (milliseconds < 0) {
      while (!event->signalled) pthread_cond_wait(&event->changed, &event->mutex);
    } else {
      const timespec deadline = deadlineAfter(milliseconds);
      while (!event->signalled) {
        if (pthread_cond_timedwait(&event->changed, &event->mutex, &deadline) == ETIMEDOUT) break;
      }
    }
  }
  // A signal that arrived together with the timeout still counts.
  const bool signalled = event->signalled;
  if (signalled && event->autoReset) event->signalled = false;
  pthread_mutex_unlock(&event->mutex);
  return signalled ? WaitResult::signalled : WaitResult::timedOut;
}

}  // namespace quenfold::platform
