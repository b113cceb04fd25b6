/*
 * Counts an errno value as known when glibc names it: 2 is ENOENT.
 */
#include "platform/posix/unix_specific.h"

#include <cstring>

namespace quenfold::platform {

bool isKnownErrorNumber(int code) { return strerrorname_np(code) != nullptr; }

}  // namespace quenfold::platform
