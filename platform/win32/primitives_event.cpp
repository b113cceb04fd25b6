#include "platform/event.h"

#include <windows.h>

namespace quenfold::platform {

// The event handle itself stands for the EventObject; it is never
// dereferenced.
namespace {

HANDLE handleOf(EventObject* event) { return reinterpret_cast<HANDLE>(event); }

}  // namespace

EventObject* createEvent(bool autoReset) {
  return reinterpret_cast<EventObject*>(CreateEventA(nullptr, !autoReset, FALSE, nullptr));
}

void destroyEvent(EventObject* event) {
  if (event != nullptr) CloseHandle(handleOf(event));
}

// SetEvent, ResetEvent and the wait fail by themselves on a null handle.
// SetEvent has resolved the handle to the kernel object, and holds a
// reference to it, before it releases a waiter, so the waiter may close the
// handle as soon as its wait returns.
void setEvent(EventObject* event) { SetEvent(handleOf(event)); }

void resetEvent(EventObject* event) { ResetEvent(handleOf(event)); }

WaitResult waitEvent(EventObject* event, int milliseconds) {
  const DWORD timeout = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
  switch (WaitForSingleObject(handleOf(event), timeout)) {
    case WAIT_OBJECT_0:
      return WaitResult::signalled;
    case WAIT_TIMEOUT:
      return WaitResult::timedOut;
    default:
      return WaitResult::failed;
  }
}

}  // namespace quenfold::platform
