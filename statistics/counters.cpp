#include <quenfold/clock.h>
#include <quenfold/statistics.h>
#include <quenfold/thread.h>

#include <algorithm>

#include "statistics/exposition.h"
#include "statistics/report_line.h"
#include "statistics/statistics_impl.h"

namespace {

using quenfold::ReportLine;
using quenfold::StatisticsEntry;

constexpr auto kRelaxed = std::memory_order_relaxed;

StatisticsEntry* enlist(IStatisticsCounter* counter) { return quenfold::statistics().add(counter); }

void delist(StatisticsEntry* entry) {
  if (entry != nullptr) quenfold::statistics().remove(entry);
}

int reportedSlots(int slots) { return std::clamp(slots, 0, quenfold::Statistics_impl::kMaxSlots); }

// Whole milliseconds first, then single precision.
float milliseconds(long long ticks) {
  return static_cast<float>(HighPerfCounter::milliseconds(ticks));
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

}  // namespace

// TimingCounter

TimingCounter::TimingCounter(const char* name, bool perFrame)
    : name_(name), total_(0), intervals_(0), perFrame_(perFrame), entry_(nullptr) {
  entry_ = enlist(this);
}

TimingCounter::TimingCounter(const TimingCounter& other)
    : IStatisticsCounter(other),
      name_(other.name_.load(kRelaxed)),
      total_(other.total_.load(kRelaxed)),
      intervals_(other.intervals_.load(kRelaxed)),
      perFrame_(other.perFrame_.load(kRelaxed)),
      entry_(nullptr) {}

TimingCounter& TimingCounter::operator=(const TimingCounter& other) {
  copyValue(name_, other.name_);
  copyValue(total_, other.total_);
  copyValue(intervals_, other.intervals_);
  copyValue(perFrame_, other.perFrame_);
  return *this;
}

TimingCounter::~TimingCounter() { delist(entry_); }

const char* TimingCounter::getName() { return name_.load(kRelaxed); }

std::string TimingCounter::getReportAndClear(int, int frames) {
  const float ms = milliseconds(total_.exchange(0, kRelaxed));
  const int intervals = intervals_.exchange(0, kRelaxed);
  const int shown = perFrame_.load(kRelaxed) ? frames : intervals;
  quenfold::exposition::record(this, ms, intervals);
  const float average = ms / static_cast<float>(shown != 0 ? shown : 1);
  return ReportLine(name_.load(kRelaxed))
      .text(": ")
      .number(ms)
      .text(" / ")
      .number(shown)
      .text(" (")
      .number(average)
      .text(" per time)")
      .take();
}

void TimingCounter::addInterval(long long ticks) {
  total_.fetch_add(ticks, kRelaxed);
  intervals_.fetch_add(1, kRelaxed);
}

// IntCounter

IntCounter::IntCounter(const char* name) : name_(name), count_(0), entry_(nullptr) {
  entry_ = enlist(this);
}

IntCounter::IntCounter(const IntCounter& other)
    : IStatisticsCounter(other),
      name_(other.name_.load(kRelaxed)),
      count_(other.count_.load(kRelaxed)),
      entry_(nullptr) {}

IntCounter& IntCounter::operator=(const IntCounter& other) {
  copyValue(name_, other.name_);
  copyValue(count_, other.count_);
  return *this;
}

IntCounter::~IntCounter() { delist(entry_); }

const char* IntCounter::getName() { return name_.load(kRelaxed); }

std::string IntCounter::getReportAndClear(int, int frames) {
  const int count = count_.exchange(0, kRelaxed);
  quenfold::exposition::record(this, count);
  return ReportLine(name_.load(kRelaxed))
      .text(": ")
      .number(count)
      .text(" (")
      .number(count / std::max(frames, 1))
      .text(" per time)")
      .take();
}

void IntCounter::inc() { count_.fetch_add(1, kRelaxed); }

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
  for (int i = 0; i < kSlots; ++i) {
    copyValue(times_[i], other.times_[i]);
    copyValue(counts_[i], other.counts_[i]);
  }
}

TimingCounterPerFrame& TimingCounterPerFrame::operator=(const TimingCounterPerFrame& other) {
  copyValue(name_, other.name_);
  for (int i = 0; i < kSlots; ++i) {
    copyValue(times_[i], other.times_[i]);
    copyValue(counts_[i], other.counts_[i]);
  }
  copyValue(average_, other.average_);
  return *this;
}

