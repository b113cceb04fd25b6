#include "statistics/exposition.h"

#include <quenfold/clock.h>
#include <quenfold/metrics.h>
#include <quenfold/sync.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "platform/fatal_error.h"
#include "statistics/exposition_state.h"
#include "statistics/http/exposition_http.h"
#include "statistics/report_cycle.h"
#include "primitives/load_order.h"
#include "statistics/textfile_writer.h"

namespace quenfold::exposition {
namespace {

// How long a series stays once no counter reports into it: 60 cycles (five
// minutes), so that scrapes see its last value; and how many such series
// are kept at most (the oldest go first).
constexpr std::uint64_t kRetainCycles = 60;
constexpr std::size_t kMaxRetired = 10000;

// Sums what the counters report into the cumulative state. An attached
// reporter of the service: all its work runs on the reporting thread inside
// a cycle, except snapshot() and setTextfile().
class Exposition final : public IStatisticsReporter {
 public:
  Exposition() : published_(std::make_shared<const State>()) {}

  void beginReport() override;
  void addReport(const std::string&) override {}
  void endReport() override;
  void flush() override;

  // The series of `counter` (of the class `kind`), made when first seen.
  Series& series(Kind kind, const void* counter, const char* name);

  std::shared_ptr<const State> snapshot() {
    std::lock_guard<Mutex> guard(lock_);
    return published_;
  }

  void setTextfile(const std::string& path) {
    std::lock_guard<Mutex> guard(lock_);
    textfile_ = path;
  }

 private:
  // A counter as the cycles see it: its registration number, which is
  // never given to another counter, and its address (two counters may share
  // a number when one reports another from inside its own report). The
  // address alone would take a new counter built where a destroyed one lay
  // for the old one.
  struct Key {
    std::uint64_t registration;
    const void* counter;
    Kind kind;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      const std::size_t a = std::hash<std::uint64_t>()(key.registration);
      const std::size_t b = std::hash<const void*>()(key.counter);
      return a ^ (b * 0x9e3779b97f4a7c15ull) ^ static_cast<std::size_t>(key.kind);
    }
  };
  struct Tracked {
    std::size_t index;       // its series
    std::uint64_t seen = 0;  // the last cycle that reported it
  };

  std::size_t seriesOfLabel_(Kind kind, const char* name);
  void join_(Tracked& tracked, std::size_t index);
  void leave_(const Tracked& tracked);
  void sweep_();

  // Reporting thread only.
  State working_;
  std::unordered_map<std::string, std::size_t> byLabel_;  // kind, then label
  std::unordered_map<Key, Tracked, KeyHash> byCounter_;
  std::uint64_t cycle_ = 1;  // numbers the cycles that reach flush()
  std::size_t seen_ = 0;     // counters this cycle has reported so far
  std::size_t retired_ = 0;  // series without a counter
  long long begin_ = 0;
  TextfileWriter textfileWriter_;

