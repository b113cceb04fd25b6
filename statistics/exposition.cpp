#include "statistics/exposition.h"

#include <quenfold/clock.h>
#include <quenfold/metrics.h>
#include <quenfold/sync.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "statistics/exposition_state.h"
#include "statistics/http/exposition_http.h"
#include "statistics/statistics_impl.h"
#include "statistics/textfile_writer.h"

namespace quenfold::exposition {
namespace {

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
  struct Known {
    const char* name;
    std::size_t index;
  };

  // Reporting thread only.
  State working_;
  std::unordered_map<std::string, std::size_t> byLabel_;  // kind, then label
  // A counter's series by its address and name pointer, which saves the
  // label's validation and lookup in every cycle after the first.
  std::unordered_map<const void*, Known> byCounter_;
  long long begin_ = 0;
  TextfileWriter textfileWriter_;

  Mutex lock_;  // guards the two below
  std::shared_ptr<const State> published_;
  std::string textfile_;
};

// The exposition while its cycle runs on this thread, else null.
thread_local Exposition* sink = nullptr;

void Exposition::beginReport() {
  begin_ = HighPerfCounter::tick();
  sink = this;
}

void Exposition::endReport() { sink = nullptr; }

void Exposition::flush() {
  working_.frames += statistics().cycleFrames();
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

Series& Exposition::series(Kind kind, const void* counter, const char* name) {
  const auto known = byCounter_.find(counter);
  if (known != byCounter_.end() && known->second.name == name) {
    Series& found = working_.series[known->second.index];
    if (found.kind == kind) return found;
  }
  std::string label = validLabel(name);
  std::string key(1, static_cast<char>('0' + static_cast<int>(kind)));
  key += label;
  auto [place, fresh] = byLabel_.try_emplace(std::move(key), working_.series.size());
  if (fresh) {
    Series& made = working_.series.emplace_back();
    made.kind = kind;
    made.label = std::make_shared<const std::string>(std::move(label));
  }
  byCounter_[counter] = Known{name, place->second};
  return working_.series[place->second];
}

Exposition* instance = nullptr;
Mutex instanceLock;

// The exposition, made and attached to the service on first use. Never
// destroyed: HTTP threads may read it until the process ends.
Exposition& exposition() {
  std::lock_guard<Mutex> guard(instanceLock);
  if (instance == nullptr) {
    auto* made = new Exposition();
    statistics().attachReporter(made);
    instance = made;
  }
  return *instance;
}

template <std::size_t N>
void observe(Series& series, double value, const std::array<double, N>& bounds, double scale) {
  std::size_t bucket = 0;
  while (bucket < N && value > bounds[bucket] * scale) ++bucket;
  ++series.buckets[bucket];
  ++series.count;
}

}  // namespace

void record(IntCounter* counter, int count) {
  if (sink == nullptr) return;
  sink->series(Kind::events, counter, counter->getName()).first += count;
}

void record(TimingCounter* counter, float milliseconds, int intervals) {
  if (sink == nullptr) return;
  Series& series = sink->series(Kind::timing, counter, counter->getName());
  // Summed in milliseconds, exact while they are whole.
  series.sum += milliseconds;
  series.first = series.sum / 1000;
  series.second += intervals;
}

void record(TimingCounterPerFrame* counter, const float* values, int n, float maximum) {
  if (sink == nullptr) return;
  Series& series = sink->series(Kind::frameTime, counter, counter->getName());
  for (int i = 0; i < n; ++i) {
    observe(series, values[i], kFrameTimeBounds, 1000);
    series.first += values[i];
  }
  series.sum = series.first / 1000;
  series.maximum = maximum / 1000.0;
}

void record(CallCounterPerFrame* counter, const int* counts, int n, int maximum) {
  if (sink == nullptr) return;
  Series& series = sink->series(Kind::frameCalls, counter, counter->getName());
  for (int i = 0; i < n; ++i) {
    observe(series, counts[i], kFrameCallBounds, 1);
    series.sum += counts[i];
  }
  series.maximum = maximum;
}

IStatisticsReporter& reporter() { return exposition(); }

void startFromEnvironment() {
  if (const char* path = std::getenv("QUENFOLD_METRICS_TEXTFILE"); path != nullptr && *path) {
    StatisticsExposition::writeTextfile(path);
  }
  if (const char* address = std::getenv("QUENFOLD_METRICS_ADDRESS");
      address != nullptr && *address) {
    try {
      StatisticsExposition::serve(address);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quenfold: QUENFOLD_METRICS_ADDRESS: %s\n", e.what());
    }
  }
}

}  // namespace quenfold::exposition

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
