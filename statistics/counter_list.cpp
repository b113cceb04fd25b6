/*
 * Appending claims an index with one atomic increment, then walks the chain from the head block to
 * store the counter. A cursor instead remembers its block between calls. Both step through
 * following(), so whichever first needs a missing block links it.
 */
#include "statistics/counter_list.h"

namespace quenfold {

CounterList::~CounterList() {
  // The head block is a member, so only the blocks linked after it are deleted.
  Block* block = head_.next.load(std::memory_order_acquire);
  while (block != nullptr) {
    Block* next = block->next.load(std::memory_order_acquire);
    delete block;
    block = next;
  }
}

CounterList::Block* CounterList::following(Block* block) {
  Block* next = block->next.load(std::memory_order_acquire);
  if (next != nullptr) return next;
  Block* fresh = new Block();
  // The loser of a race to link the block frees its own and takes the winner's.
  if (block->next.compare_exchange_strong(next, fresh, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
    return fresh;
  }
  delete fresh;
  // The failed exchange loaded the winner's block into `next`.
  return next;
}

StatisticsEntry* CounterList::append(IStatisticsCounter* counter) {
  const std::size_t index = size_.fetch_add(1, std::memory_order_acq_rel);
  Block* block = &head_;
  // Index 2500 takes two steps and lands in entry 452 of the third block.
  for (std::size_t i = index / kBlockEntries; i > 0; --i) block = following(block);
  StatisticsEntry* entry = &block->entries[index % kBlockEntries];
  entry->counter.store(counter, std::memory_order_release);
  return entry;
}

StatisticsEntry* CounterList::Cursor::next() {
  if (index_ >= list_.size()) return nullptr;
  const std::size_t offset = index_ % kBlockEntries;
  // Runs only once the size check has shown entry 1024, 2048 and so on to be claimed, so a walk
  // ending on a full block links no extra one.
  if (offset == 0 && index_ > 0) block_ = following(block_);
  ++index_;
  return &block_->entries[offset];
}

}  // namespace quenfold
