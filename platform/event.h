// Manual- and auto-reset events of the platform.
#ifndef QUENFOLD_PLATFORM_EVENT_H
#define QUENFOLD_PLATFORM_EVENT_H

namespace quenfold::platform {

struct EventObject;  // defined by each platform layer

enum class WaitResult { signalled, timedOut, failed };

// Creates a non-signalled event; null when the platform refuses. Every
// operation below accepts null: set and reset do nothing, a wait fails.
EventObject* createEvent(bool autoReset);
void destroyEvent(EventObject* event);

void setEvent(EventObject* event);
void resetEvent(EventObject* event);
// Waits at most `milliseconds`; -1 waits without limit, 0 only tests. A
// signalled result of an auto-reset event consumed the signal.
WaitResult waitEvent(EventObject* event, int milliseconds);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_EVENT_H
