// Math::SplineSolver1D::Init and its three evaluators on tables of 2 to 160
// nodes (either vector may be longer than the other), any conditions, any
// floats. Checked: no fault; a spline re-initialised and a copy give the
// bits of a fresh one; once a node or the value of a derivative condition
// is NaN or infinite, or the evaluation point is, every result is NaN or
// infinite; and the segment index of a large table finds the interval the
// binary search finds.
#include <quenfold/splines.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_floats.h"
#include "math/spline_kernels.h"

namespace {

using Spline = Math::SplineSolver1D;

struct Table {
  std::vector<float> xs, ys;
  Spline::ConditionType start, end;
  float startValue, endValue;
};

// 0 ... 2 mostly; sometimes any int, which leaves the row of the condition
// empty.
Spline::ConditionType consumeCondition(FuzzedDataProvider& in) {
  const std::uint8_t c = in.ConsumeIntegral<std::uint8_t>();
  if (c % 8 != 7) return static_cast<Spline::ConditionType>(c % 8 % 3);
  return static_cast<Spline::ConditionType>(in.ConsumeIntegral<int>());
}

Table consumeTable(FuzzedDataProvider& in) {
  Table t;
  const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(2, 160);
  const std::uint8_t extra = in.ConsumeIntegral<std::uint8_t>();
  t.xs.resize(n + (extra & 3));
  t.ys.resize(n + (extra >> 2 & 3));
  for (float& x : t.xs) x = fuzz::consumeFloat(in);
  for (float& y : t.ys) y = fuzz::consumeFloat(in);
  t.start = consumeCondition(in);
  t.startValue = fuzz::consumeFloat(in);
  t.end = consumeCondition(in);
  t.endValue = fuzz::consumeFloat(in);
  return t;
}

bool usesValue(Spline::ConditionType c) {
  return c == Spline::FirstDerivative || c == Spline::SecondDerivative;
}

// A NaN or infinity among the inputs the spline depends on.
bool hasNonFinite(const Table& t) {
  const std::size_t n = std::min(t.xs.size(), t.ys.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(t.xs[i]) || !std::isfinite(t.ys[i])) return true;
  }
  return (usesValue(t.start) && !std::isfinite(t.startValue)) ||
         (usesValue(t.end) && !std::isfinite(t.endValue));
}

bool validCondition(Spline::ConditionType c) { return c >= 0 && c <= 2; }

void init(Spline& s, const Table& t) {
  s.Init(t.xs, t.ys, t.start, t.startValue, t.end, t.endValue);
}

// The abscissae of t as Init orders them, and their segment index (empty
// where the table gets none).
struct SortedNodes {
  explicit SortedNodes(const Table& t) {
    const std::size_t n = std::min(t.xs.size(), t.ys.size());
    nodes.assign(t.xs.begin(), t.xs.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<std::size_t> order;
    if (quenfold::math::sortOrder(nodes.data(), n, order)) {
      std::vector<float> sorted(n);
      for (std::size_t i = 0; i < n; ++i) sorted[i] = nodes[order[i]];
      nodes.swap(sorted);
    }
    const float scale = quenfold::math::segmentIndexScale(nodes.data(), n);
    index.resize(quenfold::math::segmentIndexSize(scale, n));
    if (!index.empty()) quenfold::math::buildSegmentIndex(nodes.data(), n, scale, index.data());
  }
  std::vector<float> nodes;
  std::vector<float> index;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Table first = consumeTable(in);
  const Table second = consumeTable(in);

  // `reused` is built on the first table, then on the second.
  Spline reused;
  init(reused, first);
  init(reused, second);
  Spline fresh;
  init(fresh, second);
  Spline assigned;
  init(assigned, first);
  assigned = fresh;
  const Spline copy(fresh);

  const SortedNodes sorted(second);
  const bool nonFinite = hasNonFinite(second);
  const bool conditionsValid = validCondition(second.start) && validCondition(second.end);
  const int points = in.ConsumeIntegralInRange(1, 8);
  for (int p = 0; p < points; ++p) {
    const float x = fuzz::consumeFloat(in);
    const float value = fresh.GetValue(x);
    const float slope = fresh.GetFirstDerivative(x);
    const float curvature = fresh.GetSecondDerivative(x);
    for (const Spline* s : std::initializer_list<const Spline*>{&reused, &assigned, &copy}) {
      FUZZ_CHECK(fuzz::sameBits(s->GetValue(x), value));
      FUZZ_CHECK(fuzz::sameBits(s->GetFirstDerivative(x), slope));
      FUZZ_CHECK(fuzz::sameBits(s->GetSecondDerivative(x), curvature));
    }
    if (!sorted.index.empty()) {
      const float* nodes = sorted.nodes.data();
      const std::size_t n = sorted.nodes.size();
      FUZZ_CHECK(quenfold::math::findSegmentIndexed(nodes, n, sorted.index.data(), x) ==
                 quenfold::math::findSegmentIn(nodes, static_cast<std::ptrdiff_t>(n), x));
    }
    if (conditionsValid && (nonFinite || !std::isfinite(x))) {
      FUZZ_CHECK(!std::isfinite(value));
      FUZZ_CHECK(!std::isfinite(slope));
      FUZZ_CHECK(!std::isfinite(curvature));
    }
  }
  return 0;
}
