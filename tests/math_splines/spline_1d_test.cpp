/*
 * Checks the one-dimensional spline solver in three ways: bit for bit against the plain reference
 * and against pinned results, within tolerances against exact polynomials, and by its behaviour on
 * reordered, reused, oversized and degenerate tables. Most tests draw a table from a seeded
 * generator, build a solver with Make and read value, first and second derivative at a list of
 * probes. The generator is shared within a test, so adding or moving a draw changes the tables
 * that come after it.
 */
#include <gtest/gtest.h>
#include <quenfold/splines.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "tests/math_splines/reference.h"
#include "tests/math_splines/test_tables.h"

namespace {

using Math::SplineSolver1D;
using spline_test::Bits;
using C = SplineSolver1D::ConditionType;

// The end conditions in the order Init takes them. The reference ignores the number that goes with
// a Parabolic end.
struct Conditions {
  C start;
  float startValue;
  C end;
  float endValue;
};

// Covers the nine pairings of the three condition types. The last pair uses zeros, which makes the
// natural spline.
const Conditions kAllConditions[] = {
    {C::Parabolic, 0.0f, C::Parabolic, 0.0f},
    {C::Parabolic, 0.0f, C::FirstDerivative, -1.3f},
    {C::Parabolic, 0.0f, C::SecondDerivative, 2.5f},
    {C::FirstDerivative, 0.7f, C::Parabolic, 0.0f},
    {C::FirstDerivative, 0.7f, C::FirstDerivative, -1.3f},
    {C::FirstDerivative, 0.7f, C::SecondDerivative, 2.5f},
    {C::SecondDerivative, -0.5f, C::Parabolic, 0.0f},
    {C::SecondDerivative, -0.5f, C::FirstDerivative, -1.3f},
    {C::SecondDerivative, 0.0f, C::SecondDerivative, 0.0f},
};

// Starts from a new solver at each call, so a result from Make can serve as the yardstick for one
// that was initialised twice.
SplineSolver1D Make(const std::vector<float>& x, const std::vector<float>& y, const Conditions& c) {
  SplineSolver1D s;
  s.Init(x, y, c.start, c.startValue, c.end, c.endValue);
  return s;
}

// Every evaluator of a and b gives the same bits at every probe.
void ExpectSameBits(const SplineSolver1D& a, const SplineSolver1D& b,
                    const std::vector<float>& probes) {
  // Comparing bits tells 0.0 from -0.0, which a float comparison would accept as equal. A failed
  // ASSERT leaves this helper only; the calling test goes on.
  for (float x : probes) {
    ASSERT_EQ(Bits(a.GetValue(x)), Bits(b.GetValue(x))) << "x=" << x;
    ASSERT_EQ(Bits(a.GetFirstDerivative(x)), Bits(b.GetFirstDerivative(x))) << "x=" << x;
    ASSERT_EQ(Bits(a.GetSecondDerivative(x)), Bits(b.GetSecondDerivative(x))) << "x=" << x;
  }
}

// Runs tables of 2 to 50 nodes through the solver and the reference under each pairing of end
// conditions. Two nodes leave no interior row in the reference's system, and three leave exactly
// one.
TEST(Spline1D, MatchesStepByStepArithmeticBitForBit) {
  std::mt19937 rng(11);
  for (std::size_t n : {2u, 3u, 4u, 7u, 50u}) {
    for (const Conditions& c : kAllConditions) {
      std::vector<float> x = spline_test::Abscissae(n, -3.0f, rng);
      std::vector<float> y = spline_test::Ordinates(n, rng);
      // The probes are made while x is still ascending; the shuffle that follows gives both
      // implementations something to sort.
      const std::vector<float> probes = spline_test::Probes(x, rng);
      spline_test::ShuffleTogether(x, y, rng);
      const SplineSolver1D s = Make(x, y, c);
      reference::Spline1D r;
      r.Init(x, y, c.start, c.startValue, c.end, c.endValue);
      for (float p : probes) {
        SCOPED_TRACE(testing::Message()
                     << "n=" << n << " start=" << c.start << " end=" << c.end << " x=" << p);
        ASSERT_EQ(Bits(s.GetValue(p)), Bits(r.GetValue(p)));
        ASSERT_EQ(Bits(s.GetFirstDerivative(p)), Bits(r.GetFirstDerivative(p)));
        ASSERT_EQ(Bits(s.GetSecondDerivative(p)), Bits(r.GetSecondDerivative(p)));
      }
    }
  }
}

// Large tables are searched through an index built at Init; the segment,
// and so every result, must be the one the plain search finds, also where
// the nodes crowd into a small part of the range.
TEST(Spline1D, LargeTablesMatchStepByStepArithmeticBitForBit) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  using Spacing = std::function<float(std::size_t)>;
  // Each entry returns the gap that follows node i. The random ones capture rng by reference, so
  // they draw from the same stream as the ordinates and probes.
  const struct {
    const char* name;
    Spacing width;
  } spacings[] = {
      {"uniform", [](std::size_t) { return 0.25f; }},
      {"random", [&](std::size_t) { return 0.1f + unit(rng); }},
      // widths over eight orders of magnitude
      {"heavy-tailed", [&](std::size_t) { return std::exp(-14.0f + 18.0f * unit(rng)); }},
      // nearly every node in the first thousandth of the range
      {"clustered",
       [&](std::size_t i) {
         // Nodes 0 to 96 lie within about 0.2 of each other, then comes a gap of at least 50.
         // Tables of 64 or 65 nodes never reach i = 96 and get only the small gaps.
         return i % 97 == 96 ? 50.0f + unit(rng) : 1e-3f * (1.0f + unit(rng));
       }},
  };
  for (std::size_t n : {64u, 65u, 1000u, 30000u}) {
    for (const auto& spacing : spacings) {
      std::vector<float> x(n);
      float at = -7.0f;
      // The node is stored before the gap is added, so x[0] is -7 and the nodes are built in
      // ascending order.
      for (std::size_t i = 0; i < n; ++i, at += spacing.width(i)) x[i] = at;
      std::vector<float> y = spline_test::Ordinates(n, rng);
      std::vector<float> probes = spline_test::Probes(x, rng);
      // The closest floats on either side of every seventh node must fall into different
      // intervals, so a search that is off by one step shows up here.
      for (std::size_t i = 0; i < n; i += 7) {
        probes.push_back(std::nextafter(x[i], -INFINITY));
        probes.push_back(std::nextafter(x[i], INFINITY));
      }
      // Picks one pairing per size instead of running all of them on large tables: 64 and 1000
      // give index 1, 65 gives 2 and 30000 gives 3.
      const Conditions& c = kAllConditions[n % std::size(kAllConditions)];
      const SplineSolver1D s = Make(x, y, c);
      reference::Spline1D r;
      r.Init(x, y, c.start, c.startValue, c.end, c.endValue);
      for (float p : probes) {
        SCOPED_TRACE(testing::Message() << "n=" << n << " " << spacing.name << " x=" << p);
        ASSERT_EQ(Bits(s.GetValue(p)), Bits(r.GetValue(p)));
        ASSERT_EQ(Bits(s.GetFirstDerivative(p)), Bits(r.GetFirstDerivative(p)));
        ASSERT_EQ(Bits(s.GetSecondDerivative(p)), Bits(r.GetSecondDerivative(p)));
      }
    }
  }
}

