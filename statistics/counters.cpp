// The counter classes. Every value a counter holds is an atomic (64 bits
// for times, so never torn) that sits in exactly one place at any time: a
// report takes each value with one exchange, stripe by stripe, and a
// per-frame stripe moves its partial value into the shared slot with one
// exchange too, so each recorded value is reported once, in the cycle that
// is running or in the next. A call counter's stripe holds a count that
// only its owning thread writes; a report takes what it has not taken yet
// by a compare-and-swap of the part taken (see below). StringPerFrame,
// which keeps texts, guards each slot with a spin lock held only for an
// append or a report's take.
//
// Stripes. The counters (StringPerFrame aside) keep 16 stripes, each alone on
// its 64-byte cache line, and each thread records into one stripe, the one
// fewest threads hold when it first records (statistics/stripe_table.h); a
// thread that ends gives its stripe back, so while fewer than 17 threads
// record each has a stripe of its own. Threads on different
// stripes never write the same line. A report adds up (or, for the longest
// interval, takes the greatest of) all stripes. The per-frame counters keep
// their slots once, shared, and stripe only the slot of the current frame:
// each stripe holds one slot number and that slot's partial value, and a
// thread that records in a later frame moves its stripe's partial value
// into the shared slot first. A value recorded by one thread while another
// thread of its stripe moves the stripe on to the next frame may land in
// that next frame, just as a value recorded while nextFrame() runs may. A
// recording is at most one atomic read-modify-write on the thread's stripe
// (an interval's time and count share one word), apart from the rare step
// that moves a full word, or one of an earlier frame, out of the stripe. The
// frame index that per-frame recording reads changes once a frame, so
// reading it stays cheap while threads record and another finishes frames.
//
// Why 16 stripes: that is about as many threads as record at once in the
// programs these counters are meant for (a job system or a server's
// workers, sized to the cores), and it is a fixed number, so a counter's
// size never depends on how many threads a program runs. More threads than
// stripes share them, and only the threads sharing a stripe contend. Fewer
// stripes would save memory but make 16 threads contend in pairs; more
// would spend memory on threads most programs do not have. Each stripe takes
// a whole line rather than sharing one with other counters, so that no
// recording ever writes a line another stripe's thread writes. Before
// striping an IntCounter took 32 bytes; the 1,056 more buy recording from 8
// threads at the cost of 1. The thread's stripe number lives in 4 bytes of
// thread-local storage on POSIX (in the static block every thread has
// anyway) and in one TLS slot on Win32: nothing per thread per counter.
//
// How registration, recording and reporting meet is told beside the code:
// statistics/counter_list.h (the list), statistics/service.cpp (the cycle
// and remove()) and below.
#include <quenfold/clock.h>
#include <quenfold/statistics.h>
#include <quenfold/thread.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "statistics/exposition.h"
#include "statistics/report_line.h"
#include "statistics/statistics_impl.h"
#include "statistics/stripe_table.h"

