// Which stripe of every counter the calling thread records into. A thread
// takes its stripe on its first recording and gives it back when it ends;
// a thread takes a stripe that no running thread holds while there is one,
// so that up to kCounterStripes recording threads never share a stripe,
// and only beyond that joins the stripe that the fewest threads hold.
// Taking and giving back allocate nothing and take no lock.
#ifndef QUENFOLD_STATISTICS_STRIPE_TABLE_H
#define QUENFOLD_STATISTICS_STRIPE_TABLE_H

#include <quenfold/statistics.h>

#include "platform/thread_number.h"

namespace quenfold {

// Takes a stripe for the calling thread, which holds none; returns its
// thread number (the stripe + 1).
unsigned takeStripe();

// The calling thread's stripe, 0 to kCounterStripes - 1.
inline int stripeOfThisThread() {
  unsigned number = platform::threadNumber();
  if (number == 0) [[unlikely]]
    number = takeStripe();
  return static_cast<int>(number - 1);
}

// How many running threads hold stripe `stripe` now.
int stripeHolders(int stripe);

}  // namespace quenfold

#endif  // QUENFOLD_STATISTICS_STRIPE_TABLE_H
