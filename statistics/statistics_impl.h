// The statistics service behind the Statistics interface. Internal.
#ifndef QUENFOLD_STATISTICS_STATISTICS_IMPL_H
#define QUENFOLD_STATISTICS_STATISTICS_IMPL_H

#include <quenfold/clock.h>
#include <quenfold/statistics.h>
#include <quenfold/sync.h>
#include <quenfold/thread.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/visibility.h"
#include "statistics/counter_list.h"

namespace quenfold {

class Statistics_impl final : public Thread, public Statistics {
 public:
  static constexpr int kReportIntervalMs = 5000;

  explicit Statistics_impl(IStatisticsReporter* reporter);
  Statistics_impl(const Statistics_impl&) = delete;
  Statistics_impl& operator=(const Statistics_impl&) = delete;
  // Stops first, as stop() does.
  ~Statistics_impl() override;

  void registerCounter(IStatisticsCounter* counter) override;
  void start() override;
  void stop() override;
  void nextFrame() override;
  int getFrameIndex() override;

  // What getFrameIndex() answers, without the virtual call.
  int frameIndex() const;

  // registerCounter(), returning the counter's entry for remove().
  StatisticsEntry* add(IStatisticsCounter* counter);

  // Takes a counter off the list for good and gives its entry back for
  // reuse; returns once no cycle reads it. Must not be called from inside a
  // cycle for the counter being reported.
  void remove(StatisticsEntry* entry);

  // One report cycle on the calling thread. Cycles are serialised, so this
  // may run beside the reporting thread's own.
  void reportCycle();

  // If the service reports to `reporter`, stops the service and reports to
  // nothing from then on. For the reporter's destructor.
  void detachReporter(IStatisticsReporter* reporter);

  // Adds `reporter` to the reporters called after the first one, in
  // attachment order; ignores null, the first reporter and one already there.
  void attachReporter(IStatisticsReporter* reporter);

  // Takes `reporter` off those; returns once no cycle calls it.
  void detachAttached(IStatisticsReporter* reporter);

  // The frames the running cycle took (0 if none was finished). For the
  // reporters' calls of a cycle.
  int cycleFrames() const { return cycleFrames_; }

  // The frame index the running cycle took, before it was capped at
  // kFrameSlots. For the reporters' calls of a cycle.
  int cycleFrameIndex() const { return cycleFrameIndex_; }

  // The registration number of the counter the running cycle is reading
  // now, 0 between counters. For the cycle's own thread.
  std::uint64_t readingRegistration() const { return readingRegistration_; }

  // Entries the counter list has, free ones included. For tests.
  std::uint32_t listPlaces() const { return counters_.places(); }

  // Makes the service report to `reporter`; returns the previous reporter.
  IStatisticsReporter* replaceReporter(IStatisticsReporter* reporter);

 protected:
  int run() override;

 private:
  CounterList counters_;
  IStatisticsReporter* reporter_;               // guarded by cycleLock_
  std::vector<IStatisticsReporter*> attached_;  // guarded by cycleLock_
  int cycleFrames_ = 0;                         // guarded by cycleLock_
  int cycleFrameIndex_ = 0;                     // guarded by cycleLock_
  std::uint64_t readingRegistration_ = 0;       // guarded by cycleLock_
  ManualResetEvent stopSignal_;
  // Written by every nextFrame(); the frame index it advances is
  // liveFrameIndex, below.
  alignas(64) std::atomic<int> framesCounted_{0};
  // The entry whose counter the running cycle is reading, for remove().
  alignas(64) std::atomic<StatisticsEntry*> reading_{nullptr};
  Mutex cycleLock_;       // one cycle at a time
  Mutex controlLock_;     // start(), stop() and detachReporter() one at a time
  bool running_ = false;  // guarded by controlLock_
  bool started_ = false;  // guarded by controlLock_
};

// The instance once it exists, else null.
extern QUENFOLD_INSIDE_LIBRARY std::atomic<Statistics_impl*> statisticsInstance;

// The index of the frame running now: advanced by nextFrame() and set back
// to 0 by each report cycle. It lives outside the instance, on a cache line
// of its own, so that a per-frame recording reads it with one load and no
// look at the instance; before the instance exists it reads 0, which is
// what the instance starts from.
struct alignas(64) LiveFrameIndex {
  std::atomic<int> value{0};
};
extern QUENFOLD_INSIDE_LIBRARY LiveFrameIndex liveFrameIndex;

// Statistics::getInstance() as the implementation type; after the first call
// one acquire load.
inline Statistics_impl& statistics() {
  Statistics_impl* instance = statisticsInstance.load(std::memory_order_acquire);
  if (instance != nullptr) [[likely]]
    return *instance;
  return static_cast<Statistics_impl&>(Statistics::getInstance());
}

// The per-frame slot of the frame running now (see kFrameSlots).
inline int currentFrameSlot() {
  const auto index = static_cast<unsigned>(liveFrameIndex.value.load(std::memory_order_relaxed));
  return index < static_cast<unsigned>(kFrameSlots) ? static_cast<int>(index) : kFrameSlots - 1;
}

// The clock's ticks per second (what 1000 ms come to). Throws where there is
// no high-resolution counter, as the clock's conversions do.
inline long long ticksPerSecond() { return HighPerfCounter::addMilliseconds(0, 1000); }

inline int Statistics_impl::frameIndex() const {
  return liveFrameIndex.value.load(std::memory_order_relaxed);
}

// The library-wide file reporter, the one the service reports to.
FileStatisticsReporter& fileReporter();

// Statistics_impl::detachReporter on the instance, if one exists.
void detachFromStatistics(IStatisticsReporter* reporter);

}  // namespace quenfold

#endif  // QUENFOLD_STATISTICS_STATISTICS_IMPL_H
