// The cumulative values behind the exposition, and their text. Internal.
#ifndef QUENFOLD_STATISTICS_EXPOSITION_STATE_H
#define QUENFOLD_STATISTICS_EXPOSITION_STATE_H

#include <array>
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

struct Series {
  Kind kind = Kind::events;
  // The counter's name, valid UTF-8, not yet escaped. Shared and never
  // changed, so the state is copied for every cycle without copying names.
  std::shared_ptr<const std::string> label;
  // events; or seconds and intervals. The sums are kept in milliseconds
  // too, exact while they are whole: a histogram's in `first`, a timing's in
  // `sum`.
  double first = 0;
  double second = 0;
  // Histograms: observations per bucket (the last is +Inf, not cumulative),
  // their number and sum, and the last report's maximum.
  std::array<std::uint64_t, kBuckets + 1> buckets{};
  std::uint64_t count = 0;
  double sum = 0;
  double maximum = 0;
};

struct State {
  std::vector<Series> series;  // in the order they first appeared
  double frames = 0;
  double cycleSeconds = 0;
  double lastCycleTimestamp = 0;  // seconds since 1970, 0 before the first cycle
};

// The family names and help texts, in the order the text lists them.
struct Family {
  std::string_view name;
  std::string_view help;
  std::string_view type;
};
constexpr std::array<Family, 10> kFamilies = {{
    {"quenfold_events_total", "Events counted by an IntCounter.", "counter"},
    {"quenfold_timing_seconds_total", "Time summed by a TimingCounter.", "counter"},
    {"quenfold_timing_intervals_total", "Intervals timed by a TimingCounter.", "counter"},
    {"quenfold_frame_time_seconds", "Per-frame times of a TimingCounterPerFrame.", "histogram"},
    {"quenfold_frame_time_max_seconds", "Longest frame time of the last report.", "gauge"},
    {"quenfold_frame_calls", "Per-frame counts of a CallCounterPerFrame.", "histogram"},
    {"quenfold_frame_calls_max", "Largest per-frame count of the last report.", "gauge"},
    {"quenfold_statistics_frames_total", "Frames counted by the statistics service.", "counter"},
    {"quenfold_statistics_cycle_seconds", "Duration of the last report cycle.", "gauge"},
    {"quenfold_statistics_last_cycle_timestamp_seconds",
     "When the last report cycle ended, in seconds since 1970.", "gauge"},
}};

// `name` with every byte sequence that is not UTF-8 replaced by U+FFFD; a
// null name gives "".
std::string validLabel(const char* name);

// The state in the text format 0.0.4, label values escaped, numbers in
// their shortest round-trip form.
std::string toText(const State& state);

}  // namespace quenfold::exposition

#endif  // QUENFOLD_STATISTICS_EXPOSITION_STATE_H
