// The holders of each stripe, counted in one array that changes only when a
// thread takes or gives back a stripe. A thread's values stay in its stripe
// when it ends: the stripe's next holder adds to them, and reports read
// every stripe anyway.
#include "statistics/stripe_table.h"

#include <atomic>
#include <limits>

namespace quenfold {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

std::atomic<int> holders[kCounterStripes];

// Where the search for the least-held stripe starts, moved on by every
// thread, so that threads spread over stripes that are held alike.
std::atomic<unsigned> nextStart{0};

void giveBack(unsigned number) {
  if (number >= 1 && number <= static_cast<unsigned>(kCounterStripes))
    holders[number - 1].fetch_sub(1, kRelaxed);
}

// A stripe that no thread holds if there is one, else one of the least
// held. The holder count only goes up from the count the search saw, so
// that threads that choose at once still spread evenly: no stripe gains a
// holder while another has fewer.
int chooseStripe() {
  const unsigned start = nextStart.fetch_add(1, kRelaxed);
  for (;;) {
    int chosen = 0, fewest = std::numeric_limits<int>::max();
    for (unsigned k = 0; k < static_cast<unsigned>(kCounterStripes) && fewest != 0; ++k) {
      const int i = static_cast<int>((start + k) % kCounterStripes);
      const int held = holders[i].load(kRelaxed);
      if (held < fewest) {
        fewest = held;
        chosen = i;
      }
    }
    if (holders[chosen].compare_exchange_weak(fewest, fewest + 1, kRelaxed)) return chosen;
  }
}

}  // namespace

unsigned takeStripe() {
  const auto number = static_cast<unsigned>(chooseStripe() + 1);
  // A thread whose end would go unnoticed holds its stripe without
  // counting, rather than for good.
  if (!platform::setThreadNumber(number, giveBack)) giveBack(number);
  return number;
}

int stripeHolders(int stripe) { return holders[stripe].load(kRelaxed); }

}  // namespace quenfold
