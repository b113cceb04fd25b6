// Runtime statistics: the process-wide statistics service, the reporters that
// write its reports, and the named counters that application code records
// into.
//
// A counter registers itself with the service when it is constructed. Once
// the application has called Statistics::getInstance().start(), a thread
// named "Statistics" wakes every 5000 ms, asks every registered counter, in
// registration order, for its line of the period just ended (which also
// clears what was reported), and hands the lines to the file reporter, which
// appends them to stats.csv in the working directory, followed by two lines
// holding ";" alone. The first report of the process truncates the file.
//
// Recording (inc, add, addInterval, the guards) takes no lock, allocates
// nothing and never throws (noexcept). StringPerFrame::set is the one
// exception (see there).
//
// Threads: every member of the counters below may be called from any number
// of threads at once. Threads that record into the same counter do not wait
// for one another, and up to 16 of them (StringPerFrame aside) do not slow
// one another down by writing shared memory; beyond 16, recording threads
// share that memory in groups. A value recorded by one thread while another
// calls nextFrame() may land in either frame.
//
// Limits: a counter's size does not depend on the number of threads that
// record into it, and a thread's first recording allocates nothing. With
// 64-bit pointers one IntCounter or TimingCounter takes 1,088 bytes,
// CallCounterPerFrame 2,688, TimingCounterPerFrame 5,888 and StringPerFrame
// 13,224 and its texts; the counters other than StringPerFrame are 64-byte
// aligned. Each counter alive takes a place of 24 bytes in the service's
// list; a destroyed counter's place goes to the next counter made, so the
// list holds as many places as counters were ever alive at once, in blocks
// of 1,024, 2,048, 4,096, ... places. Each thread that records takes 4
// bytes of thread-local storage on POSIX and the process one TLS slot on
// Win32. So 10,000 IntCounters take 11.25 MB.
//
// What holds while recording, registration and reporting run at the same
// time on different threads:
// - Registration takes no lock. A counter that registers while a cycle runs
//   is reported in that cycle if the cycle has not yet reached the end of
//   the list, else in the next one.
// - No finished frame is lost from the divisors: a frame finished during a
//   cycle counts in the next divisor but not in the next slot count.
// - TimingCounter and IntCounter report every recorded value whole and
//   exactly once, in the cycle that is running or in the next. A time and
//   its interval count are two values: an interval recorded while a cycle
//   reads the counter may have its time reported in one cycle and its count
//   in the next.
// - The per-frame counters report, and clear, only the slots below the
//   cycle's slot count: the number of frames finished in the period, at
//   most kFrameSlots. Each value they report was recorded, whole, and is
//   reported once, but not always with its own frame. The frame that is
//   running when a cycle comes has the slot at the slot count itself (when
//   fewer than kFrameSlots frames finished), so that cycle neither reports
//   nor clears what the frame recorded, nor what any frame records while
//   the cycle runs (until the cycle sets the frame index back to 0). Those
//   values stay in their slot, and the first later cycle whose slot count
//   is greater reports them as part of its own frame of that number: added
//   to its count, its time and intervals, or its text, or for the longest
//   interval, the longer of the two. While no later period has more frames,
//   they are never reported (and a StringPerFrame text there keeps
//   growing). A period of kFrameSlots frames or more reports every slot,
//   the running frame's included (in the last slot). This is stats.csv's
//   rule, and the exposition's per-frame histograms follow the lines.
// - A report never shows a half-appended StringPerFrame text.
// - The destructor of each counter class below takes it off the list and
//   waits for a cycle that is reading that very counter to finish with it.
//   Destroying a registered counter early is therefore safe; what it
//   recorded since the last report is lost. Making and destroying counters
//   all the time (one per request, say) is cheap: construction and
//   destruction take constant time, and neither the list's memory nor a
//   cycle's walk grows with the number of counters made, only with the
//   most that were alive at once. Counters of the application's own
//   IStatisticsCounter classes are never taken off: they must stay alive
//   while the service may report them, and no counter may be registered
//   twice.
// - At the end of the program the library's reporters are destroyed. The one
//   the service reports to first stops the service (as stop() does) and
//   detaches itself, so no cycle ever uses a destroyed reporter; a later
//   start() runs cycles that report nothing and keep the counters' values.
//
// Numbers in report lines do not depend on the application's locale: they
// are written as a standard string stream in the classic "C" locale writes
// them (integers in decimal, fractions as %g with precision 5).
#ifndef QUENFOLD_STATISTICS_H
#define QUENFOLD_STATISTICS_H

