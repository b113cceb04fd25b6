// One-dimensional cubic spline, the interval search and the tridiagonal
// solver.
//
// Init sets up the system for the node slopes row by row (start row, interior
// rows, end row), eliminates forward and substitutes back exactly as
// SolveTridiagonal does, but fused into two passes over the table: the
// forward pass builds each row as it eliminates it, and the backward pass
// turns each slope into its interval's coefficients as soon as the slope on
// the interval's left end is known. The eliminated diagonal and right-hand
// side are kept in the coefficient table itself (2 entries per node fit in
// the 4 per interval for every table of two or more nodes) and consumed before
// their slots are overwritten, so Init needs no working storage.
#include <quenfold/splines.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>

#include "math/spline_functions.h"
#include "math/spline_kernels.h"

namespace quenfold::math {
namespace {

// NaN after every number; numbers in their usual order.
bool less(float a, float b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

}  // namespace

bool sortOrder(const float* values, std::size_t n, std::vector<std::size_t>& order) {
  std::size_t i = 1;
  while (i < n && values[i - 1] <= values[i]) ++i;
  if (i >= n) return false;
  order.resize(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [values](std::size_t a, std::size_t b) { return less(values[a], values[b]); });
  return true;
}

// Only a table whose node range is a finite, positive span of finite
// numbers has a scale; NaN nodes would sit at the end, so they have none.
float segmentIndexScale(const float* x, std::size_t n) noexcept {
  if (n < kIndexedNodes || n >= kIndexLimit) return 0.0f;
  if (!std::isfinite(x[0]) || !std::isfinite(x[n - 1]) || !(x[n - 1] > x[0])) return 0.0f;
  const float scale = static_cast<float>(
      static_cast<double>(n - 2) / (static_cast<double>(x[n - 1]) - static_cast<double>(x[0])));
  return std::isfinite(scale) ? scale : 0.0f;
}

}  // namespace quenfold::math

namespace Math {
namespace {

using quenfold::math::cubicFirstDerivative;
using quenfold::math::cubicSecondDerivative;
using quenfold::math::cubicValue;
using quenfold::math::writeInterval;

// One row of the slope system: a*m[i-1] + b*m[i] + c*m[i+1] = d.
struct Row {
  float a, b, c, d;
};

Row startRow(SplineSolver1D::ConditionType condition, float value, const float* x, const float* y) {
  switch (condition) {
    case SplineSolver1D::Parabolic:
      return {0.0f, 1.0f, 1.0f, (2.0f * (y[1] - y[0])) / (x[1] - x[0])};
    case SplineSolver1D::FirstDerivative:
      return {0.0f, 1.0f, 0.0f, value};
    case SplineSolver1D::SecondDerivative: {
      const float q = (3.0f * (y[1] - y[0])) / (x[1] - x[0]);
      return {0.0f, 2.0f, 1.0f, q - (x[1] - x[0]) * (0.5f * value)};
    }
  }
  return {0.0f, 0.0f, 0.0f, 0.0f};
}

Row endRow(SplineSolver1D::ConditionType condition, float value, const float* x, const float* y,
           std::size_t last) {
  const std::size_t l = last;
  switch (condition) {
    case SplineSolver1D::Parabolic:
      return {1.0f, 1.0f, 0.0f, (2.0f * (y[l] - y[l - 1])) / (x[l] - x[l - 1])};
    case SplineSolver1D::FirstDerivative:
      return {0.0f, 1.0f, 0.0f, value};
    case SplineSolver1D::SecondDerivative: {
      const float q = (3.0f * (y[l] - y[l - 1])) / (x[l] - x[l - 1]);
      return {1.0f, 2.0f, 0.0f, (x[l] - x[l - 1]) * (0.5f * value) + q};
    }
  }
  return {0.0f, 0.0f, 0.0f, 0.0f};
}

// Counts of the segment index, as the bits of floats.
std::uint32_t countAt(const float* at) noexcept {
  std::uint32_t c;
  std::memcpy(&c, at, sizeof c);
  return c;
}
void setCount(float* at, std::uint32_t c) noexcept { std::memcpy(at, &c, sizeof c); }

// Fills coef (4 * (n - 1) entries, n >= 2) for the sorted nodes x, y, and
// with Indexed the segment index (quenfold::math::buildSegmentIndex) at
// `index`. Both passes over the table are chains of dependent divisions; the
// index's work rides along in them at almost no cost: the forward pass
// counts the interior nodes of each bucket, the backward pass turns the
// counts into the numbers of nodes in the buckets before each.
template <bool Indexed>
void buildCoefficients(const float* x, const float* y, std::size_t n,
                       SplineSolver1D::ConditionType startCondition, float startValue,
                       SplineSolver1D::ConditionType endCondition, float endValue, float* coef,
                       float scale, float* index) {
  if (n == 2 && startCondition == SplineSolver1D::Parabolic &&
      endCondition == SplineSolver1D::Parabolic) {
    // The general rows would be singular here; the spline is the line.
    const float slope = (y[1] - y[0]) / (x[1] - x[0]);
    writeInterval(x, y, 0, slope, slope, coef);
    return;
  }
  const std::size_t last = n - 1;
  // coef[2i] holds the eliminated diagonal of row i, coef[2i+1] its
  // eliminated right-hand side.
  const Row start = startRow(startCondition, startValue, x, y);
  float diagPrev = start.b;
  float rhsPrev = start.d;
  float superPrev = start.c;
  coef[0] = diagPrev;
  coef[1] = rhsPrev;
  float qPrev = n > 2 ? (3.0f * (y[1] - y[0])) / (x[1] - x[0]) : 0.0f;
  const std::size_t buckets = n - 2;
  float* const counts = Indexed ? index + 1 : nullptr;
  if constexpr (Indexed) {
    index[0] = scale;
    std::memset(counts, 0, (buckets + 1) * sizeof *counts);
  }
  for (std::size_t i = 1; i < last; ++i) {
    if constexpr (Indexed) {
      float* const slot = counts + quenfold::math::segmentBucket(x[i], x[0], scale, buckets);
      setCount(slot, countAt(slot) + 1);
    }
    const float hLeft = x[i] - x[i - 1];
    const float hRight = x[i + 1] - x[i];
    const float b = 2.0f * (x[i + 1] - x[i - 1]);
    const float p1 = hRight * qPrev;
    const float q2 = (3.0f * (y[i + 1] - y[i])) / hRight;
    const float d = hLeft * q2 + p1;
    const float w = hRight / diagPrev;
    diagPrev = b - w * superPrev;
    rhsPrev = d - w * rhsPrev;
    superPrev = hLeft;
    qPrev = q2;
    coef[2 * i] = diagPrev;
    coef[2 * i + 1] = rhsPrev;
  }
  const Row end = endRow(endCondition, endValue, x, y, last);
  const float w = end.a / diagPrev;
  const float diagLast = end.b - w * superPrev;
  const float rhsLast = end.d - w * rhsPrev;

  float slopeNext = rhsLast / diagLast;
  // From the right: the nodes in bucket i and beyond, hence those before it.
  std::uint32_t fromHere = 0;
  if constexpr (Indexed) setCount(counts + buckets, static_cast<std::uint32_t>(buckets));
  for (std::size_t i = last; i-- > 0;) {
    if constexpr (Indexed) {
      if (i < buckets) {
        fromHere += countAt(counts + i);
        setCount(counts + i, static_cast<std::uint32_t>(buckets) - fromHere);
      }
    }
    const float super = i == 0 ? start.c : x[i] - x[i - 1];
    const float slope = (coef[2 * i + 1] - super * slopeNext) / coef[2 * i];
    writeInterval(x, y, i, slope, slopeNext, coef + 4 * i);
    slopeNext = slope;
  }
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::ptrdiff_t findSegment(const std::vector<float>& nodes, const std::vector<float>& coef,
                           float x) noexcept {
  const std::size_t n = nodes.size();
  const std::size_t indexAt = 4 * (n - 1);
  if (coef.size() == indexAt) {
    return quenfold::math::findSegmentIn(nodes.data(), static_cast<std::ptrdiff_t>(n), x);
  }
  return quenfold::math::findSegmentIndexed(nodes.data(), n, coef.data() + indexAt, x);
}

}  // namespace

}  // namespace Math

namespace quenfold::math {

void buildSegmentIndex(const float* x, std::size_t n, float scale, float* index) {
  // The index alone, with the coefficients built and dropped beside it.
  std::vector<float> coef(4 * n - 4);
  Math::buildCoefficients<true>(x, x, n, Math::SplineSolver1D::Parabolic, 0.0f,
                                Math::SplineSolver1D::Parabolic, 0.0f, coef.data(), scale, index);
}

}  // namespace quenfold::math

namespace Math {

SplineSolver1D::SplineSolver1D() = default;
SplineSolver1D::SplineSolver1D(const SplineSolver1D& other) = default;
SplineSolver1D::~SplineSolver1D() = default;

SplineSolver1D& SplineSolver1D::operator=(const SplineSolver1D& other) {
  // Copy first: a failed allocation must not leave tables of different
  // lengths behind, which evaluation would read out of bounds.
  if (this != &other) {
    SplineSolver1D copy(other);
    xValues.swap(copy.xValues);
    yValues.swap(copy.yValues);
    coefficients.swap(copy.coefficients);
  }
  return *this;
}

void SplineSolver1D::Init(const std::vector<float>& xs, const std::vector<float>& ys,
                          ConditionType startCondition, float startValue,
                          ConditionType endCondition, float endValue) {
  const std::size_t n = std::min(xs.size(), ys.size());
  float scale = 0.0f;
  try {
    xValues.resize(n);
    yValues.resize(n);
    std::vector<std::size_t> order;
    if (quenfold::math::sortOrder(xs.data(), n, order)) {
      for (std::size_t j = 0; j < n; ++j) {
        xValues[j] = xs[order[j]];
        yValues[j] = ys[order[j]];
      }
    } else {
      std::copy_n(xs.begin(), n, xValues.begin());
      std::copy_n(ys.begin(), n, yValues.begin());
    }
    if (n < 2) {
      coefficients.clear();
      return;
    }
    scale = quenfold::math::segmentIndexScale(xValues.data(), n);
    coefficients.resize(4 * n - 4 + quenfold::math::segmentIndexSize(scale, n));
  } catch (...) {
    xValues.clear();
    yValues.clear();
    coefficients.clear();
    throw;
  }
  if (scale > 0.0f) {
    buildCoefficients<true>(xValues.data(), yValues.data(), n, startCondition, startValue,
                            endCondition, endValue, coefficients.data(), scale,
                            coefficients.data() + 4 * n - 4);
  } else {
    buildCoefficients<false>(xValues.data(), yValues.data(), n, startCondition, startValue,
                             endCondition, endValue, coefficients.data(), 0.0f, nullptr);
  }
}

float SplineSolver1D::GetValue(float x) const {
  const auto n = static_cast<std::ptrdiff_t>(xValues.size());
  if (n < 2) [[unlikely]] {
    return n == 0 ? kNaN : yValues[0];
  }
  const std::ptrdiff_t k = findSegment(xValues, coefficients, x);
  return cubicValue(coefficients.data() + 4 * k, x - xValues[k]);
}

float SplineSolver1D::GetFirstDerivative(float x) const {
  const auto n = static_cast<std::ptrdiff_t>(xValues.size());
  if (n < 2) [[unlikely]] {
    return n == 0 ? kNaN : 0.0f;
  }
  const std::ptrdiff_t k = findSegment(xValues, coefficients, x);
  return cubicFirstDerivative(coefficients.data() + 4 * k, x - xValues[k]);
}

float SplineSolver1D::GetSecondDerivative(float x) const {
  const auto n = static_cast<std::ptrdiff_t>(xValues.size());
  if (n < 2) [[unlikely]] {
    return n == 0 ? kNaN : 0.0f;
  }
  const std::ptrdiff_t k = findSegment(xValues, coefficients, x);
  return cubicSecondDerivative(coefficients.data() + 4 * k, x - xValues[k]);
}

int FindSegment(const std::vector<float>& nodes, float x) {
  return static_cast<int>(
      quenfold::math::findSegmentIn(nodes.data(), static_cast<std::ptrdiff_t>(nodes.size()), x));
}

void SolveTridiagonal(const std::vector<float>& sub, const std::vector<float>& diag,
                      const std::vector<float>& super, const std::vector<float>& rhs,
                      std::vector<float>& out) {
  const std::size_t n = std::min({sub.size(), diag.size(), super.size(), rhs.size()});
  if (n == 0) return;
  std::vector<float> work(2 * n);
  float* b = work.data();
  float* d = work.data() + n;
  std::copy_n(diag.begin(), n, b);
  std::copy_n(rhs.begin(), n, d);
  const float* a = sub.data();
  const float* c = super.data();
  for (std::size_t i = 1; i < n; ++i) {
    const float w = a[i] / b[i - 1];
    b[i] = b[i] - w * c[i - 1];
    d[i] = d[i] - w * d[i - 1];
  }
  // Growing `out` cannot move an input: an input shares no storage with a
  // vector shorter than n.
  if (out.size() < n) out.resize(n);
  out[n - 1] = d[n - 1] / b[n - 1];
  for (std::size_t i = n - 1; i-- > 0;) {
    out[i] = (d[i] - super[i] * out[i + 1]) / b[i];
  }
}

}  // namespace Math
