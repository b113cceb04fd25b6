#include "platform/posix/unix_specific.h"

#include <sched.h>
#include <unistd.h>

namespace quenfold::platform {

// The affinity mask is what the scheduler honours (taskset, cgroups' cpusets);
// the count of processors online is the fallback where it cannot be read.
bool mayRunOnSeveralProcessors() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed) > 1;
  return sysconf(_SC_NPROCESSORS_ONLN) > 1;
}

}  // namespace quenfold::platform
