// What the POSIX layer needs from the system beyond POSIX. Each Unix
// defines these in a folder of its own (Linux: platform/linux/), in files
// named after the subsystem that uses them, as the rest of the platform
// layer is; CMakeLists.txt picks the folder by CMAKE_SYSTEM_NAME.
#ifndef QUENFOLD_PLATFORM_POSIX_UNIX_SPECIFIC_H
#define QUENFOLD_PLATFORM_POSIX_UNIX_SPECIFIC_H

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quenfold::platform {

// Threads (primitives).

// The system's id of the calling thread: unique among the live threads of
// the system, and what setThreadNice and currentThreadNice take.
pid_t currentThreadId();

// Gives the thread `thread` the nice value `nice` (-20 ... 19) alone, not
// its whole process. A refusal (raising needs a privilege) is ignored.
void setThreadNice(pid_t thread, int nice);

// The nice value of the calling thread; false where it cannot be read.
bool currentThreadNice(int& nice);

// Shows `name` as the calling thread's name to debuggers and process
// listings, cut to what the system keeps (Linux: the first 15 bytes).
void setCurrentThreadName(const char* name);

// Sleeps while `word` holds `expected`: returns at once where it holds
// another value, else when wakeOneWaiter is called on it, and may return
// spuriously. The word must be lock-free and live in this process.
void waitWhileEqual(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept;

// Wakes one thread sleeping in waitWhileEqual on `word`, if any.
void wakeOneWaiter(std::atomic<std::uint32_t>& word) noexcept;

// singleThreadFlag, a byte that is nonzero only while the process has a
// single thread, is declared with the lock that reads it
// (primitives_lock_inline.h).

// The clock and events (primitives).

// The system's monotonic clock in nanoseconds, read without the rate
// adjustments of time synchronisation: the system's own conversion of its
// hardware counter.
long long rawMonotonicNanoseconds();

// The name the system gives the hardware counter its clocks read ("tsc" for
// the processor's time-stamp counter), possibly followed by blanks or a
// newline, in `buffer`; empty where the system does not say.
std::string_view kernelClockSource(char (&buffer)[64]);

// Whether this process may run on more than one processor at a time (its
// affinity, or else the processors online, allow it).
bool mayRunOnSeveralProcessors();

// Modules (locale).

// The module that provides GNU gettext's functions where no separate
// libintl is installed (glibc's C library has them); null where the system
// has none.
const char* systemTranslationLibrary();

// Error texts, files, the command line (system).

// Whether the C library knows the error number `code` (strerror invents a
// text for every number).
bool isKnownErrorNumber(int code);

// Asks the system to map the whole pages of [begin, begin + length), memory
// that is about to be overwritten, at once, leaving their contents as they
// are. `begin` and `length` are multiples of the page size. A hint: where the
// system has no such request, or refuses, nothing happens.
void populateForWriting(void* begin, std::size_t length);

// The first element of the command line the process was started with, as
// the system holds it (UTF-8); empty where it cannot be read.
std::string firstCommandLineArgument();

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_POSIX_UNIX_SPECIFIC_H
