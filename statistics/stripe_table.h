// Which stripe of every counter the calling thread records into. A thread
// takes its stripe on its first recording and gives it back when it ends;
// a thread takes a stripe that no running thread holds while there is one,
// so that up to kCounterStripes recording threads never share a stripe,
// and only beyond that joins a stripe that the fewest threads hold.
// Taking and giving back allocate nothing and take no lock.
//
// Of the threads that hold a stripe, one at a time is its owner: the
// first to take it while it had none. A counter may keep a value in a
// stripe that only the owner writes, without an atomic read-modify-write;
// the owner's writes are seen by the stripe's next owner.
#ifndef QUENFOLD_STATISTICS_STRIPE_TABLE_H
#define QUENFOLD_STATISTICS_STRIPE_TABLE_H

#include <quenfold/statistics.h>

#include "platform/thread_number.h"

namespace quenfold {

// A thread's number: the stripe + 1, plus kSharedStripe for a holder that
// is not the owner.
inline constexpr unsigned kSharedStripe = 0x100;

// Takes a stripe for the calling thread, which holds none; returns its
// thread number.
unsigned takeStripe() noexcept;

// The calling thread's number, taking a stripe first if it holds none.
inline unsigned stripeNumberOfThisThread() {
  const unsigned number = platform::threadNumber();
  if (number == 0) [[unlikely]]
    return takeStripe();
  return number;
}

inline int stripeOfNumber(unsigned number) {
  return static_cast<int>(number & (kSharedStripe - 1)) - 1;
}

inline bool ownsStripe(unsigned number) { return number < kSharedStripe; }

// The calling thread's stripe, 0 to kCounterStripes - 1.
inline int stripeOfThisThread() { return stripeOfNumber(stripeNumberOfThisThread()); }

// How many running threads hold stripe `stripe` now, and whether one of
// them owns it.
int stripeHolders(int stripe);
bool stripeOwned(int stripe);

}  // namespace quenfold

#endif  // QUENFOLD_STATISTICS_STRIPE_TABLE_H