#include <quenfold/export.h>

#include <atomic>
#include <sstream>
#include <string>

namespace quenfold {
struct StatisticsEntry;  // a counter's place in the service's list

// The per-frame slots of a period, in the service and in every per-frame
// counter: frame f of the period has slot f, and every frame from
// kFrameSlots - 1 on (and a frame index that has wrapped negative) the
// last one.
inline constexpr int kFrameSlots = 400;

// The rest of this namespace is the layout of the counters' private
// members, not an interface of its own.

// The number of stripes of a counter.
inline constexpr int kCounterStripes = 16;

// One stripe of a whole-period counter: the partial sums of the threads that
// record into it, alone on a cache line.
struct alignas(64) CounterStripe {
  std::atomic<long long> total{0};
  std::atomic<int> count{0};
  // A timing counter's total and count in one word, so that an interval is
  // added with one atomic instruction; what does not fit goes to the two
  // fields above.
  std::atomic<unsigned long long> packed{0};
};

// One stripe of a per-frame counter: the partial values of one slot, each
// word holding the slot number above its value (0 when empty). A timing
// counter uses `time` alone; an averaging one keeps both the time and the
// number of intervals in it, so that an interval is added with one atomic
// instruction. A call counter keeps the count of the stripe's owning thread
// in `count`, and in `time` the part of it that reports have taken.
struct alignas(64) FrameStripe {
  std::atomic<unsigned long long> time{0};
  std::atomic<unsigned long long> count{0};
};
}  // namespace quenfold

// What the statistics service sees of a counter. Implemented by the counter
// classes below; applications may implement it and register their own.
// Instances are never deleted through this interface. The application's own
// counters appear in stats.csv only: the Prometheus exposition
// (<quenfold/metrics.h>) has the numbers of the library's classes alone.
class QUENFOLD_API IStatisticsCounter {
 public:
  IStatisticsCounter() = default;
  IStatisticsCounter(const IStatisticsCounter&) = default;
  IStatisticsCounter& operator=(const IStatisticsCounter&) = default;

  // The counter's name, as given to it.
  virtual const char* getName() = 0;

  // The counter's report line for the period just ended, without a line end;
  // clears the values it reported. Called on the reporting thread, possibly
  // while other threads record. `slots` is the number of per-frame slots to
  // report (0 to kFrameSlots), `frames` the number of frames in the period (>= 1).
  virtual std::string getReportAndClear(int slots, int frames) = 0;

 protected:
  ~IStatisticsCounter() = default;
};

// The process-wide statistics service.
//
// Created on the first getInstance() call, never destroyed. Nothing is
// reported before start(). start() on a running service does nothing;
// start() and stop() may be called from any application thread (they are
// serialised), but never from inside a counter's or reporter's operation,
// which runs on the reporting thread and would wait for itself.
class QUENFOLD_API Statistics {
 public:
  Statistics() = default;
  Statistics(const Statistics&) = default;
  Statistics& operator=(const Statistics&) = default;

  // The single instance. After the first call this is one atomic load; the
  // first call creates the instance under the library's creation lock, so
  // many threads asking at once get the same one.
  static Statistics& getInstance();

  // Appends `counter` to the report list for good. Lock-free; the counter
  // must be fully constructed. The counter classes below call it themselves.
  virtual void registerCounter(IStatisticsCounter* counter) = 0;

  // Starts the reporting thread; returns once it runs. The first report
  // follows 5000 ms later. Throws std::runtime_error("could not create a
  // thread") when the system refuses.
  virtual void start() = 0;

  // Ends the reporting thread and waits for it; a cycle that is running is
  // completed first. Returns at once when the service is not running.
  // Unreported values stay in the counters.
  virtual void stop() = 0;

  // Counts one finished frame. Call it once at the end of each frame.
  virtual void nextFrame() = 0;

  // Frames finished since the last report: the per-frame slot of the frame
  // that is running now.
  virtual int getFrameIndex() = 0;

 protected:
  ~Statistics() = default;
};

// Receives the report lines of one cycle and writes the report out. All four
// steps are called from the reporting thread only, in the order
// beginReport, addReport for each counter, endReport, flush.
class QUENFOLD_API IStatisticsReporter {
 public:
  virtual ~IStatisticsReporter() = 0;
  virtual void beginReport() = 0;
  // One counter's line, without a line end.
  virtual void addReport(const std::string& line) = 0;
  virtual void endReport() = 0;
  // Writes the buffered report out and empties the buffer.
  virtual void flush() = 0;
};

