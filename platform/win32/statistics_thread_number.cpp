#include "platform/thread_number.h"

namespace quenfold::platform {

DWORD threadNumberSlot = TLS_OUT_OF_INDEXES;

namespace {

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

}  // namespace

}  // namespace quenfold::platform
