/*
 * Reads the raw monotonic clock and the kernel's clock source name.
 */
#include "platform/posix/unix_specific.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace quenfold::platform {

long long rawMonotonicNanoseconds() {
  timespec now;
  // The raw clock is free of NTP's rate adjustments.
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  // 2 s and 5 ns give 2000000005.
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

std::string_view kernelClockSource(char (&buffer)[64]) {
  const int fd = open("/sys/devices/system/clocksource/clocksource0/current_clocksource",
                      O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  // The view borrows the caller's buffer and keeps the newline sysfs appends.
  return n > 0 ? std::string_view(buffer, static_cast<std::size_t>(n)) : std::string_view();
}

}  // namespace quenfold::platform
