// The thread's number on POSIX: a thread-local variable in the initial-exec
// model, which lives in the static TLS block that every thread gets when it
// starts, so reading it never allocates, even in a library loaded later
// with dlopen.
#ifndef QUENFOLD_PLATFORM_POSIX_STATISTICS_THREAD_NUMBER_INLINE_H
#define QUENFOLD_PLATFORM_POSIX_STATISTICS_THREAD_NUMBER_INLINE_H

namespace quenfold::platform {

inline unsigned& threadNumberCell() {
  __attribute__((tls_model("initial-exec"))) static thread_local unsigned number = 0;
  return number;
}

inline unsigned threadNumber() { return threadNumberCell(); }

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_POSIX_STATISTICS_THREAD_NUMBER_INLINE_H
