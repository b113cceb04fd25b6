// Threads of the platform: creation held before the first instruction of the
// body, priority levels, joining with a timeout, naming, sleeping.
#ifndef QUENFOLD_PLATFORM_THREAD_H
#define QUENFOLD_PLATFORM_THREAD_H

#include <cstdint>

namespace quenfold::platform {

struct ThreadHandle;  // defined by each platform layer

using ThreadEntry = std::uint32_t (*)(void* arg);

// Creates a thread that will run entry(arg) but does not start it before
// resumeThread. Writes the thread's id to *id before returning (and so
// before the thread runs). Null when the system refuses. Every thread created
// here is to be resumed: what it needs to start is released as it runs.
ThreadHandle* createSuspendedThread(ThreadEntry entry, void* arg, std::uint32_t* id);
void resumeThread(ThreadHandle* thread);

// Applies a priority level (0 normal, 1 above normal) to the thread; a
// refusal is ignored.
void setThreadPriority(ThreadHandle* thread, int level);
// The priority level of the calling thread.
int currentThreadPriority();

// Waits for the thread to end; false only on timeout. -1 waits without
// limit, 0 only tests. A failed wait counts as the end.
bool waitThread(ThreadHandle* thread, int milliseconds);
// Releases the handle without waiting for or stopping the thread.
void closeThread(ThreadHandle* thread);

// Makes `name` visible to debuggers as the calling thread's name; `id` is
// the calling thread's id. Never fails visibly.
void nameCurrentThread(const char* name, std::uint32_t id);

// For a catch-all handler on a thread's own stack: rethrows the current
// exception where it is the unwinding by which the system ends the thread
// (POSIX: pthread_exit, cancellation), which must go on to the thread's end;
// returns for every other exception.
void rethrowIfThreadEnding();

// Suspends the calling thread; 0 gives up the rest of its time slice.
void sleepFor(int milliseconds);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_THREAD_H
