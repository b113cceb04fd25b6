#include <quenfold/metrics.h>

#include <algorithm>
#include <mutex>

#include "platform/file.h"
#include "primitives/load_order.h"
#include "statistics/report_cycle.h"
#include "statistics/statistics_impl.h"

namespace quenfold {

// Read by every call on the service; starts a cache line, so no data before
// it, written or not, shares its line.
alignas(64) std::atomic<Statistics_impl*> statisticsInstance{nullptr};
LiveFrameIndex liveFrameIndex;

namespace {

// Set at load by a reporter that starts with the service; constant
// initialised, so it is there before any object of the library is built.
std::atomic<void (*)()> firstStartHook{nullptr};

// Serialises the creation of the instance; nothing else.
QUENFOLD_LOAD_ORDER(QUENFOLD_ORDER_STATISTICS_LOCK) Mutex creationLock;

// Marks the entry whose counter a cycle reads, and the counter's
// registration number, for as long as it reads it, also when the counter
// throws.
class ReadingMark {
 public:
  ReadingMark(std::atomic<StatisticsEntry*>& mark, StatisticsEntry* entry,
              std::uint64_t& registration)
      : mark_(mark), registration_(registration) {
    mark_.store(entry, std::memory_order_seq_cst);
  }
  ReadingMark(const ReadingMark&) = delete;
  ReadingMark& operator=(const ReadingMark&) = delete;
  ~ReadingMark() {
    registration_ = 0;
    mark_.store(nullptr, std::memory_order_release);
  }

