// How the counters keep their values in stripes, and how a recording, a
// report and a copy reach them: the layouts of the whole-period stripes and
// of the per-frame stripe words, and the steps on them. Only counters.cpp
// includes it; the steps are inline so that the recording paths stay one
// call from the caller.
#ifndef QUENFOLD_STATISTICS_COUNTER_STRIPES_H
#define QUENFOLD_STATISTICS_COUNTER_STRIPES_H

#include <quenfold/statistics.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "statistics/statistics_impl.h"
#include "statistics/stripe_table.h"

namespace quenfold::counter_stripes {

inline constexpr auto kRelaxed = std::memory_order_relaxed;
// Takes a value and leaves 0 in its place. A slot that reads 0 is left alone,
// which saves a locked instruction per idle slot; a value recorded right
// after that read stays for the next report.
template <typename T>
T takeValue(std::atomic<T>& value) {
  return value.load(kRelaxed) == 0 ? T{0} : value.exchange(0, kRelaxed);
}

template <typename T>
void copyValue(std::atomic<T>& to, const std::atomic<T>& from) {
  to.store(from.load(kRelaxed), kRelaxed);
}

// How a read of recorded values treats them: a report takes them, a copy
// only looks.
struct Take {
  template <typename T>
  T operator()(std::atomic<T>& value) const {
    return takeValue(value);
  }
};
struct Look {
  template <typename T>
  T operator()(const std::atomic<T>& value) const {
    return value.load(kRelaxed);
  }
};

// Sums wrap, as the one shared atomic they replace did.
template <typename T>
T wrappingSum(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
}

// Whole-period stripes.

using quenfold::CounterStripe;
using quenfold::kCounterStripes;
using quenfold::stripeOfThisThread;

inline CounterStripe& myStripe(CounterStripe* stripes) { return stripes[stripeOfThisThread()]; }

struct Sums {
  long long total = 0;
  int count = 0;
};

// Adds up every stripe, taking (for a report) or looking at (for a copy).
template <typename Stripe, typename Read>
Sums sumStripes(Stripe* stripes, Read read) {
  Sums sums;
  for (int i = 0; i < kCounterStripes; ++i) {
    sums.total = wrappingSum(sums.total, read(stripes[i].total));
    sums.count = wrappingSum(sums.count, read(stripes[i].count));
  }
  return sums;
}

// Leaves `sums` in the first stripe and nothing in the others.
inline void storeStripes(CounterStripe* stripes, const Sums& sums) {
  for (int i = 0; i < kCounterStripes; ++i) {
    stripes[i].total.store(i == 0 ? sums.total : 0, kRelaxed);
    stripes[i].count.store(i == 0 ? sums.count : 0, kRelaxed);
    stripes[i].packed.store(0, kRelaxed);
  }
}

// A timing stripe's packed word: the number of intervals in the low 20 bits,
// their total ticks in the 44 above. An interval goes in with one fetch_add
// when its ticks are below 2^34 (17 s of nanosecond ticks) and the word was
// seen with room to spare: a count below 2^20 - 512 and a total below 2^43.
// The room is what up to 512 threads of one stripe can add between their
// look at the word and their fetch_add, so the fields never carry into each
// other with fewer than 8,192 recording threads. A word without room is
// moved into the stripe's plain fields with one exchange, so its values are
// always in exactly one place.
using Packed = unsigned long long;
inline constexpr int kPackedCountBits = 20;
inline constexpr Packed kPackedCountMask = (Packed{1} << kPackedCountBits) - 1;
inline constexpr Packed kPackedCountRoom = kPackedCountMask + 1 - 512;
inline constexpr Packed kPackedTotalRoom = Packed{1} << 43;
inline constexpr long long kPackedTicks = 1LL << 34;

inline Sums unpack(Packed word) {
  return {static_cast<long long>(word >> kPackedCountBits),
          static_cast<int>(word & kPackedCountMask)};
}

inline bool hasRoom(Packed word) {
  return (word & kPackedCountMask) < kPackedCountRoom &&
         (word >> kPackedCountBits) < kPackedTotalRoom;
}

// Adds the packed words of every stripe to `sums`, taking or looking.
template <typename Stripe, typename Read>
Sums addPacked(Sums sums, Stripe* stripes, Read read) {
  for (int i = 0; i < kCounterStripes; ++i) {
    const Sums part = unpack(read(stripes[i].packed));
    sums.total = wrappingSum(sums.total, part.total);
    sums.count = wrappingSum(sums.count, part.count);
  }
  return sums;
}

// A timing counter's total and count: its stripes' plain fields and packed
// words together, taking or looking.
template <typename Stripe, typename Read>
Sums timingSums(Stripe* stripes, Read read) {
  return addPacked(sumStripes(stripes, read), stripes, read);
}

inline void addIntervalTo(CounterStripe& stripe, long long ticks) noexcept {
  const Packed word = stripe.packed.load(kRelaxed);
  if (ticks >= 0 && ticks < kPackedTicks && hasRoom(word)) [[likely]] {
    stripe.packed.fetch_add((static_cast<Packed>(ticks) << kPackedCountBits) + 1, kRelaxed);
    return;
  }
  if (!hasRoom(word)) {
    const Sums moved = unpack(stripe.packed.exchange(0, kRelaxed));
    stripe.total.fetch_add(moved.total, kRelaxed);
    stripe.count.fetch_add(moved.count, kRelaxed);
  }
  stripe.total.fetch_add(ticks, kRelaxed);
  stripe.count.fetch_add(1, kRelaxed);
}

// Per-frame stripes. A stripe word holds slot + 1 in its top 10 bits (0: the
// word was never used) and the slot's partial value below. A report takes
// the value and leaves the slot number, so that a recording racing with it
// still finds its slot. Times keep 54 bits, and a time that does not fit
// (some 200 days of ticks, or a negative one) goes straight to the shared
// slot. Timing counters use the stripe's `time` word alone; the call
// counter's words follow their own rules, below.

using quenfold::FrameStripe;
using Word = unsigned long long;  // the type of the header's stripe words

inline constexpr int kSlotShift = 54;
inline constexpr Word kValueMask = (Word{1} << kSlotShift) - 1;

inline Word slotTag(int slot) { return static_cast<Word>(slot + 1) << kSlotShift; }
inline bool used(Word word) { return (word >> kSlotShift) != 0; }
inline int slotOf(Word word) { return static_cast<int>(word >> kSlotShift) - 1; }
inline long long timeOf(Word word) { return static_cast<long long>(word & kValueMask); }
inline bool fitsWord(long long ticks) {
  return ticks >= 0 && static_cast<Word>(ticks) <= kValueMask;
}

// A per-frame recording's slot and the thread's stripe number, read without
// a call: false when the thread holds no stripe yet. The recording then
// takes its path out of line, which takes a stripe with a call, so that the
// common path saves no register.
struct Place {
  int slot;
  unsigned number;
};

inline bool quickPlace(Place& place) noexcept {
  place.slot = quenfold::currentFrameSlot();
  place.number = quenfold::platform::threadNumber();
  return place.number != 0;
}

[[gnu::noinline]] inline Place fullPlace() noexcept {
  return {quenfold::currentFrameSlot(), quenfold::stripeNumberOfThisThread()};
}

// Takes a stripe word's value for a report, leaving its slot number and an
// empty value; 0 when it holds nothing.
inline Word takeWord(std::atomic<Word>& word) {
  Word old = word.load(kRelaxed);
  for (;;) {
    if (!used(old) || timeOf(old) == 0) return 0;
    if (word.compare_exchange_weak(old, old & ~kValueMask, kRelaxed)) return old;
  }
}

inline void raiseTo(std::atomic<long long>& value, long long ticks) noexcept {
  long long longest = value.load(kRelaxed);
  while (ticks > longest && !value.compare_exchange_weak(longest, ticks, kRelaxed)) {
  }
}

// Raises the longest time of a stripe word for `slot` to `ticks`, which
// fits a word. When the word holds another slot, it is replaced and its old
// longest time goes to that slot's shared value: the exchange moves the
// value out in one step, so it is never in two places.
inline void raiseLongest(std::atomic<Word>& word, int slot, long long ticks,
                         std::atomic<long long>* shared) noexcept {
  const Word tag = slotTag(slot);
  const Word value = static_cast<Word>(ticks);
  Word old = word.load(kRelaxed);
  for (;;) {
    if ((old & ~kValueMask) == tag) {
      if (value <= (old & kValueMask)) return;
      if (word.compare_exchange_weak(old, tag | value, kRelaxed)) return;
    } else if (word.compare_exchange_weak(old, tag | value, kRelaxed)) {
      if (used(old) && timeOf(old) != 0) raiseTo(shared[slotOf(old)], timeOf(old));
      return;
    }
  }
}

// The full path of a longest-interval recording, out of line, so that the
// common case that returns early saves no registers; it takes a stripe for
// a thread that holds none. Ticks of 0 or less are never longer than an
// empty slot's 0; ticks too long for a word go straight to the shared slot.
[[gnu::noinline]] inline void raiseLongestFrom(FrameStripe* stripes, int slot, long long ticks,
                                               std::atomic<long long>* shared) noexcept {
  if (ticks <= 0) return;
  if (!fitsWord(ticks)) return raiseTo(shared[slot], ticks);
  raiseLongest(stripes[quenfold::stripeOfThisThread()].time, slot, ticks, shared);
}

// A call counter's stripe is written by its owner alone (see
// stripe_table.h), so that the owner adds a count with a plain load and
// store. `count` holds the slot of the owner's latest frame and a
// generation (the id) above the count recorded since that generation
// began; `time` holds the id of the generation and the part of its count
// that reports have taken, and is the one word that reports write. The
// owner moves to another frame by starting a generation: one exchange on
// `time` decides what reports took, and the owner moves the rest to the
// shared slot. The generation (23 bits) keeps a report's look at `count`
// from being taken for a later frame with the same slot. The other holders
// of the stripe, which exist only while more threads record than there are
// stripes, add to the shared slots.
inline constexpr int kOwnSlotShift = 55;
inline constexpr Word kOwnIdMask = ~Word{0} << 32;
inline constexpr Word kOwnGenerationMask = (Word{1} << (kOwnSlotShift - 32)) - 1;

inline bool ownUsed(Word word) { return (word >> kOwnSlotShift) != 0; }
inline int ownSlotOf(Word word) { return static_cast<int>(word >> kOwnSlotShift) - 1; }
inline std::uint32_t ownCountOf(Word word) { return static_cast<std::uint32_t>(word); }
inline bool sameGeneration(Word a, Word b) { return (a & kOwnIdMask) == (b & kOwnIdMask); }

// What a generation recorded beyond what reports took of it.
inline int untaken(Word count, Word taken) {
  return static_cast<int>(ownCountOf(count) -
                          (sameGeneration(count, taken) ? ownCountOf(taken) : 0));
}

// The owner's move to `slot`: ends the generation in `count`, moves what
// reports did not take of it to its shared slot, and starts the next
// generation with `n`.
[[gnu::noinline]] inline void startGeneration(FrameStripe& stripe, int slot, int n,
                                              std::atomic<int>* shared) noexcept {
  const Word old = stripe.count.load(kRelaxed);
  const Word generation = ((old >> 32) + 1) & kOwnGenerationMask;
  const Word id = (static_cast<Word>(slot + 1) << kOwnSlotShift) | (generation << 32);
  const Word taken = stripe.time.exchange(id, kRelaxed);
  if (ownUsed(old)) {
    const int rest = untaken(old, taken);
    if (rest != 0) shared[ownSlotOf(old)].fetch_add(rest, kRelaxed);
  }
  stripe.count.store(id | static_cast<std::uint32_t>(n), kRelaxed);
}

// Adds what the owners recorded in the slots below `n` and reports have
// not taken to `counts`, taking it (kTake) or only looking. A generation
// whose owner is starting the next is left to the owner, which moves it to
// the shared slot; one of a slot from `n` on stays for the report that
// reaches it.
template <bool kTake, typename Stripe>
void gatherOwnedCounts(Stripe* stripes, int n, int* counts) {
  for (int i = 0; i < kCounterStripes; ++i) {
    Word taken = stripes[i].time.load(kRelaxed);
    for (;;) {
      const Word count = stripes[i].count.load(kRelaxed);
      if (!ownUsed(count) || !sameGeneration(count, taken) || ownSlotOf(count) >= n) break;
      const int part = untaken(count, taken);
      if (part == 0) break;
      if constexpr (kTake) {
        if (!stripes[i].time.compare_exchange_weak(taken, count, kRelaxed)) continue;
      }
      counts[ownSlotOf(count)] = wrappingSum(counts[ownSlotOf(count)], part);
      break;
    }
  }
}

// An averaging counter's time word packs the slot's interval count and
// total ticks below the slot number: the count in 18 bits, the ticks in the
// 36 below it. An interval goes in with one fetch_add when its ticks are
// below 2^26 (67 ms of nanosecond ticks) and the word was seen with room to
// spare (a count below 2^18 - 512, a total below 2^35), which is what up to
// 512 threads of one stripe can add between their look and their fetch_add.
// Longer intervals go straight to the shared slot, and a full word is moved
// there in one exchange.
inline constexpr int kMeanTimeBits = 36;
inline constexpr Word kMeanTimeMask = (Word{1} << kMeanTimeBits) - 1;
inline constexpr Word kMeanOne = Word{1} << kMeanTimeBits;  // one interval of 0 ticks
inline constexpr Word kMeanCountRoom = (Word{1} << (kSlotShift - kMeanTimeBits)) - 512;
inline constexpr Word kMeanTimeRoom = Word{1} << 35;
inline constexpr long long kMeanTicks = 1LL << 26;

inline long long meanTimeOf(Word word) { return static_cast<long long>(word & kMeanTimeMask); }
inline int meanCountOf(Word word) { return static_cast<int>((word & kValueMask) >> kMeanTimeBits); }
inline bool meanHasRoom(Word word) {
  return ((word & kValueMask) >> kMeanTimeBits) < kMeanCountRoom &&
         (word & kMeanTimeMask) < kMeanTimeRoom;
}

inline void addMeanToShared(int slot, long long ticks, int intervals, std::atomic<long long>* times,
                            std::atomic<int>* counts) noexcept {
  if (ticks != 0) times[slot].fetch_add(ticks, kRelaxed);
  if (intervals != 0) counts[slot].fetch_add(intervals, kRelaxed);
}

// Adds one interval to an averaging counter's time word for `slot`. As with
// counts, should another thread of the stripe move the word on to another
// frame between the look and the fetch_add, the interval lands in that frame.
[[gnu::noinline]] inline void addMean(std::atomic<Word>& word, int slot, long long ticks,
                                      std::atomic<long long>* times,
                                      std::atomic<int>* counts) noexcept {
  const Word tag = slotTag(slot);
  const bool fits = ticks >= 0 && ticks < kMeanTicks;
  const Word one = fits ? kMeanOne + static_cast<Word>(ticks) : 0;
  Word old = word.load(kRelaxed);
  for (;;) {
    if ((old & ~kValueMask) == tag) {
      if (!fits) return addMeanToShared(slot, ticks, 1, times, counts);
      if (meanHasRoom(old)) {
        word.fetch_add(one, kRelaxed);
        return;
      }
    }
    if (word.compare_exchange_weak(old, tag | one, kRelaxed)) {
      if (used(old)) addMeanToShared(slotOf(old), meanTimeOf(old), meanCountOf(old), times, counts);
      if (!fits) addMeanToShared(slot, ticks, 1, times, counts);
      return;
    }
  }
}

// Moves the partial values that a report or a copy reads out of (or only
// looks at in) every stripe into `times` and `counts`, for slots below `n`.
// A report gives a partial value of a slot from `n` on to its shared slot,
// for the later report that reaches it.
template <bool kTake, typename Stripe>
void gatherStripes(Stripe* stripes, int n, bool longest, long long* times, int* counts,
                   std::atomic<long long>* sharedTimes, std::atomic<int>* sharedCounts) {
  for (int i = 0; i < kCounterStripes; ++i) {
    Word time = 0;
    if constexpr (kTake)
      time = takeWord(stripes[i].time);
    else
      time = stripes[i].time.load(kRelaxed);
    if (!used(time) || timeOf(time) == 0) continue;
    const int slot = slotOf(time);
    if (longest) {
      if (slot >= n)
        raiseTo(sharedTimes[slot], timeOf(time));
      else
        times[slot] = std::max(times[slot], timeOf(time));
    } else if (slot >= n) {
      addMeanToShared(slot, meanTimeOf(time), meanCountOf(time), sharedTimes, sharedCounts);
    } else {
      times[slot] = wrappingSum(times[slot], meanTimeOf(time));
      counts[slot] = wrappingSum(counts[slot], meanCountOf(time));
    }
  }
}

// Copies a call counter's recorded values from `from` into `to`'s shared
// slots and empties `to`'s stripes.
inline void copyCallValues(FrameStripe* to, std::atomic<int>* toCounts, const FrameStripe* from,
                           const std::atomic<int>* fromCounts) {
  constexpr int kSlots = quenfold::kFrameSlots;
  int counts[kSlots];
  for (int i = 0; i < kSlots; ++i) counts[i] = fromCounts[i].load(kRelaxed);
  gatherOwnedCounts<false>(from, kSlots, counts);
  for (int i = 0; i < kCounterStripes; ++i) {
    to[i].time.store(0, kRelaxed);
    to[i].count.store(0, kRelaxed);
  }
  for (int i = 0; i < kSlots; ++i) toCounts[i].store(counts[i], kRelaxed);
}

// Copies a timing counter's recorded values from `from` into `to`'s shared
// slots and empties `to`'s stripes.
inline void copyFrameValues(FrameStripe* to, std::atomic<long long>* toTimes,
                            std::atomic<int>* toCounts, const FrameStripe* from,
                            const std::atomic<long long>* fromTimes,
                            const std::atomic<int>* fromCounts, bool longest) {
  constexpr int kSlots = quenfold::kFrameSlots;
  long long times[kSlots];
  int counts[kSlots];
  for (int i = 0; i < kSlots; ++i) {
    times[i] = fromTimes[i].load(kRelaxed);
    counts[i] = fromCounts[i].load(kRelaxed);
  }
  gatherStripes<false>(from, kSlots, longest, times, counts, nullptr, nullptr);
  for (int i = 0; i < kCounterStripes; ++i) {
    to[i].time.store(0, kRelaxed);
    to[i].count.store(0, kRelaxed);
  }
  for (int i = 0; i < kSlots; ++i) {
    toTimes[i].store(times[i], kRelaxed);
    toCounts[i].store(counts[i], kRelaxed);
  }
}

// Takes a timing counter's recorded values of the slots below `n` for a
// report, from the shared slots and the stripes, into `times` and `counts`.
// Every value is taken with one atomic exchange, so it is reported exactly
// once.
template <typename Stripe>
void takeFrameValues(int n, bool longest, std::atomic<long long>* sharedTimes,
                     std::atomic<int>* sharedCounts, Stripe* stripes, long long* times,
                     int* counts) {
  for (int i = 0; i < n; ++i) {
    times[i] = takeValue(sharedTimes[i]);
    counts[i] = takeValue(sharedCounts[i]);
  }
  gatherStripes<true>(stripes, n, longest, times, counts, sharedTimes, sharedCounts);
}

// The recording paths of the per-frame counters, for a place already
// read: inlined into the recording for the common case, and called from
// the out-of-line path that reads the place with calls.

// The stripe a longest-interval recording looks at first: the thread's
// own, and for a thread that holds none yet (number 0) the last one. The
// look only reads, and reading any stripe is sound: a stripe that holds the
// slot with a time at least as long shows that the slot's longest already
// is at least that long, since a time leaves a stripe only for the shared
// slot or a report of that slot.
inline int lookedAtStripe(unsigned number) {
  return static_cast<int>((number - 1) & (kCounterStripes - 1));
}

// Whether a longest-interval recording of `ticks` in `slot` changes nothing,
// judged from one stripe word. Most intervals of a frame are not its
// longest: the stripe then already holds this slot with a time at least as
// long. Negative ticks, and ticks too long for a word, read as more than any
// word's time here and are left to the full path.
inline bool heldLonger(Word word, int slot, long long ticks) {
  const Word value = word ^ slotTag(slot);
  return value <= kValueMask && static_cast<Word>(ticks) <= value;
}

inline void addLongestAt(FrameStripe* stripes, std::atomic<long long>* times, int slot,
                         unsigned number, long long ticks) noexcept {
  if (heldLonger(stripes[lookedAtStripe(number)].time.load(kRelaxed), slot, ticks)) return;
  raiseLongestFrom(stripes, slot, ticks, times);
}

[[gnu::noinline]] inline void addMeanElsewhere(FrameStripe* stripes, std::atomic<long long>* times,
                                               std::atomic<int>* counts, long long ticks) noexcept {
  const Place place = fullPlace();
  addMean(stripes[quenfold::stripeOfNumber(place.number)].time, place.slot, ticks, times, counts);
}

inline void addCallAt(FrameStripe* stripes, std::atomic<int>* counts, Place place, int n) noexcept {
  const int slot = place.slot;
  if (!quenfold::ownsStripe(place.number)) [[unlikely]] {
    counts[slot].fetch_add(n, kRelaxed);
    return;
  }
  FrameStripe& stripe = stripes[quenfold::stripeOfNumber(place.number)];
  const Word old = stripe.count.load(kRelaxed);
  if ((old >> kOwnSlotShift) != static_cast<Word>(slot + 1)) [[unlikely]]
    return startGeneration(stripe, slot, n, counts);
  stripe.count.store((old & kOwnIdMask) | static_cast<std::uint32_t>(ownCountOf(old) + n),
                     kRelaxed);
}

[[gnu::noinline]] inline void addCallElsewhere(FrameStripe* stripes, std::atomic<int>* counts,
                                               int n) noexcept {
  addCallAt(stripes, counts, fullPlace(), n);
}

}  // namespace quenfold::counter_stripes

#endif  // QUENFOLD_STATISTICS_COUNTER_STRIPES_H
