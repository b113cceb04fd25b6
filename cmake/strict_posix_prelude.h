// Read before every file of the strict-POSIX check (CMakeLists.txt,
// quenfold_strict_posix). libstdc++ is configured for glibc with its GNU
// extensions and calls some of them from its headers (the clock-taking
// pthread waits, the futex system call); told here that the system lacks
// them, its headers fall back to POSIX calls, so that the library's own
// files are the only ones the check can fail on.
#ifndef QUENFOLD_CMAKE_STRICT_POSIX_PRELUDE_H
#define QUENFOLD_CMAKE_STRICT_POSIX_PRELUDE_H

#include <bits/c++config.h>

#undef _GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK
#undef _GLIBCXX_HAVE_LINUX_FUTEX

#endif  // QUENFOLD_CMAKE_STRICT_POSIX_PRELUDE_H
