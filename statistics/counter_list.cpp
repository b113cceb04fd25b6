#include "statistics/counter_list.h"

#include <algorithm>
#include <bit>
#include <new>

namespace quenfold {

namespace {

constexpr std::uint64_t kIndexMask = 0xffffffffu;

}  // namespace

CounterList::~CounterList() {
  for (std::atomic<StatisticsEntry*>& block : blocks_)
    delete[] block.load(std::memory_order_acquire);
}

int CounterList::blockOf(std::uint32_t index, std::uint32_t& offset) {
  // Block k starts at 1,024 * (2^k - 1): index + 1,024 has its highest bit
  // at 10 + k.
  const std::uint64_t shifted = std::uint64_t{index} + kFirstBlock;
  const int block = std::bit_width(shifted) - 1 - std::countr_zero(kFirstBlock);
  offset = static_cast<std::uint32_t>(shifted - (std::uint64_t{kFirstBlock} << block));
  return block;
}

StatisticsEntry* CounterList::place(std::uint32_t index) const {
  std::uint32_t offset = 0;
  const int block = blockOf(index, offset);
  return &blocks_[block].load(std::memory_order_acquire)[offset];
}

StatisticsEntry* CounterList::claim(std::uint32_t index) {
  std::uint32_t offset = 0;
  const int block = blockOf(index, offset);
  if (block >= kBlocks) throw std::bad_alloc();
  StatisticsEntry* places = blocks_[block].load(std::memory_order_acquire);
  if (places == nullptr) {
    // Every thread that claims the block's first places may get here; the
    // first to link its block wins, the others free theirs.
    const std::uint32_t size = blockSize(block);
    auto* fresh = new StatisticsEntry[size];
    const std::uint32_t first = index - offset;
    for (std::uint32_t i = 0; i < size; ++i) fresh[i].index = first + i;
    if (blocks_[block].compare_exchange_strong(places, fresh, std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
      places = fresh;
    } else {
      delete[] fresh;
    }
  }
  return &places[offset];
}

StatisticsEntry* CounterList::takeFree() {
  std::uint64_t top = free_.load(std::memory_order_acquire);
  for (;;) {
    const auto index = static_cast<std::uint32_t>(top & kIndexMask);
    if (index == kNoPlace) return nullptr;
    // The place may have been taken meanwhile (then the count of changes
    // differs and the exchange fails); places are never freed, so reading
    // it is safe.
    StatisticsEntry* entry = place(index);
    const std::uint64_t next = entry->nextFree.load(std::memory_order_relaxed);
    const std::uint64_t changed = ((top >> 32) + 1) << 32;
    if (free_.compare_exchange_weak(top, changed | next, std::memory_order_acquire,
                                    std::memory_order_acquire)) {
      return entry;
    }
  }
}

StatisticsEntry* CounterList::add(IStatisticsCounter* counter) {
  StatisticsEntry* entry = takeFree();
  if (entry == nullptr) {
    // A claim whose block cannot be made leaves its place unused: readers
    // skip a block that is missing.
    entry = claim(size_.fetch_add(1, std::memory_order_acq_rel));
  }
  const std::uint64_t number = registrations_.fetch_add(1, std::memory_order_seq_cst) + 1;
  entry->registration.store(number, std::memory_order_relaxed);
  entry->counter.store(counter, std::memory_order_release);
  return entry;
}

void CounterList::release(StatisticsEntry* entry) {
  std::uint64_t top = free_.load(std::memory_order_relaxed);
  for (;;) {
    entry->nextFree.store(static_cast<std::uint32_t>(top & kIndexMask), std::memory_order_relaxed);
    const std::uint64_t changed = ((top >> 32) + 1) << 32;
    if (free_.compare_exchange_weak(top, changed | entry->index, std::memory_order_release,
                                    std::memory_order_relaxed)) {
      return;
    }
  }
}

void CounterList::collect(std::uint64_t after, std::uint64_t upTo, std::vector<Seen>& out) {
  out.clear();
  const std::uint32_t size = size_.load(std::memory_order_acquire);
  std::uint32_t start = 0;
  for (int block = 0; block < kBlocks && start < size; ++block) {
    const std::uint32_t length = std::min(blockSize(block), size - start);
    // A block whose claimer has not linked it yet holds no counter.
    if (StatisticsEntry* places = blocks_[block].load(std::memory_order_acquire)) {
      for (std::uint32_t i = 0; i < length; ++i) {
        StatisticsEntry& entry = places[i];
        if (entry.counter.load(std::memory_order_acquire) == nullptr) continue;
        const std::uint64_t number = entry.registration.load(std::memory_order_relaxed);
        if (number > after && number <= upTo) out.emplace_back(number, places + i);
      }
    }
    start += blockSize(block);
  }
  std::sort(out.begin(), out.end(), [](const Seen& a, const Seen& b) { return a.first < b.first; });
}

}  // namespace quenfold
