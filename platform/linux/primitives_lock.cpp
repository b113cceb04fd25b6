#include "platform/lock.h"
#include "platform/posix/unix_specific.h"

#include <linux/futex.h>
#include <sys/single_threaded.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quenfold::platform {

// The words are private to the process: the kernel keys them by address
// alone, which is cheaper than a shared futex.
void waitWhileEqual(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void wakeOneWaiter(std::atomic<std::uint32_t>& word) noexcept {
  syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// glibc clears the flag before it starts a process's second thread.
const char* const singleThreadFlag = &__libc_single_threaded;

}  // namespace quenfold::platform