  Mutex lock_;  // guards the two below
  std::shared_ptr<const State> published_;
  std::string textfile_;
};

// The exposition while its cycle runs on this thread, else null.
thread_local Exposition* sink = nullptr;

double frequency() {
  try {
    return static_cast<double>(HighPerfCounter::addMilliseconds(0, 1000));
  } catch (const std::runtime_error&) {
    return 0;  // no high-resolution counter: there are no times either
  }
}

void Exposition::beginReport() {
  begin_ = HighPerfCounter::tick();
  sink = this;
}

void Exposition::endReport() { sink = nullptr; }

void Exposition::flush() {
  sweep_();
  ++cycle_;
  working_.frames += cycle::frames();
  working_.frequency = frequency();
  working_.cycleSeconds =
      static_cast<double>(HighPerfCounter::microseconds(HighPerfCounter::tick() - begin_)) / 1e6;
  working_.lastCycleTimestamp =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto published = std::make_shared<const State>(working_);
  std::string textfile;
  {
    std::lock_guard<Mutex> guard(lock_);
    published_.swap(published);
    textfile = textfile_;
  }
  // An unwritable file loses this cycle's exposition only, as stats.csv does.
  if (!textfile.empty()) textfileWriter_.write(textfile, toText(working_));
}

std::size_t Exposition::seriesOfLabel_(Kind kind, const char* name) {
  std::string label = validLabel(name);
  std::string key(1, static_cast<char>('0' + static_cast<int>(kind)));
  key += label;
  auto [place, fresh] = byLabel_.try_emplace(std::move(key), working_.series.size());
  if (fresh) {
    Series& made = working_.series.emplace_back();
    made.kind = kind;
    made.label = std::make_shared<const std::string>(std::move(label));
  }
  return place->second;
}

void Exposition::join_(Tracked& tracked, std::size_t index) {
  tracked.index = index;
  Series& joined = working_.series[index];
  if (joined.live++ == 0 && joined.retired != 0) {
    joined.retired = 0;
    --retired_;
  }
}

void Exposition::leave_(const Tracked& tracked) {
  Series& left = working_.series[tracked.index];
  if (--left.live == 0) {
    left.retired = cycle_;
    ++retired_;
  }
}

Series& Exposition::series(Kind kind, const void* counter, const char* name) {
  const Key key{cycle::readingCounter(), counter, kind};
  auto [place, fresh] = byCounter_.try_emplace(key);
  Tracked& tracked = place->second;
  if (tracked.seen != cycle_) {
    tracked.seen = cycle_;
    ++seen_;
  }
  if (fresh) {
    join_(tracked, seriesOfLabel_(kind, name));
  } else {
    // The name may have changed since the last cycle (an assignment, or the
    // characters behind the pointer rewritten). Comparing the label is
    // enough for valid UTF-8; other names take the lookup every cycle.
    const std::string& label = *working_.series[tracked.index].label;
    if (name == nullptr ? !label.empty() : label != name) {
      const std::size_t index = seriesOfLabel_(kind, name);
      if (index != tracked.index) {
        leave_(tracked);
        join_(tracked, index);
      }
    }
  }
  return working_.series[tracked.index];
}

// Every live counter of the library's classes is reported in every cycle, so
// one that this cycle did not report has been destroyed (or its copy taken
// off). Its series stays for kRetainCycles, then goes, so that a program
// that makes and destroys counters all day holds the series of the counters
// it has and of those of the last minutes only.
void Exposition::sweep_() {
  // Most cycles find every counter alive and no series without one.
  for (auto it = byCounter_.begin(); seen_ != byCounter_.size() && it != byCounter_.end();) {
    if (it->second.seen == cycle_) {
      ++it;
      continue;
    }
    leave_(it->second);
    it = byCounter_.erase(it);
  }
  seen_ = 0;
  if (retired_ == 0) return;
  // Expired: retired more than kRetainCycles ago, or beyond the newest
  // kMaxRetired (by cycle, then by age of the series).
  const std::uint64_t oldestKept = cycle_ >= kRetainCycles ? cycle_ - kRetainCycles + 1 : 0;
  std::vector<std::pair<std::uint64_t, std::size_t>> retired;
  std::vector<bool> expired(working_.series.size(), false);
  for (std::size_t i = 0; i < working_.series.size(); ++i) {
    const Series& s = working_.series[i];
    if (s.live != 0) continue;
    if (s.retired < oldestKept)
      expired[i] = true;
    else
      retired.emplace_back(s.retired, i);
  }
  if (retired.size() > kMaxRetired) {
    const auto firstKept = retired.end() - kMaxRetired;
    std::nth_element(retired.begin(), firstKept, retired.end());
    for (auto it = retired.begin(); it != firstKept; ++it) expired[it->second] = true;
  }
  if (std::find(expired.begin(), expired.end(), true) == expired.end()) return;
  std::vector<std::size_t> moved(working_.series.size());
  std::vector<Series> kept;
  kept.reserve(working_.series.size());
  for (std::size_t i = 0; i < working_.series.size(); ++i) {
    Series& s = working_.series[i];
    if (expired[i]) {
      std::string key(1, static_cast<char>('0' + static_cast<int>(s.kind)));
      byLabel_.erase(key += *s.label);
      --retired_;
      continue;
    }
    moved[i] = kept.size();
    kept.push_back(std::move(s));
  }
  working_.series = std::move(kept);
  for (auto& [key, index] : byLabel_) index = moved[index];
  for (auto& [key, tracked] : byCounter_) tracked.index = moved[tracked.index];
}

Exposition* instance = nullptr;
Mutex instanceLock;

// The exposition, made and attached to the service on first use. Never
// destroyed: HTTP threads may read it until the process ends.
Exposition& exposition() {
  std::lock_guard<Mutex> guard(instanceLock);
  if (instance == nullptr) {
    auto* made = new Exposition();
    StatisticsReporters::attach(made);
    instance = made;
  }
  return *instance;
}

template <std::size_t N>
void observe(Series& series, double value, const std::array<double, N>& bounds,
             std::uint32_t times) {
  std::size_t bucket = 0;
  while (bucket < N && value > bounds[bucket]) ++bucket;
  series.buckets[bucket] += times;
  series.count += times;
}

// The frames the last of `n` reported slots stands for: from the slot count
// on, every frame of the period shares the last slot.
std::uint32_t lastSlotFrames(int n) {
  if (n < kFrameSlots) return 1;
  const int index = cycle::frameIndex();
  return index > kFrameSlots ? static_cast<std::uint32_t>(index - (kFrameSlots - 1)) : 1;
}

}  // namespace

