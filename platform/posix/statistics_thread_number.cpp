// The end of a thread that holds a number is noticed through a pthread key
// whose value is the number: the key's destructor runs on the ending thread
// (also for one that calls pthread_exit). The key is made when the library
// is loaded, so the first keys of the process: their values live in the
// thread's own descriptor, and setting one never allocates.
#include "platform/thread_number.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace quenfold::platform {

namespace {

std::atomic<ThreadNumberEnded> endedCallback{nullptr};

void threadEnded(void* value) {
  const auto number = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(value));
  threadNumberCell() = 0;
  const ThreadNumberEnded ended = endedCallback.load(std::memory_order_acquire);
  if (ended != nullptr && number != 0) ended(number);
}

// The key lives as long as the library: deleting it at unload means no
// destructor of ours runs once our code is gone.
class EndKey {
 public:
  EndKey() { made_ = pthread_key_create(&key_, threadEnded) == 0; }
  ~EndKey() {
    if (made_) {
      made_ = false;
      pthread_key_delete(key_);
    }
  }
  EndKey(const EndKey&) = delete;
  EndKey& operator=(const EndKey&) = delete;

  // False before the library's initialisers ran and after its finalisers:
  // the thread's end then goes unreported.
  bool watch(unsigned number) const {
    return made_ && pthread_setspecific(key_, reinterpret_cast<void*>(std::uintptr_t{number})) == 0;
  }

 private:
  pthread_key_t key_{};
  bool made_ = false;
};

EndKey endKey;

}  // namespace

bool setThreadNumber(unsigned number, ThreadNumberEnded ended) {
  if (ended != nullptr) endedCallback.store(ended, std::memory_order_release);
  threadNumberCell() = number;
  return endKey.watch(number);
}

}  // namespace quenfold::platform