// Writes a framed report to standard output: a line of 39 '=', one line per
// counter (empty ones included), a line of 39 '-'. flush() does not flush
// std::cout itself. Not copyable (its buffer is a stream).
class QUENFOLD_API ConsoleStatisticsReporter : public IStatisticsReporter {
 public:
  ConsoleStatisticsReporter() = default;
  // Stops the service first if it reports here; unwritten text is lost.
  ~ConsoleStatisticsReporter() override;
  void beginReport() override;
  void addReport(const std::string& line) override;
  void endReport() override;
  void flush() override;

 private:
  std::ostringstream buffer_;
};

// Writes each report to stats.csv in the working directory at the time of
// the flush: the non-empty counter lines, then ";" and ";" on lines of their
// own. The first flush of the process truncates the file (or creates it);
// every later one, by any instance, appends. Lines end as the platform's
// text mode ends them (CRLF on Win32, LF on POSIX). The file is open only
// within flush(), with the platform's default sharing (others may read and
// write it meanwhile). When it cannot be opened the report is lost and the
// next flush tries again, appending. A report that does not fit (a full
// disk, a file size limit) is lost whole, the file cut back to where it
// ended; a file size limit never raises SIGXFSZ here, on any thread (POSIX;
// Win32 has no such signal). Not copyable.
class QUENFOLD_API FileStatisticsReporter : public IStatisticsReporter {
 public:
  FileStatisticsReporter() = default;
  // Stops the service first if it reports here; unwritten text is lost.
  ~FileStatisticsReporter() override;
  void beginReport() override;
  // Drops an empty line.
  void addReport(const std::string& line) override;
  void endReport() override;
  void flush() override;

 private:
  std::ostringstream buffer_;
};

// Whole-period timing: the sum of the intervals of a period and their number.
// Line: "name: <ms> / <n> (<ms / n> per time)", where n is the number of
// intervals, or the number of frames when constructed with perFrame = true,
// and a zero n divides by 1. Times are whole milliseconds (truncated) before
// any division, counted in 64 bits: a period's total beyond INT32_MAX ms is
// shown as it is, not cut there.
//
// Copies take the name, the flag and the recorded values; a copy is not
// registered and never reported. Assignment leaves the target registered as
// it was. The destructor is virtual, so a counter of a derived class may be
// deleted through a pointer to its counter class. The same holds for every
// counter class below.
class QUENFOLD_API TimingCounter : public IStatisticsCounter {
 public:
  // `name` is kept as a pointer: it must outlive the counter.
  TimingCounter(const char* name, bool perFrame);
  TimingCounter(const TimingCounter& other);
  TimingCounter& operator=(const TimingCounter& other);
  virtual ~TimingCounter();

  const char* getName() override;
  std::string getReportAndClear(int slots, int frames) override;

  // Adds one interval of `ticks` high-resolution clock ticks.
  void addInterval(long long ticks) noexcept;

 private:
  std::atomic<const char*> name_;
  std::atomic<bool> perFrame_;
  quenfold::StatisticsEntry* entry_;
  // Total time and number of intervals.
  quenfold::CounterStripe stripes_[quenfold::kCounterStripes];
};

// Counts events over the period. Line: "name: <n> (<n / frames> per time)",
// the quotient in integer division.
class QUENFOLD_API IntCounter : public IStatisticsCounter {
 public:
  explicit IntCounter(const char* name);
  IntCounter(const IntCounter& other);
  IntCounter& operator=(const IntCounter& other);
  virtual ~IntCounter();

  const char* getName() override;
  // A `frames` below 1 is taken as 1.
  std::string getReportAndClear(int slots, int frames) override;

  void inc() noexcept;

 private:
  std::atomic<const char*> name_;
  quenfold::StatisticsEntry* entry_;
  quenfold::CounterStripe stripes_[quenfold::kCounterStripes];  // counts only
};

// Timing per frame: one slot per frame of the period (the kFrameSlots
// slots above; frame kFrameSlots and later, and a frame index that has
// wrapped negative, use the last).
// Records the longest interval of each frame, or with average = true the sum
// and the number of intervals, reported as their mean in whole milliseconds
// per interval. Line: "name;<max>;<v0>;<v1>;...;".
class QUENFOLD_API TimingCounterPerFrame : public IStatisticsCounter {
 public:
  static constexpr int kSlots = quenfold::kFrameSlots;