TimingCounterPerFrame::~TimingCounterPerFrame() { delist(entry_); }

const char* TimingCounterPerFrame::getName() { return name_.load(kRelaxed); }

std::string TimingCounterPerFrame::getReportAndClear(int slots, int) {
  const int n = reportedSlots(slots);
  const bool average = average_.load(kRelaxed);
  float values[kSlots];
  float maximum = 0;
  for (int i = 0; i < n; ++i) {
    float value = milliseconds(takeValue(times_[i]));
    // Counts are taken in either mode, so a mode changed by assignment
    // leaves none behind.
    const int count = takeValue(counts_[i]);
    if (average) value /= static_cast<float>(count != 0 ? count : 1);
    values[i] = value;
    if (value > maximum) maximum = value;
  }
  quenfold::exposition::record(this, values, n, maximum);
  ReportLine line(name_.load(kRelaxed));
  line.text(";").number(maximum).text(";");
  for (int i = 0; i < n; ++i) line.number(values[i]).text(";");
  return line.take();
}

void TimingCounterPerFrame::addInterval(long long ticks) {
  const int slot = quenfold::currentFrameSlot();
  if (average_.load(kRelaxed)) {
    times_[slot].fetch_add(ticks, kRelaxed);
    counts_[slot].fetch_add(1, kRelaxed);
    return;
  }
  long long longest = times_[slot].load(kRelaxed);
  while (ticks > longest && !times_[slot].compare_exchange_weak(longest, ticks, kRelaxed)) {
  }
}

// CallCounterPerFrame

CallCounterPerFrame::CallCounterPerFrame(const char* name) : name_(name), entry_(nullptr) {
  for (auto& count : counts_) count.store(0, kRelaxed);
  entry_ = enlist(this);
}

CallCounterPerFrame::CallCounterPerFrame(const CallCounterPerFrame& other)
    : IStatisticsCounter(other), name_(other.name_.load(kRelaxed)), entry_(nullptr) {
  for (int i = 0; i < kSlots; ++i) copyValue(counts_[i], other.counts_[i]);
}

CallCounterPerFrame& CallCounterPerFrame::operator=(const CallCounterPerFrame& other) {
  copyValue(name_, other.name_);
  for (int i = 0; i < kSlots; ++i) copyValue(counts_[i], other.counts_[i]);
  return *this;
}

CallCounterPerFrame::~CallCounterPerFrame() { delist(entry_); }

const char* CallCounterPerFrame::getName() { return name_.load(kRelaxed); }

std::string CallCounterPerFrame::getReportAndClear(int slots, int) {
  const int n = reportedSlots(slots);
  int counts[kSlots];
  int maximum = 0;
  for (int i = 0; i < n; ++i) {
    counts[i] = takeValue(counts_[i]);
    maximum = std::max(maximum, counts[i]);
  }
  quenfold::exposition::record(this, counts, n, maximum);
  ReportLine line(name_.load(kRelaxed));
  line.text(";").number(maximum).text(";");
  for (int i = 0; i < n; ++i) line.number(counts[i]).text(";");
  return line.take();
}

void CallCounterPerFrame::inc() { counts_[quenfold::currentFrameSlot()].fetch_add(1, kRelaxed); }

void CallCounterPerFrame::add(int n) {
  counts_[quenfold::currentFrameSlot()].fetch_add(n, kRelaxed);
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
  ReportLine line(name_.load(kRelaxed));
  line.text(";-;");
  for (int i = 0; i < n; ++i) {
    {
      SlotLock lock(locked_[i]);
      line.text(texts_[i]);
      // Keeps the capacity, so the next frames' values seldom allocate.
      texts_[i].clear();
    }
    line.text(";");
  }
  return line.take();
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

TimingGuard::TimingGuard(TimingCounter& counter)
    : start_(HighPerfCounter::tick()), counter_(counter) {}

TimingGuard::~TimingGuard() { counter_.addInterval(HighPerfCounter::tick() - start_); }

TimingGuardPerFrame::TimingGuardPerFrame(TimingCounterPerFrame& counter)
    : start_(HighPerfCounter::tick()), counter_(counter) {}

TimingGuardPerFrame::~TimingGuardPerFrame() {
  counter_.addInterval(HighPerfCounter::tick() - start_);
}
