// The holders of each stripe, counted in one array that changes only when a
// thread takes or gives back a stripe. A thread's values stay in its stripe
// when it ends: the stripe's next holder adds to them, and reports read
// every stripe anyway.
#include "statistics/stripe_table.h"

#include <atomic>
#include <limits>

namespace quenfold {

namespace {

// Each stripe's word: its holders below, and kOwned while one of them is
// its owner. Giving a stripe back releases what its holder wrote, and
// taking one acquires it, so that a new owner sees its predecessor's
// writes.
constexpr int kOwned = 1 << 30;
constexpr int kHolderMask = kOwned - 1;

std::atomic<int> stripes[kCounterStripes];

// Where the search for the least-held stripe starts, moved on by every
// thread, so that threads spread over stripes that are held alike.
std::atomic<unsigned> nextStart{0};

void giveBack(unsigned number) {
  const int stripe = stripeOfNumber(number);
  if (stripe < 0 || stripe >= kCounterStripes) return;
  stripes[stripe].fetch_sub(ownsStripe(number) ? kOwned + 1 : 1, std::memory_order_release);
}

// A stripe that no thread holds if there is one, else one of the least
// held. The holder count only goes up from the count the search saw, so
// that threads that choose at once still spread evenly: no stripe gains a
// holder while another has fewer.
unsigned chooseStripe() {
  const unsigned start = nextStart.fetch_add(1, std::memory_order_relaxed);
  for (;;) {
    int chosen = 0, fewest = std::numeric_limits<int>::max(), word = 0;
    for (unsigned k = 0; k < static_cast<unsigned>(kCounterStripes) && fewest != 0; ++k) {
      const int i = static_cast<int>((start + k) % kCounterStripes);
      const int seen = stripes[i].load(std::memory_order_relaxed);
      if ((seen & kHolderMask) < fewest) {
        fewest = seen & kHolderMask;
        chosen = i;
        word = seen;
      }
    }
    const bool owner = (word & kOwned) == 0;
    if (stripes[chosen].compare_exchange_weak(word, word + 1 + (owner ? kOwned : 0),
                                              std::memory_order_acquire, std::memory_order_relaxed))
      return static_cast<unsigned>(chosen + 1) | (owner ? 0 : kSharedStripe);
  }
}

}  // namespace

unsigned takeStripe() noexcept {
  const unsigned number = chooseStripe();
  // A thread whose end would go unnoticed gives its stripe back at once:
  // it records as one more holder that the table does not count, and never
  // as the owner, which the stripe's next owner could not tell from itself.
  if (platform::setThreadNumber(number, giveBack)) return number;
  giveBack(number);
  const unsigned shared = number | kSharedStripe;
  platform::setThreadNumber(shared, nullptr);
  return shared;
}

int stripeHolders(int stripe) {
  return stripes[stripe].load(std::memory_order_relaxed) & kHolderMask;
}

bool stripeOwned(int stripe) {
  return (stripes[stripe].load(std::memory_order_relaxed) & kOwned) != 0;
}

}  // namespace quenfold
