// The service's list of registered counters.
//
// Lock-free. The list is a pool of places: a counter takes a place when it
// registers and gives it back when it is taken off, and the next counter to
// register reuses it. Places live in blocks that are never moved or freed
// while the list exists (block k holds 1,024 << k places, so any place is
// found in constant time), so registering threads and the reporting thread
// may use the list at the same time without a lock and a reader never sees
// memory being reallocated. The list holds as many places as counters were
// ever registered at once, not as many as were ever registered.
//
// Since places are reused, their order is not the order of registration:
// each place also holds the registration number of its counter (1, 2, ...,
// one per registration for the list's lifetime), and a reader that needs
// the order sorts by it (see collect()).
//
// A place holds its counter's address, or null while it is free or the
// registering thread has claimed it but not yet stored the address. Readers
// skip null places.
#ifndef QUENFOLD_STATISTICS_COUNTER_LIST_H
#define QUENFOLD_STATISTICS_COUNTER_LIST_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class IStatisticsCounter;

namespace quenfold {

struct StatisticsEntry {
  std::atomic<IStatisticsCounter*> counter{nullptr};
  // Of the counter in `counter`; stored before it (release), so a reader
  // that sees the counter with acquire order sees its number.
  std::atomic<std::uint64_t> registration{0};
  // The next free place while this one is free (an index, kNoPlace at the
  // end).
  std::atomic<std::uint32_t> nextFree{0};
  std::uint32_t index = 0;  // of this place; set before the block is shared
};

class CounterList {
 public:
  CounterList() = default;
  CounterList(const CounterList&) = delete;
  CounterList& operator=(const CounterList&) = delete;
  ~CounterList();

  // Takes a free place (or a new one), gives it the next registration
  // number, stores `counter` there (release order, so a reader that sees
  // it also sees the counter's construction) and returns the place.
  // Constant time; throws std::bad_alloc when a new block cannot be made.
  StatisticsEntry* add(IStatisticsCounter* counter);

  // Gives back a place whose counter the caller has set to null and which
  // no reader uses any more (see Statistics_impl::remove()).
  void release(StatisticsEntry* entry);

  // Registration numbers handed out so far: the next one is this plus 1.
  std::uint64_t registrations() const { return registrations_.load(std::memory_order_seq_cst); }

  // Places the list has, free ones included: the most counters that were
  // registered at once (and places whose block could not be made).
  std::uint32_t places() const { return size_.load(std::memory_order_acquire); }

  // A place and the registration number its counter had when it was seen.
  using Seen = std::pair<std::uint64_t, StatisticsEntry*>;

  // Replaces `out` with the places whose counters have registration
  // numbers above `after` and at most `upTo`, in registration order. A
  // place's counter may be taken off, and the place reused, right after it
  // was seen: a reader compares the number again before it trusts the
  // place. Walks every place the list has.
  void collect(std::uint64_t after, std::uint64_t upTo, std::vector<Seen>& out);

 private:
  static constexpr std::uint32_t kFirstBlock = 1024;
  static constexpr int kBlocks = 22;  // 1,024 * (2^22 - 1) places, indices below 2^32 - 1
  static constexpr std::uint32_t kNoPlace = 0xffffffffu;

  // The block of place `index` and the index's offset in it.
  static int blockOf(std::uint32_t index, std::uint32_t& offset);
  static std::uint32_t blockSize(int block) { return kFirstBlock << block; }

  StatisticsEntry* place(std::uint32_t index) const;
  // The place `index` of a block that may not exist yet, making it if so.
  StatisticsEntry* claim(std::uint32_t index);
  // A free place, or null when there is none.
  StatisticsEntry* takeFree();

  std::atomic<StatisticsEntry*> blocks_[kBlocks] = {};
  // Places claimed so far; those below it exist once their block does.
  std::atomic<std::uint32_t> size_{0};
  // The free places, a stack: the top's index in the low 32 bits, a count
  // of changes in the high 32, so that a place taken and given back while
  // another thread takes the top is noticed.
  std::atomic<std::uint64_t> free_{kNoPlace};
  std::atomic<std::uint64_t> registrations_{0};
};

}  // namespace quenfold

#endif  // QUENFOLD_STATISTICS_COUNTER_LIST_H