  TimingCounterPerFrame(const char* name, bool average);
  TimingCounterPerFrame(const TimingCounterPerFrame& other);
  TimingCounterPerFrame& operator=(const TimingCounterPerFrame& other);
  virtual ~TimingCounterPerFrame();

  const char* getName() override;
  // Reports and clears the slots below `slots` (clamped to 0..kSlots); the
  // others keep their values for a later report.
  std::string getReportAndClear(int slots, int frames) override;

  // Records one interval of `ticks` in the current frame's slot.
  void addInterval(long long ticks) noexcept;

 private:
  std::atomic<const char*> name_;
  std::atomic<bool> average_;
  quenfold::StatisticsEntry* entry_;
  // Line-aligned, so moving a partial value into a slot never writes the
  // line that recording reads the flag from.
  alignas(64) std::atomic<long long> times_[kSlots];
  std::atomic<int> counts_[kSlots];
  quenfold::FrameStripe stripes_[quenfold::kCounterStripes];
};

// Calls per frame, in kFrameSlots slots as above. Line: "name;<max>;<c0>;<c1>;...;".
class QUENFOLD_API CallCounterPerFrame : public IStatisticsCounter {
 public:
  static constexpr int kSlots = quenfold::kFrameSlots;

  explicit CallCounterPerFrame(const char* name);
  CallCounterPerFrame(const CallCounterPerFrame& other);
  CallCounterPerFrame& operator=(const CallCounterPerFrame& other);
  virtual ~CallCounterPerFrame();

  const char* getName() override;
  // Slots as for TimingCounterPerFrame.
  std::string getReportAndClear(int slots, int frames) override;

  // Adds 1, or n (of any sign), to the current frame's slot.
  void inc() noexcept;
  void add(int n) noexcept;

 private:
  std::atomic<const char*> name_;
  quenfold::StatisticsEntry* entry_;
  alignas(64) std::atomic<int> counts_[kSlots];
  quenfold::FrameStripe stripes_[quenfold::kCounterStripes];  // counts only
};

// Texts per frame, in kFrameSlots slots as above. Line: "name;-;<t0>;<t1>;...;".
class QUENFOLD_API StringPerFrame : public IStatisticsCounter {
 public:
  static constexpr int kSlots = quenfold::kFrameSlots;

  explicit StringPerFrame(const char* name);
  StringPerFrame(const StringPerFrame& other);
  StringPerFrame& operator=(const StringPerFrame& other);
  virtual ~StringPerFrame();

  const char* getName() override;
  // Slots as for TimingCounterPerFrame.
  std::string getReportAndClear(int slots, int frames) override;

  // Appends `value` and ", " to the current frame's text. The one recording
  // operation that allocates and takes a lock: a spin lock of the slot, held
  // for the append only, that a report also takes while it empties the slot.
  void set(const std::string& value);

 private:
  class SlotLock;

  std::atomic<const char*> name_;
  std::string texts_[kSlots];
  mutable std::atomic<bool> locked_[kSlots];
  quenfold::StatisticsEntry* entry_;
};

// Times the enclosing block into a TimingCounter: reads
// HighPerfCounter::tick() when constructed and adds the interval when
// destroyed. Not copyable (a copy would add the interval twice).
class QUENFOLD_API TimingGuard {
 public:
  explicit TimingGuard(TimingCounter& counter) noexcept;
  ~TimingGuard() noexcept;
  TimingGuard(const TimingGuard&) = delete;
  TimingGuard& operator=(const TimingGuard&) = delete;

 private:
  long long start_;
  TimingCounter& counter_;
};

// The same for a TimingCounterPerFrame; the interval goes to the slot of the
// frame in which the block ends.
class QUENFOLD_API TimingGuardPerFrame {
 public:
  explicit TimingGuardPerFrame(TimingCounterPerFrame& counter) noexcept;
  ~TimingGuardPerFrame() noexcept;
  TimingGuardPerFrame(const TimingGuardPerFrame&) = delete;
  TimingGuardPerFrame& operator=(const TimingGuardPerFrame&) = delete;

 private:
  long long start_;
  TimingCounterPerFrame& counter_;
};

#endif  // QUENFOLD_STATISTICS_H
