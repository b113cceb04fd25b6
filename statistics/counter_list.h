// The service's list of registered counters.
//
// Append-only and lock-free: entries live in fixed-size blocks that are never
// moved or freed while the list exists, and a new block is linked to the last
// one with a compare-and-swap. Registering threads and the reporting thread
// may therefore use the list at the same time without a lock: a reader never
// sees memory being reallocated.
//
// An entry holds its counter's address, or null while the registering thread
// has claimed the place but not yet stored the address, and after the counter
// has been taken off the list. Readers skip null entries.
#ifndef QUENFOLD_STATISTICS_COUNTER_LIST_H
#define QUENFOLD_STATISTICS_COUNTER_LIST_H

#include <atomic>
#include <cstddef>

class IStatisticsCounter;

namespace quenfold {

struct StatisticsEntry {
  std::atomic<IStatisticsCounter*> counter{nullptr};
};

class CounterList {
 public:
  static constexpr std::size_t kBlockEntries = 1024;

 private:
  struct Block {
    StatisticsEntry entries[kBlockEntries];
    std::atomic<Block*> next{nullptr};
  };

 public:
  CounterList() = default;
  CounterList(const CounterList&) = delete;
  CounterList& operator=(const CounterList&) = delete;
  ~CounterList();

  // Claims the next place, stores `counter` there (with release order, so a
  // reader that sees it also sees the counter's construction) and returns
  // the entry.
  StatisticsEntry* append(IStatisticsCounter* counter);

  // Places claimed so far. Entries below it exist, but may still be null.
  std::size_t size() const { return size_.load(std::memory_order_acquire); }

  // Walks the entries in order. Each call of next() reads size() anew, so
  // the walk also reaches places claimed after it began.
  class Cursor {
   public:
    explicit Cursor(CounterList& list) : list_(list), block_(&list.head_) {}
    // The next entry, or null once the walk has reached size().
    StatisticsEntry* next();

   private:
    CounterList& list_;
    Block* block_;
    std::size_t index_ = 0;  // list index of the entry next() returns
  };

 private:
  // The block after `block`, linked in first if it is still missing (the
  // thread that claimed its first place may not have got there yet).
  static Block* following(Block* block);

  Block head_;
  std::atomic<std::size_t> size_{0};
};

}  // namespace quenfold

#endif  // QUENFOLD_STATISTICS_COUNTER_LIST_H