// The same bits with every compiler and platform: pinned results of one
// table under three sets of conditions.
TEST(Spline1D, PinnedBits) {
  // Deliberately unsorted: in ascending order the abscissae are 0, 0.5, 1.75, 2 and 3.5, and each
  // ordinate has to move with its abscissa.
  const std::vector<float> x = {3.5f, 0.0f, 1.75f, 0.5f, 2.0f};
  const std::vector<float> y = {0.125f, 1.0f, 2.0f, -0.25f, 1.5f};
  // Expected bit patterns for one probe. These constants do not depend on the reference, so a
  // rounding change that affects both implementations alike still fails here.
  struct Pin {
    Conditions c;
    float at;
    std::uint32_t value, first, second;
  };
  // The probes include 4.25 and -0.6, which lie outside the nodes and pin the extrapolation, and
  // the node 2.0, whose pinned value is exactly its ordinate 1.5.
  const Pin pins[] = {
      {{C::Parabolic, 0, C::Parabolic, 0}, 0.3f, 0xbd65bf00, 0xbffeb363, 0x41233f85},
      {{C::Parabolic, 0, C::Parabolic, 0}, 4.25f, 0x3f85407e, 0x3ff78f1c, 0x3ff342f7},
      {{C::FirstDerivative, 1.0f, C::SecondDerivative, -2.0f},
       1.9f,
       0x3fde5e55,
       0xc013f2c0,
       0xc06de4a0},
      {{C::FirstDerivative, 1.0f, C::SecondDerivative, -2.0f},
       -0.6f,
       0xc103e4d3,
       0x420d82fc,
       0xc2aa428f},
      {{C::SecondDerivative, 0, C::SecondDerivative, 0}, 1.1f, 0x3f61c58e, 0x40460229, 0x3d82a900},
      {{C::SecondDerivative, 0, C::SecondDerivative, 0}, 2.0f, 0x3fc00000, 0xc0135f2a, 0x403168e8},
  };
  for (const Pin& p : pins) {
    const SplineSolver1D s = Make(x, y, p.c);
    SCOPED_TRACE(testing::Message() << "start=" << p.c.start << " at=" << p.at);
    EXPECT_EQ(Bits(s.GetValue(p.at)), p.value);
    EXPECT_EQ(Bits(s.GetFirstDerivative(p.at)), p.first);
    EXPECT_EQ(Bits(s.GetSecondDerivative(p.at)), p.second);
  }
}

