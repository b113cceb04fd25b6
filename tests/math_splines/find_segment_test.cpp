#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "math/spline_functions.h"
#include "reference.h"
#include "test_tables.h"

namespace {

using spline_test::Bits;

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
    for (float x : {-1.0f, 1.5f, 3.0f}) EXPECT_EQ(Math::FindSegment(small, x), 0);
  }
}

// The fast search probes exactly where the plain one does, so even tables
// that are not ascending give the same interval.
TEST(FindSegment, SameAsThePlainSearchOnAnyTable) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> value(-10.0f, 10.0f);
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
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Bits(out[i]), Bits(ref[i]));

  // The solution may replace the right-hand side.
  std::vector<float> inPlace = rhs;
  Math::SolveTridiagonal(sub, diag, super, inPlace, inPlace);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Bits(inPlace[i]), Bits(ref[i]));

  // Entries of `out` beyond the system stay; an empty system changes nothing.
  std::vector<float> longer(6, 42.0f);
  Math::SolveTridiagonal(sub, diag, super, rhs, longer);
  EXPECT_EQ(longer[4], 42.0f);
  EXPECT_EQ(longer[5], 42.0f);
  Math::SolveTridiagonal({}, diag, super, rhs, longer);
  EXPECT_EQ(Bits(longer[0]), Bits(ref[0]));
  EXPECT_EQ(longer.size(), 6u);
  // A shorter input bounds the system.
  std::vector<float> three;
  Math::SolveTridiagonal(sub, diag, super, {1.0f, 2.0f, 3.0f}, three);
  EXPECT_EQ(three.size(), 3u);
}

}  // namespace
