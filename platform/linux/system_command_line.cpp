#include "platform/posix/unix_specific.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace quenfold::platform {

// /proc/self/cmdline holds the arguments as the process got them, each
// ended by a NUL; its size is not known in advance.
std::string firstCommandLineArgument() {
  const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string first;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const auto size = static_cast<std::size_t>(got);
    const auto* end = static_cast<const char*>(std::memchr(chunk, '\0', size));
    first.append(chunk, end != nullptr ? static_cast<std::size_t>(end - chunk) : size);
    if (end != nullptr) break;
  }
  close(fd);
  return first;
}

}  // namespace quenfold::platform