// Gives the exact answers, with x in double so that the rounding of the yardstick stays far below
// the tolerances. With coefficients -3, 1, -2 and 0.5, x = 2 gives the value -5, the first
// derivative -1 and the second derivative 2.
struct Polynomial {
  float c0, c1, c2, c3;
  double Value(double x) const { return ((c3 * x + c2) * x + c1) * x + c0; }
  double First(double x) const { return (3 * c3 * x + 2 * c2) * x + c1; }
  double Second(double x) const { return 6 * c3 * x + 2 * c2; }
};

void ExpectReproduces(const SplineSolver1D& s, const Polynomial& f,
                      const std::vector<float>& probes) {
  for (float x : probes) {
    // The added 1 keeps the tolerance absolute near a zero of f and makes it relative for large
    // values. Each derivative gets ten times more room, as the coefficients behind it come from
    // divisions by powers of the interval width.
    const double scale = 1.0 + std::fabs(f.Value(x));
    EXPECT_NEAR(s.GetValue(x), f.Value(x), 1e-4 * scale) << "x=" << x;
    EXPECT_NEAR(s.GetFirstDerivative(x), f.First(x), 1e-3 * scale) << "x=" << x;
    EXPECT_NEAR(s.GetSecondDerivative(x), f.Second(x), 1e-2 * scale) << "x=" << x;
  }
}