 private:
  std::atomic<StatisticsEntry*>& mark_;
  std::uint64_t& registration_;
};

int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

}  // namespace

Statistics_impl::Statistics_impl(IStatisticsReporter* reporter)
    : Thread("Statistics"), reporter_(reporter) {}

Statistics_impl::~Statistics_impl() { stop(); }

void Statistics_impl::registerCounter(IStatisticsCounter* counter) { add(counter); }

StatisticsEntry* Statistics_impl::add(IStatisticsCounter* counter) {
  return counters_.add(counter);
}

void Statistics_impl::remove(StatisticsEntry* entry) {
  // Paired with reportCycle(): the cycle marks the entry, then looks at its
  // counter; this clears the counter, then looks at the mark. With both in
  // sequentially consistent order, either the cycle sees no counter or this
  // sees the mark and waits until the cycle is done with the counter.
  entry->counter.store(nullptr, std::memory_order_seq_cst);
  while (reading_.load(std::memory_order_seq_cst) == entry) Thread::sleep(0);
  // No cycle reads the counter now; one that marks the entry later finds
  // it empty, or holding another counter under another number.
  counters_.release(entry);
}

void Statistics_impl::start() {
  std::lock_guard<Mutex> control(controlLock_);
  if (running_) return;
  if (!started_) {
    started_ = true;
    if (void (*hook)() = firstStartHook.load(std::memory_order_acquire)) hook();
  }
  // Cleared before the thread exists, so a stop() at any moment after this
  // returns is seen by the thread.
  stopSignal_.reset();
  Thread::start();
  running_ = true;
}

void Statistics_impl::stop() {
  std::lock_guard<Mutex> control(controlLock_);
  stopSignal_.set();
  join(-1);
  running_ = false;
}

void Statistics_impl::nextFrame() {
  framesCounted_.fetch_add(1, std::memory_order_relaxed);
  liveFrameIndex.value.fetch_add(1, std::memory_order_relaxed);
}

int Statistics_impl::getFrameIndex() { return frameIndex(); }

int Statistics_impl::run() {
  // Reports beyond a file size limit are lost, as on a full disk; they never
  // end the program.
  quenfold::platform::keepFileSizeSignalOff();
  // A failed wait ends the thread as a stop does.
  while (!stopSignal_.wait(kReportIntervalMs)) reportCycle();
  return 0;
}

void Statistics_impl::reportCycle() {
  std::lock_guard<Mutex> cycle(cycleLock_);
  if (counters_.registrations() == 0) return;
  IStatisticsReporter* reporter = reporter_;
  if (reporter == nullptr) return;  // detached: the counters keep their values

  // Taken and cleared in one step, so a frame finished meanwhile is not lost.
  cycleFrames_ = framesCounted_.exchange(0, std::memory_order_relaxed);
  const int frames = std::max(cycleFrames_, 1);
  cycleFrameIndex_ = liveFrameIndex.value.load(std::memory_order_relaxed);
  const int slots = clamp(cycleFrameIndex_, 0, kFrameSlots);
  // Each step goes to the first reporter, then to the attached ones.
  const auto each = [&](auto step) {
    step(reporter);
    // By index: a reporter that attaches another from inside its call (which
    // it must not) cannot invalidate the walk.
    for (std::size_t i = 0; i < attached_.size(); ++i) step(attached_[i]);
  };

  each([](IStatisticsReporter* r) { r->beginReport(); });
  // In registration order. Counters that register meanwhile are reported
  // in rounds of their own, until a round finds none: each counter once.
  std::vector<CounterList::Seen> seen;
  for (std::uint64_t reported = 0;;) {
    const std::uint64_t upTo = counters_.registrations();
    if (upTo == reported) break;
    counters_.collect(reported, upTo, seen);
    reported = upTo;
    for (const auto& [number, entry] : seen) {
      std::string line;
      {
        ReadingMark mark(reading_, entry, readingRegistration_);
        IStatisticsCounter* counter = entry->counter.load(std::memory_order_seq_cst);
        // Taken off meanwhile, or the place already holds a later counter,
        // which a later round or cycle reports.
        if (counter == nullptr || entry->registration.load(std::memory_order_relaxed) != number) {
          continue;
        }
        readingRegistration_ = number;
        line = counter->getReportAndClear(slots, frames);
      }
      each([&line](IStatisticsReporter* r) { r->addReport(line); });
    }
  }
  each([](IStatisticsReporter* r) { r->endReport(); });
  each([](IStatisticsReporter* r) { r->flush(); });
  // Back to slot 0 only now: a frame finished during the cycle is in the
  // next divisor (framesCounted_) but not in the next slot count.
  liveFrameIndex.value.store(0, std::memory_order_relaxed);
}

void Statistics_impl::detachReporter(IStatisticsReporter* reporter) {
  std::lock_guard<Mutex> control(controlLock_);
  {
    // Waits for a running cycle; no later cycle sees the reporter.
    std::lock_guard<Mutex> cycle(cycleLock_);
    if (reporter_ != reporter) {
      std::erase(attached_, reporter);
      return;
    }
    reporter_ = nullptr;
  }
  stopSignal_.set();
  join(-1);
  running_ = false;
}

void Statistics_impl::attachReporter(IStatisticsReporter* reporter) {
  std::lock_guard<Mutex> cycle(cycleLock_);
  if (reporter == nullptr || reporter == reporter_) return;
  if (std::find(attached_.begin(), attached_.end(), reporter) != attached_.end()) return;
  attached_.push_back(reporter);
}

void Statistics_impl::detachAttached(IStatisticsReporter* reporter) {
  std::lock_guard<Mutex> cycle(cycleLock_);
  std::erase(attached_, reporter);
}

IStatisticsReporter* Statistics_impl::replaceReporter(IStatisticsReporter* reporter) {
  std::lock_guard<Mutex> cycle(cycleLock_);
  IStatisticsReporter* previous = reporter_;
  reporter_ = reporter;
  return previous;
}

namespace cycle {

int frames() { return statistics().cycleFrames(); }

int frameIndex() { return statistics().cycleFrameIndex(); }

std::uint64_t readingCounter() { return statistics().readingRegistration(); }

void onFirstStart(void (*hook)()) { firstStartHook.store(hook, std::memory_order_release); }

}  // namespace cycle

void detachFromStatistics(IStatisticsReporter* reporter) {
  Statistics_impl* instance = statisticsInstance.load(std::memory_order_acquire);
  if (instance != nullptr) instance->detachReporter(reporter);
}

}  // namespace quenfold

void StatisticsReporters::attach(IStatisticsReporter* reporter) {
  quenfold::statistics().attachReporter(reporter);
}

void StatisticsReporters::detach(IStatisticsReporter* reporter) {
  quenfold::statistics().detachAttached(reporter);
}

StatisticsReporterAttachment::StatisticsReporterAttachment(IStatisticsReporter& reporter)
    : reporter_(reporter) {
  StatisticsReporters::attach(&reporter_);
}

StatisticsReporterAttachment::~StatisticsReporterAttachment() {
  StatisticsReporters::detach(&reporter_);
}

Statistics& Statistics::getInstance() {
  using quenfold::Statistics_impl;
  Statistics_impl* instance = quenfold::statisticsInstance.load(std::memory_order_acquire);
  if (instance != nullptr) return *instance;
  std::lock_guard<Mutex> guard(quenfold::creationLock);
  instance = quenfold::statisticsInstance.load(std::memory_order_relaxed);
  if (instance == nullptr) {
    // A throwing construction records nothing: the next call tries again.
    instance = new Statistics_impl(&quenfold::fileReporter());
    quenfold::statisticsInstance.store(instance, std::memory_order_release);
  }
  return *instance;
}
