// Building blocks shared by the one- and two-dimensional splines. Every
// formula here is written in the exact order of operations the splines'
// results depend on: changing the grouping of a single product or sum changes
// their bits.
#ifndef QUENFOLD_MATH_SPLINE_KERNELS_H
#define QUENFOLD_MATH_SPLINE_KERNELS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quenfold::math {

// One step of the search below: from (lo, span) to the half that holds x.
// `right` is 1 where x lies right of the probe lo + span / 2.
inline void searchStep(std::size_t& lo, std::size_t& span, std::size_t right) noexcept {
  const std::size_t half = span / 2;
  lo += half & (std::size_t{0} - right);
  span = half + (span & right);
}

// The interval search of Math::FindSegment on a raw table of `count` nodes.
// It probes exactly where the plain binary search does (lo = 0, hi = N - 1;
// while lo < hi - 1, mid = (lo + hi) / 2 becomes hi where x <= nodes[mid] and
// lo otherwise), so the result is the same for every table, ascending or not.
//
// It keeps lo and the span hi - lo, where mid = lo + span / 2, and always
// runs the largest number of steps any x can need: once the span is down to
// 1, mid is lo and a further step leaves lo as it is. The bounds follow from
// arithmetic instead of branches, so a random x costs no misprediction. Each
// round takes two steps: it loads the probe and both probes the second step
// may take at once, which halves the chain of dependent loads.
inline std::ptrdiff_t findSegmentIn(const float* nodes, std::ptrdiff_t count, float x) noexcept {
  if (count < 3) return 0;
  std::size_t lo = 0;
  std::size_t span = static_cast<std::size_t>(count) - 1;
  // Each step leaves floor or ceil of half the span: from N - 1 it takes at
  // most ceil(log2(N - 1)) steps to reach 1.
  int steps = std::bit_width(span - 1);
  if (steps & 1) {
    searchStep(lo, span, !(x <= nodes[lo + span / 2]));
  }
  for (steps /= 2; steps > 0; --steps) {
    const std::size_t half = span / 2;
    const std::size_t rest = span - half;
    const std::size_t mid = lo + half;
    const std::size_t midLeft = lo + half / 2;
    const std::size_t midRight = mid + rest / 2;
    const std::size_t right = !(x <= nodes[mid]);
    const std::size_t rightOfLeft = !(x <= nodes[midLeft]);
    const std::size_t rightOfRight = !(x <= nodes[midRight]);
    searchStep(lo, span, right);
    searchStep(lo, span, rightOfLeft ^ ((rightOfLeft ^ rightOfRight) & right));
  }
  return static_cast<std::ptrdiff_t>(lo);
}

// The segment index of a large sorted table. A binary search through a
// large table walks memory that is cold for a random x; a uniform bucket
// table over the node range instead narrows the search to the one or two
// nodes of x's bucket, in about three cache misses whatever the table's size.
//
// For a sorted table without NaN, findSegmentIn's answer is the number of
// interior nodes 1 ... n-2 that x does not reach (!(x <= node)): its probes
// see that predicate switch from true to false once, and the search ends at
// the last index where it holds. The bucket of x is non-decreasing in x, so
// every node of an earlier bucket lies below x and every node of a later one
// at or above it; only the nodes of x's own bucket are compared, and the
// segment is exactly findSegmentIn's.
//
// The index is `n` floats: the scale, then for each of the n - 2 buckets
// and for the end the number of interior nodes in the buckets before it,
// held as the bits of a float (counts below 2^30 are never NaN bits).
inline constexpr std::size_t kIndexedNodes = 64;
inline constexpr std::size_t kIndexLimit = std::size_t{1} << 30;

// The bucket of x among `buckets`; NaN goes to the last.
inline std::size_t segmentBucket(float x, float first, float scale, std::size_t buckets) noexcept {
  // Rounded subtraction, and multiplication by a positive number, never
  // reverse an order, so the bucket is non-decreasing in x.
  const double t = (static_cast<double>(x) - static_cast<double>(first)) * scale;
  if (!(t < static_cast<double>(buckets))) return buckets - 1;
  if (!(t >= 0.0)) return 0;
  return static_cast<std::size_t>(t);
}

// The scale for the `n` sorted nodes x, or 0 where the table gets no index:
// fewer than kIndexedNodes nodes or kIndexLimit or more, ends that are not
// finite numbers (NaN nodes sort last), no width, or a width so narrow that
// the scale overflows.
float segmentIndexScale(const float* x, std::size_t n) noexcept;

// The floats the index of a table of n nodes takes: n, or 0 without one.
inline std::size_t segmentIndexSize(float scale, std::size_t n) noexcept {
  return scale > 0.0f ? n : 0;
}

// Writes the index (segmentIndexSize floats) of the sorted nodes x, for a
// scale segmentIndexScale gave, as SplineSolver1D::Init does (which builds
// it along with the coefficients).
void buildSegmentIndex(const float* x, std::size_t n, float scale, float* index);

// findSegmentIn(nodes, n, x) through the index.
inline std::ptrdiff_t findSegmentIndexed(const float* nodes, std::size_t n, const float* index,
                                         float x) noexcept {
  const std::size_t j = segmentBucket(x, nodes[0], index[0], n - 2);
  std::uint32_t counts[2];
  std::memcpy(counts, index + 1 + j, sizeof counts);
  std::size_t count = counts[1] - counts[0];
  if (count == 0) return counts[0];
  // Of the bucket's nodes, those x does not reach come first.
  const float* at = nodes + 1 + counts[0];
  while (count > 1) {
    const std::size_t half = count / 2;
    at += !(x <= at[half]) ? half : 0;
    count -= half;
  }
  return (at - nodes) - 1 + !(x <= *at);
}

// Fills `order` with the indices 0 ... n-1 of `values` in ascending order of
// the values, NaN after every number (a strict weak order even with NaN, as
// std::sort requires), and returns true; or returns false without touching
// `order` when the values are already non-decreasing, where the identity is
// such an order.
bool sortOrder(const float* values, std::size_t n, std::vector<std::size_t>& order);

// Writes c0 ... c3 of the Hermite cubic of interval k (nodes k and k + 1 of
// x and y, slopes m0 and m1 there) to out[0 ... 3].
inline void writeInterval(const float* x, const float* y, std::size_t k, float m0, float m1,
                          float* out) noexcept {
  const float h = x[k + 1] - x[k];
  const float h2 = h * h;
  const float h3 = h * h2;
  const float y0 = y[k];
  const float y1 = y[k + 1];
  out[0] = y0;
  out[1] = m0;
  out[2] = ((3.0f * (y1 - y0) - 2.0f * m0 * h) - m1 * h) / h2;
  out[3] = (m1 * h + (m0 * h + 2.0f * (y0 - y1))) / h3;
}

// The value, first and second derivative of the cubic c at local abscissa t.
inline float cubicValue(const float* c, float t) noexcept {
  return ((c[3] * t + c[2]) * t + c[1]) * t + c[0];
}
inline float cubicFirstDerivative(const float* c, float t) noexcept {
  return ((3.0f * t) * t) * c[3] + ((2.0f * t) * c[2] + c[1]);
}
inline float cubicSecondDerivative(const float* c, float t) noexcept {
  return (6.0f * t) * c[3] + 2.0f * c[2];
}

}  // namespace quenfold::math

#endif  // QUENFOLD_MATH_SPLINE_KERNELS_H