namespace {

using quenfold::ReportLine;
using quenfold::StatisticsEntry;

constexpr auto kRelaxed = std::memory_order_relaxed;

StatisticsEntry* enlist(IStatisticsCounter* counter) { return quenfold::statistics().add(counter); }

void delist(StatisticsEntry* entry) {
  if (entry != nullptr) quenfold::statistics().remove(entry);
}

int reportedSlots(int slots) { return std::clamp(slots, 0, quenfold::kFrameSlots); }

// Whole milliseconds first (truncated toward zero, as
// HighPerfCounter::milliseconds converts), then single precision. Counted in
// 64 bits, so that a period's total beyond INT32_MAX ms (1,000 intervals of
// an hour) is not cut to 2.1475e+09; below that the value is the same.
float milliseconds(long long ticks) {
  const double seconds =
      static_cast<double>(ticks) / static_cast<double>(quenfold::ticksPerSecond());
  return static_cast<float>(std::trunc(seconds * 1000.0));
}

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

CounterStripe& myStripe(CounterStripe* stripes) { return stripes[stripeOfThisThread()]; }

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
void storeStripes(CounterStripe* stripes, const Sums& sums) {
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
constexpr int kPackedCountBits = 20;
constexpr Packed kPackedCountMask = (Packed{1} << kPackedCountBits) - 1;
constexpr Packed kPackedCountRoom = kPackedCountMask + 1 - 512;
constexpr Packed kPackedTotalRoom = Packed{1} << 43;
constexpr long long kPackedTicks = 1LL << 34;

Sums unpack(Packed word) {
  return {static_cast<long long>(word >> kPackedCountBits),
          static_cast<int>(word & kPackedCountMask)};
}

bool hasRoom(Packed word) {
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

void addIntervalTo(CounterStripe& stripe, long long ticks) {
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

constexpr int kSlotShift = 54;
constexpr Word kValueMask = (Word{1} << kSlotShift) - 1;

Word slotTag(int slot) { return static_cast<Word>(slot + 1) << kSlotShift; }
bool used(Word word) { return (word >> kSlotShift) != 0; }
int slotOf(Word word) { return static_cast<int>(word >> kSlotShift) - 1; }
long long timeOf(Word word) { return static_cast<long long>(word & kValueMask); }
bool fitsWord(long long ticks) { return ticks >= 0 && static_cast<Word>(ticks) <= kValueMask; }

// A per-frame recording's slot and the thread's stripe number, read without
// a call: false when the service does not exist yet or the thread holds no
// stripe yet. The recording then takes its path out of line, which makes
// those calls, so that the common path saves no register.
struct Place {
  int slot;
  unsigned number;
};

bool quickPlace(Place& place) {
  const quenfold::Statistics_impl* instance =
      quenfold::statisticsInstance.load(std::memory_order_acquire);
  place.number = quenfold::platform::threadNumber();
  if (instance == nullptr || place.number == 0) [[unlikely]]
    return false;
  const auto index = static_cast<unsigned>(instance->frameIndex());
  constexpr auto kLast = static_cast<unsigned>(quenfold::kFrameSlots - 1);
  place.slot = static_cast<int>(index < kLast ? index : kLast);
  return true;
}

[[gnu::noinline]] Place fullPlace() {
  return {quenfold::currentFrameSlot(), quenfold::stripeNumberOfThisThread()};
}

// Takes a stripe word's value for a report, leaving its slot number and an
// empty value; 0 when it holds nothing.
Word takeWord(std::atomic<Word>& word) {
  Word old = word.load(kRelaxed);
  for (;;) {
    if (!used(old) || timeOf(old) == 0) return 0;
    if (word.compare_exchange_weak(old, old & ~kValueMask, kRelaxed)) return old;
  }
}

void raiseTo(std::atomic<long long>& value, long long ticks) {
  long long longest = value.load(kRelaxed);
  while (ticks > longest && !value.compare_exchange_weak(longest, ticks, kRelaxed)) {
  }
}

// Raises the longest time of a stripe word for `slot` to `ticks`, which
// fits a word. When the word holds another slot, it is replaced and its old
// longest time goes to that slot's shared value: the exchange moves the
// value out in one step, so it is never in two places.
void raiseLongest(std::atomic<Word>& word, int slot, long long ticks,
                  std::atomic<long long>* shared) {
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
// common case that returns early saves no registers. Ticks of 0 or less are
// never longer than an empty slot's 0; ticks too long for a word go
// straight to the shared slot.
[[gnu::noinline]] void raiseLongestFrom(std::atomic<Word>& word, int slot, long long ticks,
                                        std::atomic<long long>* shared) {
  if (ticks <= 0) return;
  if (!fitsWord(ticks)) return raiseTo(shared[slot], ticks);
  raiseLongest(word, slot, ticks, shared);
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
constexpr int kOwnSlotShift = 55;
constexpr Word kOwnIdMask = ~Word{0} << 32;
constexpr Word kOwnGenerationMask = (Word{1} << (kOwnSlotShift - 32)) - 1;

bool ownUsed(Word word) { return (word >> kOwnSlotShift) != 0; }
int ownSlotOf(Word word) { return static_cast<int>(word >> kOwnSlotShift) - 1; }
std::uint32_t ownCountOf(Word word) { return static_cast<std::uint32_t>(word); }
bool sameGeneration(Word a, Word b) { return (a & kOwnIdMask) == (b & kOwnIdMask); }

// What a generation recorded beyond what reports took of it.
int untaken(Word count, Word taken) {
  return static_cast<int>(ownCountOf(count) -
                          (sameGeneration(count, taken) ? ownCountOf(taken) : 0));
}

// The owner's move to `slot`: ends the generation in `count`, moves what
// reports did not take of it to its shared slot, and starts the next
// generation with `n`.
[[gnu::noinline]] void startGeneration(FrameStripe& stripe, int slot, int n,
                                       std::atomic<int>* shared) {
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
constexpr int kMeanTimeBits = 36;
constexpr Word kMeanTimeMask = (Word{1} << kMeanTimeBits) - 1;
constexpr Word kMeanOne = Word{1} << kMeanTimeBits;  // one interval of 0 ticks
constexpr Word kMeanCountRoom = (Word{1} << (kSlotShift - kMeanTimeBits)) - 512;
constexpr Word kMeanTimeRoom = Word{1} << 35;
constexpr long long kMeanTicks = 1LL << 26;

long long meanTimeOf(Word word) { return static_cast<long long>(word & kMeanTimeMask); }
int meanCountOf(Word word) { return static_cast<int>((word & kValueMask) >> kMeanTimeBits); }
bool meanHasRoom(Word word) {
  return ((word & kValueMask) >> kMeanTimeBits) < kMeanCountRoom &&
         (word & kMeanTimeMask) < kMeanTimeRoom;
}

void addMeanToShared(int slot, long long ticks, int intervals, std::atomic<long long>* times,
                     std::atomic<int>* counts) {
  if (ticks != 0) times[slot].fetch_add(ticks, kRelaxed);
  if (intervals != 0) counts[slot].fetch_add(intervals, kRelaxed);
}

// Adds one interval to an averaging counter's time word for `slot`. As with
// counts, should another thread of the stripe move the word on to another
// frame between the look and the fetch_add, the interval lands in that frame.
[[gnu::noinline]] void addMean(std::atomic<Word>& word, int slot, long long ticks,
                               std::atomic<long long>* times, std::atomic<int>* counts) {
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
void copyCallValues(FrameStripe* to, std::atomic<int>* toCounts, const FrameStripe* from,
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
void copyFrameValues(FrameStripe* to, std::atomic<long long>* toTimes, std::atomic<int>* toCounts,
                     const FrameStripe* from, const std::atomic<long long>* fromTimes,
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

inline void addIntervalAt(FrameStripe* stripes, std::atomic<long long>* times,
                          std::atomic<int>* counts, bool average, Place place, long long ticks) {
  const int slot = place.slot;
  std::atomic<Word>& word = stripes[quenfold::stripeOfNumber(place.number)].time;
  if (average) return addMean(word, slot, ticks, times, counts);
  // Most intervals of a frame are not its longest: the stripe then already
  // holds this slot with a time at least as long, and one load decides.
  // Negative ticks, and ticks too long for a word, read as more than any
  // word's time here and are left to the full path.
  const Word old = word.load(kRelaxed);
  if ((old >> kSlotShift) == static_cast<Word>(slot + 1) &&
      static_cast<Word>(ticks) <= (old & kValueMask))
    return;
  raiseLongestFrom(word, slot, ticks, times);
}

[[gnu::noinline]] void addIntervalElsewhere(FrameStripe* stripes, std::atomic<long long>* times,
                                            std::atomic<int>* counts, bool average,
                                            long long ticks) {
  addIntervalAt(stripes, times, counts, average, fullPlace(), ticks);
}

inline void addCallAt(FrameStripe* stripes, std::atomic<int>* counts, Place place, int n) {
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

[[gnu::noinline]] void addCallElsewhere(FrameStripe* stripes, std::atomic<int>* counts, int n) {
  addCallAt(stripes, counts, fullPlace(), n);
}

// The report lines, from values already taken.

std::string timingLine(const char* name, long long total, int intervals, bool perFrame,
                       int frames) {
  const float ms = milliseconds(total);
  const int shown = perFrame ? frames : intervals;
  const float average = ms / static_cast<float>(shown != 0 ? shown : 1);
  return ReportLine(name)
      .text(": ")
      .number(ms)
      .text(" / ")
      .number(shown)
      .text(" (")
      .number(average)
      .text(" per time)")
      .take();
}

std::string countLine(const char* name, int count, int frames) {
  return ReportLine(name)
      .text(": ")
      .number(count)
      .text(" (")
      .number(count / std::max(frames, 1))
      .text(" per time)")
      .take();
}

// One value per slot into `values`: the longest interval, or with
// `average` the mean of the slot's intervals, in milliseconds. Returns the
// largest of them (0 for none).
float frameMilliseconds(int n, const long long* times, const int* counts, bool average,
                        float* values) {
  float maximum = 0;
  for (int i = 0; i < n; ++i) {
    float value = milliseconds(times[i]);
    if (average) value /= static_cast<float>(counts[i] != 0 ? counts[i] : 1);
    values[i] = value;
    if (value > maximum) maximum = value;
  }
  return maximum;
}

// A per-frame line: the largest value, then one value per slot. T is float
// (milliseconds) or int (counts).
template <typename T>
std::string frameLine(const char* name, int n, const T* values, T maximum) {
  ReportLine line(name);
  line.text(";").number(maximum).text(";");
  for (int i = 0; i < n; ++i) line.number(values[i]).text(";");
  return line.take();
}

int largestCount(int n, const int* counts) {
  int maximum = 0;
  for (int i = 0; i < n; ++i) maximum = std::max(maximum, counts[i]);
  return maximum;
}

std::string textLine(const char* name, const std::vector<std::string>& texts) {
  ReportLine line(name);
  line.text(";-;");
  for (const std::string& text : texts) line.text(text).text(";");
  return line.take();
}

}  // namespace

// TimingCounter

TimingCounter::TimingCounter(const char* name, bool perFrame)
    : name_(name), perFrame_(perFrame), entry_(nullptr) {
  entry_ = enlist(this);
}

TimingCounter::TimingCounter(const TimingCounter& other)
    : IStatisticsCounter(other),
      name_(other.name_.load(kRelaxed)),
      perFrame_(other.perFrame_.load(kRelaxed)),
      entry_(nullptr) {
  storeStripes(stripes_, timingSums(other.stripes_, Look()));
}

TimingCounter& TimingCounter::operator=(const TimingCounter& other) {
  if (this == &other) return *this;
  copyValue(name_, other.name_);
  storeStripes(stripes_, timingSums(other.stripes_, Look()));
  copyValue(perFrame_, other.perFrame_);
  return *this;
}

TimingCounter::~TimingCounter() { delist(entry_); }

const char* TimingCounter::getName() { return name_.load(kRelaxed); }

std::string TimingCounter::getReportAndClear(int, int frames) {
  const Sums taken = timingSums(stripes_, Take());
  quenfold::exposition::record(this, taken.total, taken.count);
  return timingLine(name_.load(kRelaxed), taken.total, taken.count, perFrame_.load(kRelaxed),
                    frames);
}

void TimingCounter::addInterval(long long ticks) noexcept {
  addIntervalTo(myStripe(stripes_), ticks);
}

// IntCounter

IntCounter::IntCounter(const char* name) : name_(name), entry_(nullptr) { entry_ = enlist(this); }

IntCounter::IntCounter(const IntCounter& other)
    : IStatisticsCounter(other), name_(other.name_.load(kRelaxed)), entry_(nullptr) {
  storeStripes(stripes_, sumStripes(other.stripes_, Look()));
}

IntCounter& IntCounter::operator=(const IntCounter& other) {
  if (this == &other) return *this;
  copyValue(name_, other.name_);
  storeStripes(stripes_, sumStripes(other.stripes_, Look()));
  return *this;
}

IntCounter::~IntCounter() { delist(entry_); }

const char* IntCounter::getName() { return name_.load(kRelaxed); }

std::string IntCounter::getReportAndClear(int, int frames) {
  const int count = sumStripes(stripes_, Take()).count;
  quenfold::exposition::record(this, count);
  return countLine(name_.load(kRelaxed), count, frames);
}

void IntCounter::inc() noexcept { myStripe(stripes_).count.fetch_add(1, kRelaxed); }

// TimingCounterPerFrame

TimingCounterPerFrame::TimingCounterPerFrame(const char* name, bool average)
    : name_(name), average_(average), entry_(nullptr) {
  for (int i = 0; i < kSlots; ++i) {
    times_[i].store(0, kRelaxed);
    counts_[i].store(0, kRelaxed);
  }
  entry_ = enlist(this);
}

TimingCounterPerFrame::TimingCounterPerFrame(const TimingCounterPerFrame& other)
    : IStatisticsCounter(other),
      name_(other.name_.load(kRelaxed)),
      average_(other.average_.load(kRelaxed)),
      entry_(nullptr) {
  copyFrameValues(stripes_, times_, counts_, other.stripes_, other.times_, other.counts_,
                  !other.average_.load(kRelaxed));
}

TimingCounterPerFrame& TimingCounterPerFrame::operator=(const TimingCounterPerFrame& other) {
  if (this == &other) return *this;
  copyValue(name_, other.name_);
  copyFrameValues(stripes_, times_, counts_, other.stripes_, other.times_, other.counts_,
                  !other.average_.load(kRelaxed));
  copyValue(average_, other.average_);
  return *this;
}

TimingCounterPerFrame::~TimingCounterPerFrame() { delist(entry_); }

const char* TimingCounterPerFrame::getName() { return name_.load(kRelaxed); }

std::string TimingCounterPerFrame::getReportAndClear(int slots, int) {
  const int n = reportedSlots(slots);
  const bool average = average_.load(kRelaxed);
  // Counts are taken in either mode, so a mode changed by assignment leaves
  // none behind.
  long long times[kSlots];
  int counts[kSlots];
  takeFrameValues(n, !average, times_, counts_, stripes_, times, counts);
  float values[kSlots];
  const float maximum = frameMilliseconds(n, times, counts, average, values);
  quenfold::exposition::record(this, times, counts, n, average);
  return frameLine(name_.load(kRelaxed), n, values, maximum);
}

void TimingCounterPerFrame::addInterval(long long ticks) noexcept {
  Place place;
  if (!quickPlace(place)) [[unlikely]]
    return addIntervalElsewhere(stripes_, times_, counts_, average_.load(kRelaxed), ticks);
  addIntervalAt(stripes_, times_, counts_, average_.load(kRelaxed), place, ticks);
}

// CallCounterPerFrame

CallCounterPerFrame::CallCounterPerFrame(const char* name) : name_(name), entry_(nullptr) {
  for (auto& count : counts_) count.store(0, kRelaxed);
  entry_ = enlist(this);
}

CallCounterPerFrame::CallCounterPerFrame(const CallCounterPerFrame& other)
    : IStatisticsCounter(other), name_(other.name_.load(kRelaxed)), entry_(nullptr) {
  copyCallValues(stripes_, counts_, other.stripes_, other.counts_);
}

CallCounterPerFrame& CallCounterPerFrame::operator=(const CallCounterPerFrame& other) {
  if (this == &other) return *this;
  copyValue(name_, other.name_);
  copyCallValues(stripes_, counts_, other.stripes_, other.counts_);
  return *this;
}

CallCounterPerFrame::~CallCounterPerFrame() { delist(entry_); }

const char* CallCounterPerFrame::getName() { return name_.load(kRelaxed); }

std::string CallCounterPerFrame::getReportAndClear(int slots, int) {
  const int n = reportedSlots(slots);
  int counts[kSlots];
  for (int i = 0; i < n; ++i) counts[i] = takeValue(counts_[i]);
  gatherOwnedCounts<true>(stripes_, n, counts);
  const int maximum = largestCount(n, counts);
  quenfold::exposition::record(this, counts, n);
  return frameLine(name_.load(kRelaxed), n, counts, maximum);
}

void CallCounterPerFrame::inc() noexcept { add(1); }

void CallCounterPerFrame::add(int n) noexcept {
  Place place;
  if (!quickPlace(place)) [[unlikely]]
    return addCallElsewhere(stripes_, counts_, n);
  addCallAt(stripes_, counts_, place, n);
}

// StringPerFrame

// Holds one slot's spin lock for a scope. Held only for an append or for
// taking the text, so waiting briefly and then yielding is enough.
class StringPerFrame::SlotLock {
 public:
  explicit SlotLock(std::atomic<bool>& locked) : locked_(locked) {
    for (int spins = 0; locked_.exchange(true, std::memory_order_acquire);) {
      while (locked_.load(kRelaxed)) {
        if (++spins > 64) Thread::sleep(0);
      }
    }
  }
  SlotLock(const SlotLock&) = delete;
  SlotLock& operator=(const SlotLock&) = delete;
  ~SlotLock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool>& locked_;
};

StringPerFrame::StringPerFrame(const char* name) : name_(name), entry_(nullptr) {
  for (auto& locked : locked_) locked.store(false, kRelaxed);
  entry_ = enlist(this);
}

StringPerFrame::StringPerFrame(const StringPerFrame& other)
    : IStatisticsCounter(other), name_(other.name_.load(kRelaxed)), entry_(nullptr) {
  for (int i = 0; i < kSlots; ++i) {
    locked_[i].store(false, kRelaxed);
    SlotLock lock(other.locked_[i]);
    texts_[i] = other.texts_[i];
  }
}

StringPerFrame& StringPerFrame::operator=(const StringPerFrame& other) {
  if (this == &other) return *this;
  copyValue(name_, other.name_);
  for (int i = 0; i < kSlots; ++i) {
    // One lock at a time, so two assignments in opposite directions cannot
    // wait for each other.
    std::string text;
    {
      SlotLock lock(other.locked_[i]);
      text = other.texts_[i];
    }
    SlotLock lock(locked_[i]);
    texts_[i].swap(text);
  }
  return *this;
}

StringPerFrame::~StringPerFrame() { delist(entry_); }

const char* StringPerFrame::getName() { return name_.load(kRelaxed); }

std::string StringPerFrame::getReportAndClear(int slots, int) {
  const int n = reportedSlots(slots);
  std::vector<std::string> taken(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    SlotLock lock(locked_[i]);
    taken[i] = texts_[i];
    // Keeps the capacity, so the next frames' values seldom allocate.
    texts_[i].clear();
  }
  return textLine(name_.load(kRelaxed), taken);
}

void StringPerFrame::set(const std::string& value) {
  const int slot = quenfold::currentFrameSlot();
  SlotLock lock(locked_[slot]);
  std::string& text = texts_[slot];
  // Reserving first makes both appends non-throwing: a failed allocation
  // leaves the text as it was rather than half appended.
  text.reserve(text.size() + value.size() + 2);
  text.append(value).append(", ");
}

// Guards

TimingGuard::TimingGuard(TimingCounter& counter) noexcept
    : start_(HighPerfCounter::tick()), counter_(counter) {}

TimingGuard::~TimingGuard() noexcept { counter_.addInterval(HighPerfCounter::tick() - start_); }

TimingGuardPerFrame::TimingGuardPerFrame(TimingCounterPerFrame& counter) noexcept
    : start_(HighPerfCounter::tick()), counter_(counter) {}

TimingGuardPerFrame::~TimingGuardPerFrame() noexcept {
  counter_.addInterval(HighPerfCounter::tick() - start_);
}
