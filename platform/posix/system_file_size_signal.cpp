// Apart from the other file functions: quenfold-reg's store, built without
// the rest of the library, needs it too.
#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>

#include "platform/file.h"

namespace quenfold::platform {

FileSizeSignalBlock::FileSizeSignalBlock() {
  sigset_t only, previous, pending;
  sigemptyset(&only);
  sigaddset(&only, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &only, &previous);
  wasBlocked_ = sigismember(&previous, SIGXFSZ) == 1;
  wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
}

// Only SIGXFSZ was added to the mask, so only it is taken out again: the
// caller's other changes of the mask meanwhile stay.
FileSizeSignalBlock::~FileSizeSignalBlock() {
  const int savedErrno = errno;
  sigset_t only, pending;
  sigemptyset(&only);
  sigaddset(&only, SIGXFSZ);
  if (!wasPending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
    const timespec now{0, 0};
    while (sigtimedwait(&only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  if (!wasBlocked_) pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  errno = savedErrno;
}

}  // namespace quenfold::platform
