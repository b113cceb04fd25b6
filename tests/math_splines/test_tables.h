// Tables and helpers shared by the spline tests.
#ifndef QUENFOLD_TESTS_MATH_SPLINES_TEST_TABLES_H
#define QUENFOLD_TESTS_MATH_SPLINES_TEST_TABLES_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace spline_test {

inline std::uint32_t Bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// n distinct ascending abscissae from `start`, with uneven widths.
inline std::vector<float> Abscissae(std::size_t n, float start, std::mt19937& rng) {
  std::uniform_real_distribution<float> width(0.1f, 2.0f);
  std::vector<float> x(n);
  float at = start;
  for (float& v : x) {
    v = at;
    at += width(rng);
  }
  return x;
}

inline std::vector<float> Ordinates(std::size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<float> value(-5.0f, 5.0f);
  std::vector<float> y(n);
  for (float& v : y) v = value(rng);
  return y;
}

// The same permutation applied to both vectors.
inline void ShuffleTogether(std::vector<float>& a, std::vector<float>& b, std::mt19937& rng) {
  std::vector<std::size_t> p(a.size());
  std::iota(p.begin(), p.end(), std::size_t{0});
  std::shuffle(p.begin(), p.end(), rng);
  std::vector<float> a2(a.size()), b2(b.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    a2[i] = a[p[i]];
    b2[i] = b[p[i]];
  }
  a = a2;
  b = b2;
}

// Points to probe a table spanning nodes: every node, every midpoint, both
// sides beyond the ends, and random points inside and around the table.
inline std::vector<float> Probes(const std::vector<float>& sortedNodes, std::mt19937& rng) {
  std::vector<float> p(sortedNodes);
  for (std::size_t i = 0; i + 1 < sortedNodes.size(); ++i) {
    p.push_back(0.5f * (sortedNodes[i] + sortedNodes[i + 1]));
  }
  const float lo = sortedNodes.front();
  const float hi = sortedNodes.back();
  const float span = hi - lo;
  p.push_back(lo - 0.75f * span);
  p.push_back(lo - 0.01f);
  p.push_back(hi + 0.01f);
  p.push_back(hi + 0.75f * span);
  std::uniform_real_distribution<float> at(lo - 0.2f * span, hi + 0.2f * span);
  for (int i = 0; i < 40; ++i) p.push_back(at(rng));
  return p;
}

}  // namespace spline_test

#endif  // QUENFOLD_TESTS_MATH_SPLINES_TEST_TABLES_H
