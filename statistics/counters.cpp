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
// and remove()), statistics/counter_stripes.h (the stripes) and below.
#include <quenfold/clock.h>
#include <quenfold/statistics.h>
#include <quenfold/thread.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "statistics/counter_lines.h"
#include "statistics/counter_stripes.h"
#include "statistics/exposition.h"
#include "statistics/statistics_impl.h"
#include "statistics/stripe_table.h"

namespace {

using namespace quenfold::counter_stripes;
using namespace quenfold::counter_lines;
using quenfold::StatisticsEntry;

StatisticsEntry* enlist(IStatisticsCounter* counter) { return quenfold::statistics().add(counter); }

void delist(StatisticsEntry* entry) {
  if (entry != nullptr) quenfold::statistics().remove(entry);
}

int reportedSlots(int slots) { return std::clamp(slots, 0, quenfold::kFrameSlots); }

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
  if (!average_.load(kRelaxed))
    return addLongestAt(stripes_, times_, quenfold::currentFrameSlot(),
                        quenfold::platform::threadNumber(), ticks);
  Place place;
  if (!quickPlace(place)) [[unlikely]]
    return addMeanElsewhere(stripes_, times_, counts_, ticks);
  addMean(stripes_[quenfold::stripeOfNumber(place.number)].time, place.slot, ticks, times_,
          counts_);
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