// Cubics come back with their own end derivatives, quadratics with Parabolic
// ends, also where the end cubics are extrapolated.
TEST(Spline1D, ReproducesPolynomials) {
  std::mt19937 rng(5);
  const Polynomial cubic{-3.0f, 1.0f, -2.0f, 0.5f};
  // The cubic term is zero because Parabolic ends remove it from the end intervals, so a true
  // cubic could not come back under them.
  const Polynomial quadratic{1.5f, -0.75f, 0.25f, 0.0f};
  for (std::size_t n : {2u, 3u, 9u}) {
    std::vector<float> x = spline_test::Abscissae(n, -2.0f, rng);
    const std::vector<float> probes = spline_test::Probes(x, rng);
    auto table = [&](const Polynomial& f) {
      std::vector<float> y;
      for (float v : x) y.push_back(static_cast<float>(f.Value(v)));
      return y;
    };
    // The end values must belong to the smallest and largest abscissa; x is not shuffled here, so
    // these are its first and last elements.
    const float x0 = x.front(), xl = x.back();
    SCOPED_TRACE(testing::Message() << "n=" << n);
    const std::vector<float> yc = table(cubic);
    // The slope system has a single solution, and the cubic's own slopes satisfy it once the end
    // values match, so each interval rebuilds the same cubic up to rounding.
    ExpectReproduces(Make(x, yc,
                          {C::FirstDerivative, static_cast<float>(cubic.First(x0)),
                           C::FirstDerivative, static_cast<float>(cubic.First(xl))}),
                     cubic, probes);
    // The same argument holds for second derivatives. With two nodes the rows are 2m0 + m1 and m0
    // + 2m1, which still have one solution.
    ExpectReproduces(Make(x, yc,
                          {C::SecondDerivative, static_cast<float>(cubic.Second(x0)),
                           C::SecondDerivative, static_cast<float>(cubic.Second(xl))}),
                     cubic, probes);
    if (n > 2) {  // two nodes give the line, tested below
      ExpectReproduces(Make(x, table(quadratic), {C::Parabolic, 0, C::Parabolic, 0}), quadratic,
                       probes);
    }
  }
}

TEST(Spline1D, TwoNodesWithParabolicEndsAreTheLine) {
  const std::vector<float> x = {4.0f, 1.5f};
  const std::vector<float> y = {-2.0f, 3.0f};
  const SplineSolver1D s = Make(x, y, {C::Parabolic, 0, C::Parabolic, 0});
  // The slope is (-2 - 3) / (4 - 1.5) = -2, so the line through (1.5, 3) reaches 26 at -10. The
  // nodes are given in descending order, which leaves the slope unchanged.
  const float slope = (y[0] - y[1]) / (x[0] - x[1]);
  for (float at : {-10.0f, 1.5f, 2.0f, 3.75f, 4.0f, 25.0f}) {
    EXPECT_NEAR(s.GetValue(at), 3.0f + slope * (at - 1.5f), 1e-4f) << at;
    EXPECT_NEAR(s.GetFirstDerivative(at), slope, 1e-5f) << at;
    EXPECT_NEAR(s.GetSecondDerivative(at), 0.0f, 1e-5f) << at;
  }
}

// Sorting comes before any arithmetic, so ascending, descending and shuffled tables with distinct
// abscissae must lead to identical bits, not just close values.
TEST(Spline1D, OrderOfTheNodesDoesNotMatter) {
  std::mt19937 rng(3);
  for (const Conditions& c : kAllConditions) {
    const std::vector<float> x = spline_test::Abscissae(12, 1.0f, rng);
    const std::vector<float> y = spline_test::Ordinates(12, rng);
    std::vector<float> xd(x.rbegin(), x.rend()), yd(y.rbegin(), y.rend());
    std::vector<float> xm = x, ym = y;
    spline_test::ShuffleTogether(xm, ym, rng);
    const std::vector<float> probes = spline_test::Probes(x, rng);
    const SplineSolver1D ascending = Make(x, y, c);
    ExpectSameBits(ascending, Make(xd, yd, c), probes);
    ExpectSameBits(ascending, Make(xm, ym, c), probes);
  }
}

