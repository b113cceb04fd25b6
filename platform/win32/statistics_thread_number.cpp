// The end of a thread that holds a number is noticed by a TLS callback of
// the module: the loader calls it on every thread that ends, in the DLL as
// in a program the library's objects are linked into. (In the DLL this
// needs the thread notifications the module entry leaves on.) The callback
// runs under the loader's lock and only reads and clears the slot.
#include "platform/thread_number.h"

#include <atomic>

namespace quenfold::platform {

DWORD threadNumberSlot = TLS_OUT_OF_INDEXES;

namespace {

std::atomic<ThreadNumberEnded> endedCallback{nullptr};

// Takes the slot when the library is loaded (early: among the first slots
// of the process, which live in the thread's own block and need no
// allocation), gives it back when it is unloaded.
struct SlotOwner {
  SlotOwner() { threadNumberSlot = TlsAlloc(); }
  ~SlotOwner() {
    const DWORD slot = threadNumberSlot;
    threadNumberSlot = TLS_OUT_OF_INDEXES;
    if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
  }
  SlotOwner(const SlotOwner&) = delete;
  SlotOwner& operator=(const SlotOwner&) = delete;
};

SlotOwner owner;

void NTAPI onThreadNotification(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_DETACH) return;
  const unsigned number = threadNumber();
  if (number == 0) return;
  TlsSetValue(threadNumberSlot, nullptr);
  const ThreadNumberEnded ended = endedCallback.load(std::memory_order_acquire);
  if (ended != nullptr) ended(number);
}

}  // namespace

bool setThreadNumber(unsigned number, ThreadNumberEnded ended) {
  if (ended != nullptr) endedCallback.store(ended, std::memory_order_release);
  const DWORD slot = threadNumberSlot;
  return slot != TLS_OUT_OF_INDEXES &&
         TlsSetValue(slot, reinterpret_cast<void*>(std::uintptr_t{number})) != 0;
}

}  // namespace quenfold::platform

// The loader calls the callbacks listed between the C runtime's .CRT$XLA
// and .CRT$XLZ markers; _tls_used, the runtime's TLS directory that lists
// them, is referenced so that the linker keeps it.
extern "C" {
extern const IMAGE_TLS_DIRECTORY _tls_used;
__attribute__((section(".CRT$XLQ"), used)) const PIMAGE_TLS_CALLBACK quenfoldThreadEndCallback =
    quenfold::platform::onThreadNotification;
__attribute__((used)) const void* const quenfoldTlsDirectory = &_tls_used;
}
