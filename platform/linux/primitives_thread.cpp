#include "platform/posix/unix_specific.h"

#include <errno.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace quenfold::platform {

pid_t currentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Linux keeps a nice value per thread, reached through its id where POSIX
// would take a process id.
void setThreadNice(pid_t thread, int nice) {
  setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice);
}

bool currentThreadNice(int& nice) {
  errno = 0;
  const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(currentThreadId()));
  if (errno != 0) return false;
  nice = value;
  return true;
}

void setCurrentThreadName(const char* name) {
  // The kernel keeps 15 bytes and a terminator.
  char shortName[16] = {};
  std::strncpy(shortName, name, sizeof shortName - 1);
  pthread_setname_np(pthread_self(), shortName);
}

}  // namespace quenfold::platform