// Checks that the end conditions and the ordinates are met at the nodes themselves.
TEST(Spline1D, EndsAndNodes) {
  std::mt19937 rng(8);
  const std::vector<float> x = spline_test::Abscissae(9, -1.0f, rng);
  const std::vector<float> y = spline_test::Ordinates(9, rng);
  const float x0 = x.front(), xl = x.back();

  const SplineSolver1D firsts = Make(x, y, {C::FirstDerivative, 0.7f, C::FirstDerivative, -1.3f});
  // At the first node the offset is zero, so the value and slope are bare coefficients and must be
  // exact. Later nodes are reached at the right end of an interval, where rounding enters, hence
  // the tolerances.
  EXPECT_EQ(Bits(firsts.GetValue(x0)), Bits(y.front()));
  EXPECT_EQ(Bits(firsts.GetFirstDerivative(x0)), Bits(0.7f));
  EXPECT_NEAR(firsts.GetFirstDerivative(xl), -1.3f, 1e-4f);
  for (std::size_t k = 1; k < x.size(); ++k) {
    EXPECT_NEAR(firsts.GetValue(x[k]), y[k], 1e-5f * (1 + std::fabs(y[k])));
  }

  const SplineSolver1D natural = Make(x, y, {C::SecondDerivative, 0, C::SecondDerivative, 0});
  EXPECT_NEAR(natural.GetSecondDerivative(x0), 0.0f, 1e-4f);
  EXPECT_NEAR(natural.GetSecondDerivative(xl), 0.0f, 1e-4f);

  // A Parabolic end interval has a constant second derivative, also where
  // it is extrapolated.
  const SplineSolver1D parabolic = Make(x, y, {C::Parabolic, 0, C::Parabolic, 0});
  // With nine nodes, these pairs bound the first and the last interval. The midpoint supplies the
  // expected constant for the other positions.
  for (auto [a, b] : {std::pair{x[0], x[1]}, std::pair{x[7], x[8]}}) {
    const float expected = parabolic.GetSecondDerivative(0.5f * (a + b));
    for (float t : {0.1f, 0.9f, 1.0f}) {
      EXPECT_NEAR(parabolic.GetSecondDerivative(a + t * (b - a)), expected, 1e-3f);
    }
  }
  EXPECT_NEAR(parabolic.GetSecondDerivative(x0 - 3.0f), parabolic.GetSecondDerivative(x0), 1e-3f);
  EXPECT_NEAR(parabolic.GetSecondDerivative(xl + 3.0f), parabolic.GetSecondDerivative(xl), 1e-3f);
}

// An abscissa equal to an interior node is read from the interval on its
// left: its value and derivative are those of that interval's right end,
// which the next interval continues.
TEST(Spline1D, InteriorNodeUsesTheIntervalOnItsLeft) {
  const std::vector<float> x = {0.0f, 1.0f, 3.0f};
  const std::vector<float> y = {0.0f, 2.0f, -1.0f};
  const SplineSolver1D s = Make(x, y, {C::FirstDerivative, 5.0f, C::FirstDerivative, 0.0f});
  // The neighbouring floats of 1.0 lie in different intervals. The spline's slope is continuous,
  // so both readings may differ only by rounding.
  const float left = s.GetFirstDerivative(std::nextafter(1.0f, 0.0f));
  const float right = s.GetFirstDerivative(std::nextafter(1.0f, 2.0f));
  EXPECT_NEAR(s.GetFirstDerivative(1.0f), left, 1e-5f);
  EXPECT_NEAR(left, right, 1e-4f);
  EXPECT_NEAR(s.GetValue(1.0f), 2.0f, 1e-6f);
}

// Replaces a table of 20 nodes with one of 3, so anything left over from the larger table would
// show in the results.
TEST(Spline1D, InitReplacesEverythingAndCopiesAreIndependent) {
  std::mt19937 rng(21);
  const Conditions c = {C::SecondDerivative, 1.0f, C::FirstDerivative, 2.0f};
  const std::vector<float> xBig = spline_test::Abscissae(20, 0.0f, rng);
  const std::vector<float> yBig = spline_test::Ordinates(20, rng);
  const std::vector<float> x = {0.5f, 2.0f, 1.0f};
  const std::vector<float> y = {1.0f, 4.0f, -2.0f};
  std::vector<float> probes = spline_test::Probes(xBig, rng);

  SplineSolver1D reused = Make(xBig, yBig, c);
  // Copy construction and copy assignment are both exercised, and both copies must be taken before
  // the second Init.
  const SplineSolver1D snapshot = reused;
  SplineSolver1D assigned;
  assigned = reused;
  reused.Init(x, y, c.start, c.startValue, c.end, c.endValue);
  ExpectSameBits(reused, Make(x, y, c), probes);
  ExpectSameBits(snapshot, Make(xBig, yBig, c), probes);
  ExpectSameBits(assigned, snapshot, probes);

  // Ordinates beyond the abscissae are ignored.
  std::vector<float> yLong = y;
  yLong.insert(yLong.end(), {100.0f, -7.0f});
  ExpectSameBits(Make(x, yLong, c), Make(x, y, c), probes);
}

