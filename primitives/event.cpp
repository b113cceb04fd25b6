#include <quenfold/sync.h>

#include "platform/event.h"

namespace {

quenfold::platform::EventObject* eventOf(void* handle) {
  return static_cast<quenfold::platform::EventObject*>(handle);
}

}  // namespace

Event::Event(bool autoReset) : handle_(quenfold::platform::createEvent(autoReset)) {}

Event::~Event() { quenfold::platform::destroyEvent(eventOf(handle_)); }

// Each event keeps its own platform object: assignment changes nothing.
Event& Event::operator=(const Event&) { return *this; }

void Event::set() noexcept { quenfold::platform::setEvent(eventOf(handle_)); }

void Event::reset() noexcept { quenfold::platform::resetEvent(eventOf(handle_)); }

bool Event::wait(int milliseconds) {
  // A failed wait reads as a signal, as callers rely on: a loop that waits
  // for a stop signal must end rather than spin.
  const int timeout = milliseconds < 0 ? -1 : milliseconds;
  return quenfold::platform::waitEvent(eventOf(handle_), timeout) !=
         quenfold::platform::WaitResult::timedOut;
}
