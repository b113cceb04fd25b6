// The report lines of the counters, from values already taken: the text
// each counter hands the reporters, in the forms stats.csv has always had.
#ifndef QUENFOLD_STATISTICS_COUNTER_LINES_H
#define QUENFOLD_STATISTICS_COUNTER_LINES_H

#include <cmath>
#include <string>
#include <vector>

#include "statistics/report_line.h"
#include "statistics/statistics_impl.h"

namespace quenfold::counter_lines {

using quenfold::ReportLine;

// Whole milliseconds first (truncated toward zero, as
// HighPerfCounter::milliseconds converts), then single precision. Counted in
// 64 bits, so that a period's total beyond INT32_MAX ms (1,000 intervals of
// an hour) is not cut to 2.1475e+09; below that the value is the same.
inline float milliseconds(long long ticks) {
  const double seconds =
      static_cast<double>(ticks) / static_cast<double>(quenfold::ticksPerSecond());
  return static_cast<float>(std::trunc(seconds * 1000.0));
}

inline std::string timingLine(const char* name, long long total, int intervals, bool perFrame,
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

inline std::string countLine(const char* name, int count, int frames) {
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
inline float frameMilliseconds(int n, const long long* times, const int* counts, bool average,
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

inline int largestCount(int n, const int* counts) {
  int maximum = 0;
  for (int i = 0; i < n; ++i) maximum = std::max(maximum, counts[i]);
  return maximum;
}

inline std::string textLine(const char* name, const std::vector<std::string>& texts) {
  ReportLine line(name);
  line.text(";-;");
  for (const std::string& text : texts) line.text(text).text(";");
  return line.take();
}

}  // namespace quenfold::counter_lines

#endif  // QUENFOLD_STATISTICS_COUNTER_LINES_H
