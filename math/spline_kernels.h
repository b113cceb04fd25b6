// Building blocks shared by the one- and two-dimensional splines. Every
// formula here is written in the exact order of operations the splines'
// results depend on: changing the grouping of a single product or sum changes
// their bits.
#ifndef QUENFOLD_MATH_SPLINE_KERNELS_H
#define QUENFOLD_MATH_SPLINE_KERNELS_H

#include <cstddef>
#include <vector>

#if defined(__GNUC__)
#define QUENFOLD_PREFETCH(address) __builtin_prefetch(address)
#else
#define QUENFOLD_PREFETCH(address) ((void)0)
#endif

namespace quenfold::math {

// The interval search of Math::FindSegment on a raw table of `count` nodes.
// The bounds are updated without branches so that a random x costs no
// mispredictions, and both possible next probes are prefetched, which hides
// most of the memory latency on tables larger than the caches. The sequence
// of probes is exactly that of the plain binary search, so the result is the
// same for every table, ascending or not.
inline std::ptrdiff_t FindSegmentIn(const float* nodes, std::ptrdiff_t count,
                                    float x) noexcept {
  if (count < 3) return 0;
  // Unsigned from here on: the bounds are never negative.
  std::size_t lo = 0;
  std::size_t hi = static_cast<std::size_t>(count) - 1;
  while (lo + 1 < hi) {
    const std::size_t mid = (lo + hi) / 2;
    QUENFOLD_PREFETCH(nodes + (lo + mid) / 2);
    QUENFOLD_PREFETCH(nodes + (mid + hi) / 2);
    const bool left = x <= nodes[mid];
    hi = left ? mid : hi;
    lo = left ? lo : mid;
  }
  return static_cast<std::ptrdiff_t>(lo);
}

// Fills `order` with the indices 0 ... n-1 of `values` in ascending order of
// the values, NaN after every number (a strict weak order even with NaN, as
// std::sort requires), and returns true; or returns false without touching
// `order` when the values are already non-decreasing, where the identity is
// such an order.
bool SortOrder(const float* values, std::size_t n,
               std::vector<std::size_t>& order);

// Writes c0 ... c3 of the Hermite cubic of interval k (nodes k and k + 1 of
// x and y, slopes m0 and m1 there) to out[0 ... 3].
inline void WriteInterval(const float* x, const float* y, std::size_t k,
                          float m0, float m1, float* out) noexcept {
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
inline float CubicValue(const float* c, float t) noexcept {
  return ((c[3] * t + c[2]) * t + c[1]) * t + c[0];
}
inline float CubicFirstDerivative(const float* c, float t) noexcept {
  return ((3.0f * t) * t) * c[3] + ((2.0f * t) * c[2] + c[1]);
}
inline float CubicSecondDerivative(const float* c, float t) noexcept {
  return (6.0f * t) * c[3] + 2.0f * c[2];
}

}  // namespace quenfold::math

#endif  // QUENFOLD_MATH_SPLINE_KERNELS_H
