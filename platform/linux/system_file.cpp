#include "platform/posix/unix_specific.h"

#include <sys/mman.h>

namespace quenfold::platform {

// MADV_POPULATE_WRITE (Linux 5.14) faults the pages in as writes would, in
// one call, without changing them: on first touch a fresh buffer otherwise
// costs a page fault per page, more than the copy that fills it. Older
// kernels refuse it, which is fine.
void populateForWriting(void* begin, std::size_t length) {
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;
#endif
  madvise(begin, length, MADV_POPULATE_WRITE);
}

}  // namespace quenfold::platform
