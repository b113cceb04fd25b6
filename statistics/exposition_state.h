// The cumulative values behind the exposition, and their text. Internal.
#ifndef QUENFOLD_STATISTICS_EXPOSITION_STATE_H
#define QUENFOLD_STATISTICS_EXPOSITION_STATE_H

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quenfold::exposition {

enum class Kind { events, timing, frameTime, frameCalls };
constexpr int kKinds = 4;

// Upper bounds of the histograms' buckets, +Inf not included.
constexpr int kBuckets = 12;
constexpr std::array<double, kBuckets> kFrameTimeBounds = {
    0.001, 0.0025, 0.005, 0.01, 0.0167, 0.025, 0.0333, 0.05, 0.1, 0.25, 0.5, 1.0};
constexpr std::array<double, kBuckets> kFrameCallBounds = {0,  1,   2,   5,   10,   20,
                                                           50, 100, 200, 500, 1000, 10000};

// A sum of non-negative values, exact far beyond what 64 bits hold (a
// process that counts for years), also on 32-bit targets.
struct WideSum {
  std::uint64_t low = 0;
  std::uint64_t high = 0;

  void add(std::uint64_t value) {
    low += value;
    if (low < value) ++high;
  }
  // Adds value * times.
  void add(std::uint64_t value, std::uint32_t times) {
    const std::uint64_t lowPart = (value & 0xffffffffu) * times;
    const std::uint64_t highPart = (value >> 32) * times;
    add(lowPart);
    add(highPart << 32);
    high += highPart >> 32;
  }
  double value() const {
    return std::ldexp(static_cast<double>(high), 64) + static_cast<double>(low);
  }
};

struct Series {
  Kind kind = Kind::events;
  // The counter's name, valid UTF-8, not yet escaped. Shared and never
  // changed, so the state is copied for every cycle without copying names.
  std::shared_ptr<const std::string> label;
  // events; a timing's ticks; a histogram's sum (ticks of the longest
  // intervals, or calls).
  WideSum total;
  // A timing's intervals.
  WideSum intervals;
  // An averaging frame timing's sum of per-frame means, in ticks.
  double fraction = 0;
  // Histograms: observations per bucket (the last is +Inf, not cumulative),
  // their number, and the last report's largest observation (seconds or
  // calls).
  std::array<std::uint64_t, kBuckets + 1> buckets{};
  std::uint64_t count = 0;
  double maximum = 0;
  // Counters of the latest cycle that report into this series; once none
  // is left, the cycle that noticed.
  int live = 0;
  std::uint64_t retired = 0;
};

struct State {
  std::vector<Series> series;  // in the order they first appeared
  double frames = 0;
  double cycleSeconds = 0;
  double lastCycleTimestamp = 0;  // seconds since 1970, 0 before the first cycle
  double frequency = 0;           // ticks per second, 0 before the first cycle
};

// What the families show of a series, in their units: the events, or a
// timing's seconds (its ticks over the frequency, one division); a timing's
// intervals; a histogram's sum (seconds or calls).
double counterValue(const State& state, const Series& series);
double intervalsValue(const Series& series);
double histogramSum(const State& state, const Series& series);

enum class FamilyType { counter, gauge, histogram };

// The word of the format's "# TYPE" line.
constexpr std::string_view typeName(FamilyType type) {
  return type == FamilyType::counter ? "counter"
         : type == FamilyType::gauge ? "gauge"
                                     : "histogram";
}

// One family of the exposition. A family of series has one sample (or one
// histogram) per series of its kind and is left out while there is none;
// a family of the service has one sample without labels, always.
struct Family {
  std::string_view name;
  std::string_view help;
  FamilyType type;
  bool ofSeries;
  Kind kind;  // of its series, when ofSeries
  // A counter's or gauge's value (`series` null for a family of the
  // service); unused for histograms.
  double (*value)(const State& state, const Series* series);
  // A histogram's bucket bounds; null for the others.
  const std::array<double, kBuckets>* bounds;
};

// Every family, in the order the exposition lists them: the one
// declaration that the textfile, text() and the endpoint all follow.
constexpr std::array<Family, 10> kFamilies = {{
    {"quenfold_events_total", "Events counted by an IntCounter.", FamilyType::counter, true,
     Kind::events, [](const State& state, const Series* s) { return counterValue(state, *s); },
     nullptr},
    {"quenfold_timing_seconds_total", "Time summed by a TimingCounter.", FamilyType::counter, true,
     Kind::timing, [](const State& state, const Series* s) { return counterValue(state, *s); },
     nullptr},
    {"quenfold_timing_intervals_total", "Intervals timed by a TimingCounter.", FamilyType::counter,
     true, Kind::timing, [](const State&, const Series* s) { return intervalsValue(*s); }, nullptr},
    {"quenfold_frame_time_seconds",
     "Longest or mean interval of each frame of a TimingCounterPerFrame: _count counts the "
     "frames finished in each report period, _sum adds their values; what the frame running "
     "at a report recorded counts with the frame of that number of a later, longer period, or "
     "never.",
     FamilyType::histogram, true, Kind::frameTime, nullptr, &kFrameTimeBounds},
    {"quenfold_frame_time_max_seconds", "Longest frame time of the last report.", FamilyType::gauge,
     true, Kind::frameTime, [](const State&, const Series* s) { return s->maximum; }, nullptr},
    {"quenfold_frame_calls",
     "Calls in each frame of a CallCounterPerFrame: _count counts the frames finished in each "
     "report period, _sum adds their calls; what the frame running at a report recorded counts "
     "with the frame of that number of a later, longer period, or never.",
     FamilyType::histogram, true, Kind::frameCalls, nullptr, &kFrameCallBounds},
    {"quenfold_frame_calls_max", "Largest per-frame count of the last report.", FamilyType::gauge,
     true, Kind::frameCalls, [](const State&, const Series* s) { return s->maximum; }, nullptr},
    {"quenfold_statistics_frames_total", "Frames counted by the statistics service.",
     FamilyType::counter, false, Kind::events,
     [](const State& state, const Series*) { return state.frames; }, nullptr},
    {"quenfold_statistics_cycle_seconds", "Duration of the last report cycle.", FamilyType::gauge,
     false, Kind::events, [](const State& state, const Series*) { return state.cycleSeconds; },
     nullptr},
    {"quenfold_statistics_last_cycle_timestamp_seconds",
     "When the last report cycle ended, in seconds since 1970.", FamilyType::gauge, false,
     Kind::events, [](const State& state, const Series*) { return state.lastCycleTimestamp; },
     nullptr},
}};

// What a serialiser is handed: the families present, in order, each
// followed by its samples.
class FamilyVisitor {
 public:
  virtual void family(const Family& family) = 0;
  // A counter's or gauge's sample; `label` (the counter's name) null for a
  // family of the service.
  virtual void sample(const Family& family, const std::string* label, double value) = 0;
  virtual void histogram(const Family& family, const Series& series, double sum) = 0;

 protected:
  ~FamilyVisitor() = default;
};

// Hands `visitor` the families of `state` that are present and their
// samples, series in the order they first appeared.
void visitFamilies(const State& state, FamilyVisitor& visitor);

// `name` with every byte sequence that is not UTF-8 replaced by U+FFFD; a
// null name gives "".
std::string validLabel(const char* name);

// The state in the text format 0.0.4, label values escaped, numbers in
// their shortest round-trip form.
std::string toText(const State& state);

}  // namespace quenfold::exposition

#endif  // QUENFOLD_STATISTICS_EXPOSITION_STATE_H