// Tables too small to interpolate, or not a function at all: defined results
// where that is possible, and never a read outside the tables.
TEST(Spline1D, DegenerateTables) {
  // The nonzero slope at the end matters for the single node below, where it must have no effect.
  const Conditions c = {C::Parabolic, 0, C::FirstDerivative, 1.0f};
  // A solver without Init and one given empty tables must behave alike: NaN from each evaluator.
  const SplineSolver1D unset;
  const SplineSolver1D empty = Make({}, {}, c);
  for (const SplineSolver1D* s : {&unset, &empty}) {
    EXPECT_TRUE(std::isnan(s->GetValue(1.0f)));
    EXPECT_TRUE(std::isnan(s->GetFirstDerivative(1.0f)));
    EXPECT_TRUE(std::isnan(s->GetSecondDerivative(1.0f)));
  }
  // One node makes a constant function, so the derivatives are exactly zero everywhere and the
  // requested end slope of 1 is not applied.
  const SplineSolver1D single = Make({2.0f}, {7.5f}, c);
  for (float at : {-1.0f, 2.0f, 9.0f}) {
    EXPECT_EQ(single.GetValue(at), 7.5f);
    EXPECT_EQ(single.GetFirstDerivative(at), 0.0f);
    EXPECT_EQ(single.GetSecondDerivative(at), 0.0f);
  }
  // Ordinates shorter than the abscissae: only complete nodes count.
  std::mt19937 rng(2);
  // The abscissa 4 has no ordinate, so the table ends at 3 and the end condition applies there.
  ExpectSameBits(Make({0.0f, 1.0f, 3.0f, 4.0f}, {1.0f, 2.0f, 0.0f}, c),
                 Make({0.0f, 1.0f, 3.0f}, {1.0f, 2.0f, 0.0f}, c),
                 spline_test::Probes({0.0f, 1.0f, 3.0f}, rng));

  // Non-finite slopes, and no report, from a condition value
  // outside the enumeration, and equal abscissae.
  const SplineSolver1D unknown =
      Make({0.0f, 1.0f, 2.0f}, {0.0f, 1.0f, 0.0f}, {static_cast<C>(7), 0, C::Parabolic, 0});
  // In a system set up like the reference's, an unmatched start condition leaves the first row
  // zero, and elimination then divides by that zero pivot.
  EXPECT_FALSE(std::isfinite(unknown.GetValue(0.5f)));
  const SplineSolver1D repeated = Make({0.0f, 1.0f, 1.0f, 2.0f}, {0.0f, 1.0f, 3.0f, 0.0f}, c);
  // The two nodes at 1 enclose an interval of zero width, and the secant slope divides by that
  // width.
  EXPECT_FALSE(std::isfinite(repeated.GetFirstDerivative(1.0f)));
  // NaN abscissae are sorted last; the results are NaN, read in bounds.
  const float nan = std::nanf("");
  // The sorted order is 0, 1, 2, NaN. The probe 0.5 lies between ordinary nodes, yet it gives NaN
  // because back substitution carries the last slope into the earlier ones.
  const SplineSolver1D withNaN = Make({1.0f, nan, 0.0f, 2.0f}, {1.0f, 5.0f, 0.0f, 2.0f}, c);
  EXPECT_TRUE(std::isnan(withNaN.GetValue(0.5f)));
}

}  // namespace
