/*
 * Tests the search for the spline segment that holds an abscissa, and the tridiagonal solver.
 * `Math::FindSegment` and `Math::SolveTridiagonal` are held against values worked out by hand and
 * against the plain versions in `reference`. The segment index is built in a fixed order, scale,
 * size, then contents, and its lookups must agree with `findSegmentIn` on the same nodes. Random
 * tables come from generators with fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "math/spline_functions.h"
#include "math/spline_kernels.h"
#include "tests/math_splines/reference.h"
#include "tests/math_splines/test_tables.h"

namespace {

using spline_test::Bits;

// An inner node belongs to the segment on its left: 1.0 gives 0 and 2.0 gives 1, while 2.5 gives
// 2. Abscissas before the first node give 0; those past the last give 3, the last of the four
// segments, and so does NaN.
TEST(FindSegment, IntervalOfEachAbscissa) {
  const std::vector<float> nodes = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f};
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float x;
    int segment;
  } cases[] = {
      {-inf, 0}, {-5.0f, 0}, {0.0f, 0}, {0.5f, 0}, {1.0f, 0}, {1.5f, 1}, {2.0f, 1},
      {2.5f, 2}, {3.0f, 2},  {3.5f, 3}, {4.0f, 3}, {9.0f, 3}, {inf, 3},  {std::nanf(""), 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Math::FindSegment(nodes, c.x), c.segment) << "x=" << c.x;
  }
  for (const std::vector<float>& small :
       {std::vector<float>{}, std::vector<float>{1.0f}, std::vector<float>{1.0f, 2.0f}}) {
    // Fewer than three nodes make at most one segment, so the answer is 0 even for an empty table
    // or an abscissa outside it.
    for (float x : {-1.0f, 1.5f, 3.0f}) EXPECT_EQ(Math::FindSegment(small, x), 0);
  }
}

// The fast search probes exactly where the plain one does, so even tables
// that are not ascending give the same interval.
TEST(FindSegment, SameAsThePlainSearchOnAnyTable) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> value(-10.0f, 10.0f);
  // Sizes 0 to 69 in turn, then three larger ones, so that empty and very short tables are covered
  // too.
  std::vector<std::size_t> sizes(70);
  std::iota(sizes.begin(), sizes.end(), std::size_t{0});
  sizes.insert(sizes.end(), {257, 1000, 4097});
  for (std::size_t n : sizes) {
    std::vector<float> sorted = spline_test::Abscissae(n, -5.0f, rng);
    std::vector<float> unsorted(n);
    for (float& v : unsorted) v = value(rng);
    for (const std::vector<float>* t : {&sorted, &unsorted}) {
      for (int i = 0; i < 30; ++i) {
        const float x = value(rng);
        ASSERT_EQ(Math::FindSegment(*t, x), reference::FindSegment(*t, x))
            << "n=" << n << " x=" << x;
      }
    }
  }
}

// The index of a large table finds the segment the search finds, on tables
// the splines may hold: repeated nodes, both zeros, infinitely far probes,
// NaN, ranges at the ends of what a float holds.
TEST(FindSegment, IndexFindsTheSegmentOfTheSearch) {
  const float inf = std::numeric_limits<float>::infinity();
  const float huge = std::numeric_limits<float>::max();
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // Sorts whatever `node` yields, so the generators below need not ascend.
  const auto table = [&](std::size_t n, auto node) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = node(i);
    std::sort(x.begin(), x.end());
    return x;
  };
  // "zeros" cycles through -0.0, 0.0 and 1.0 as `i % 3` runs through 0, 1 and 2. "one far node"
  // puts 499 nodes between 0 and 1 and the last at 1e30, so nearly the whole range is a single
  // segment.
  const struct {
    const char* name;
    std::vector<float> nodes;
  } tables[] = {
      {"repeated", table(300, [&](std::size_t) { return std::floor(unit(rng) * 10.0f); })},
      {"zeros", table(100, [&](std::size_t i) { return i % 3 == 0 ? -0.0f : i % 3 - 1.0f; })},
      {"full range", table(200, [&](std::size_t) { return (unit(rng) - 0.5f) * 2.0f * huge; })},
      {"near zero", table(120, [&](std::size_t i) { return static_cast<float>(i) * 1e-37f; })},
      {"ulps apart",
       table(90, [&](std::size_t i) { return 1.0f + static_cast<float>(i) * 0x1p-23f; })},
      {"one far node", table(500, [&](std::size_t i) { return i == 499 ? 1e30f : unit(rng); })},
      {"random", table(4097, [&](std::size_t) { return unit(rng) * 100.0f - 50.0f; })},
  };
  for (const auto& t : tables) {
    const std::size_t n = t.nodes.size();
    const float scale = quenfold::math::segmentIndexScale(t.nodes.data(), n);
    // Stops here unless the scale is positive, since both the size and the contents of the index
    // are derived from it.
    ASSERT_GT(scale, 0.0f) << t.name;
    std::vector<float> index(quenfold::math::segmentIndexSize(scale, n));
    quenfold::math::buildSegmentIndex(t.nodes.data(), n, scale, index.data());
    std::vector<float> probes = {-inf, inf, std::nanf(""), -huge, huge, 0.0f, -0.0f};
    for (float v : t.nodes) {
      // The segment changes right at a node, so each one is probed together with the nearest float
      // on either side.
      probes.insert(probes.end(), {v, std::nextafter(v, -inf), std::nextafter(v, inf)});
    }
    for (int i = 0; i < 2000; ++i) {
      probes.push_back(t.nodes.front() + (t.nodes.back() - t.nodes.front()) * unit(rng));
    }
    for (float x : probes) {
      ASSERT_EQ(quenfold::math::findSegmentIndexed(t.nodes.data(), n, index.data(), x),
                quenfold::math::findSegmentIn(t.nodes.data(), static_cast<std::ptrdiff_t>(n), x))
          << t.name << " x=" << x;
    }
  }
}

// Row `i` of the system uses `sub[i]`, `diag[i]` and `super[i]`. The two 99s, in `sub[0]` and
// `super[3]`, lie outside the matrix and must not influence the result. Row 1, for example, gives
// 1*1 + 3*(-2) + 1*3 = -2, its entry in `rhs`.
TEST(SolveTridiagonal, SolvesAndMatchesTheEliminationBitForBit) {
  // [2 1 0 0; 1 3 1 0; 0 1 4 2; 0 0 1 5] * {1, -2, 3, 0.5} = rhs
  const std::vector<float> sub = {99.0f, 1.0f, 1.0f, 1.0f};
  const std::vector<float> diag = {2.0f, 3.0f, 4.0f, 5.0f};
  const std::vector<float> super = {1.0f, 1.0f, 2.0f, 99.0f};
  const std::vector<float> rhs = {0.0f, -2.0f, 11.0f, 5.5f};
  std::vector<float> out;  // grown to the system's size
  Math::SolveTridiagonal(sub, diag, super, rhs, out);
  ASSERT_EQ(out.size(), 4u);
  const float expected[] = {1.0f, -2.0f, 3.0f, 0.5f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], expected[i], 1e-5f);

  std::vector<float> ref(4);
  reference::SolveTridiagonal(sub, diag, super, rhs, ref);
  // The tolerance above allows for rounding; here the same rounding is demanded, so reordering the
  // arithmetic in the solver can fail this check.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Bits(out[i]), Bits(ref[i]));

  // The solution may replace the right-hand side.
  std::vector<float> inPlace = rhs;
  // One vector serves as input and output, so the solver must not overwrite a right-hand side
  // entry that it still has to read.
  Math::SolveTridiagonal(sub, diag, super, inPlace, inPlace);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Bits(inPlace[i]), Bits(ref[i]));

  // Entries of `out` beyond the system stay; an empty system changes nothing.
  std::vector<float> longer(6, 42.0f);
  Math::SolveTridiagonal(sub, diag, super, rhs, longer);
  // Four equations fill entries 0 to 3 of the six.
  EXPECT_EQ(longer[4], 42.0f);
  EXPECT_EQ(longer[5], 42.0f);
  // With `sub` empty the system has no rows, though the other inputs still hold four entries.
  Math::SolveTridiagonal({}, diag, super, rhs, longer);
  EXPECT_EQ(Bits(longer[0]), Bits(ref[0]));
  EXPECT_EQ(longer.size(), 6u);
  // A shorter input bounds the system.
  std::vector<float> three;
  // Three right-hand sides against four diagonal entries make a system of three, and `three` grows
  // to just that size.
  Math::SolveTridiagonal(sub, diag, super, {1.0f, 2.0f, 3.0f}, three);
  EXPECT_EQ(three.size(), 3u);
}

}  // namespace