void record(IntCounter* counter, int count) {
  if (sink == nullptr) return;
  // Counts only rise: a sum that passed INT_MAX is still the right count.
  sink->series(Kind::events, counter, counter->getName())
      .total.add(static_cast<std::uint32_t>(count));
}

void record(TimingCounter* counter, long long ticks, int intervals) {
  if (sink == nullptr) return;
  Series& series = sink->series(Kind::timing, counter, counter->getName());
  if (ticks > 0) series.total.add(static_cast<std::uint64_t>(ticks));
  series.intervals.add(static_cast<std::uint32_t>(intervals));
}

void record(TimingCounterPerFrame* counter, const long long* ticks, const int* counts, int n,
            bool average) {
  if (sink == nullptr) return;
  Series& series = sink->series(Kind::frameTime, counter, counter->getName());
  const double perSecond = frequency();
  double maximum = 0;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t frames = i == n - 1 ? lastSlotFrames(n) : 1;
    const long long time = std::max(ticks[i], 0LL);
    double value;  // in ticks
    if (average) {
      value = static_cast<double>(time) / std::max(counts[i], 1);
      series.fraction += value * frames;
    } else {
      value = static_cast<double>(time);
      series.total.add(static_cast<std::uint64_t>(time), frames);
    }
    const double seconds = perSecond > 0 ? value / perSecond : 0;
    observe(series, seconds, kFrameTimeBounds, frames);
    maximum = std::max(maximum, seconds);
  }
  series.maximum = maximum;
}

void record(CallCounterPerFrame* counter, const int* counts, int n) {
  if (sink == nullptr) return;
  Series& series = sink->series(Kind::frameCalls, counter, counter->getName());
  double maximum = 0;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t frames = i == n - 1 ? lastSlotFrames(n) : 1;
    const int calls = std::max(counts[i], 0);
    series.total.add(static_cast<std::uint64_t>(calls));
    const double value = static_cast<double>(calls) / frames;
    observe(series, value, kFrameCallBounds, frames);
    maximum = std::max(maximum, value);
  }
  series.maximum = maximum;
}

IStatisticsReporter& reporter() { return exposition(); }

namespace {

// Enables the exposition from QUENFOLD_METRICS_ADDRESS and
// QUENFOLD_METRICS_TEXTFILE, reporting failures on standard error.
void startFromEnvironment() {
  if (const char* path = std::getenv("QUENFOLD_METRICS_TEXTFILE"); path != nullptr && *path) {
    StatisticsExposition::writeTextfile(path);
  }
  if (const char* address = std::getenv("QUENFOLD_METRICS_ADDRESS");
      address != nullptr && *address) {
    try {
      StatisticsExposition::serve(address);
    } catch (const std::exception& e) {
      platform::reportNotice(std::string("QUENFOLD_METRICS_ADDRESS: ") + e.what());
    }
  }
}

// Starts the exposition with the service, without the service knowing it.
struct StartWithService {
  StartWithService() { cycle::onFirstStart(&startFromEnvironment); }
};
QUENFOLD_LOAD_ORDER(QUENFOLD_ORDER_START_HOOKS) StartWithService startWithService;

}  // namespace

}  // namespace quenfold::exposition

int StatisticsExposition::serve(const std::string& address) {
  quenfold::exposition::Exposition& exposition = quenfold::exposition::exposition();
  return quenfold::exposition::serveHttp(address, [&exposition] { return exposition.snapshot(); });
}

void StatisticsExposition::writeTextfile(const std::string& path) {
  quenfold::exposition::exposition().setTextfile(path);
}

std::string StatisticsExposition::text() {
  return quenfold::exposition::toText(*quenfold::exposition::exposition().snapshot());
}
