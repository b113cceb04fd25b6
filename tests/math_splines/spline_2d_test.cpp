/*
 * Checks the bicubic surface solver bit for bit against the plain reference and against pinned
 * results, and within tolerances against functions whose partial derivatives are known. Further
 * tests cover reordered axes, grids that do not match their axes, reuse and copies, and grids with
 * a single line or none. A grid is a list of rows: the first index follows y and the second
 * follows x, and the helpers that build or shuffle grids keep to this. Each test builds a solver
 * with Make and reads the value and three derivatives through Eval, usually at each pairing of two
 * probe lists.
 */
#include <gtest/gtest.h>
#include <quenfold/splines.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "tests/math_splines/reference.h"
#include "tests/math_splines/test_tables.h"

namespace {

using Math::SplineSolver2D;
using spline_test::Bits;
using Grid = std::vector<std::vector<float>>;

// One evaluation: the value, the x and y derivatives and the mixed derivative.
struct Result {
  float value, dx, dy, dxy;
};

// Gives the solver four separate variables, so no output overwrites another.
Result Eval(const SplineSolver2D& s, float x, float y) {
  Result r;
  s.GetValues(x, y, r.value, r.dx, r.dy, r.dxy);
  return r;
}

SplineSolver2D Make(const std::vector<float>& x, const std::vector<float>& y, const Grid& z) {
  SplineSolver2D s;
  s.Init(x, y, z);
  return s;
}

// Evaluates f in double and rounds once on storing, so the table carries only the rounding of its
// entries.
Grid Tabulate(const std::vector<float>& x, const std::vector<float>& y,
              const std::function<double(double, double)>& f) {
  Grid z(y.size(), std::vector<float>(x.size()));
  for (std::size_t r = 0; r < y.size(); ++r) {
    for (std::size_t c = 0; c < x.size(); ++c) {
      z[r][c] = static_cast<float>(f(x[c], y[r]));
    }
  }
  return z;
}

// Builds ny rows of nx values, although the arguments come in the order nx, ny.
Grid RandomGrid(std::size_t nx, std::size_t ny, std::mt19937& rng) {
  Grid z(ny);
  for (auto& row : z) row = spline_test::Ordinates(nx, rng);
  return z;
}

// Reorders the coordinates at random, carrying the grid's rows and columns.
void ShuffleGrid(std::vector<float>& x, std::vector<float>& y, Grid& z, std::mt19937& rng) {
  // px[c] is the old column that moves to place c, and py does the same for rows. With px = {2, 0,
  // 1}, coordinates {a, b, c} become {c, a, b}, and each row is rearranged by the same px, so
  // every value stays with its point.
  std::vector<std::size_t> px(x.size()), py(y.size());
  std::iota(px.begin(), px.end(), std::size_t{0});
  std::iota(py.begin(), py.end(), std::size_t{0});
  std::shuffle(px.begin(), px.end(), rng);
  std::shuffle(py.begin(), py.end(), rng);
  // New arrays are needed because writing in place would overwrite entries that have yet to be
  // read.
  std::vector<float> x2(x.size()), y2(y.size());
  Grid z2(y.size(), std::vector<float>(x.size()));
  for (std::size_t c = 0; c < x.size(); ++c) x2[c] = x[px[c]];
  for (std::size_t r = 0; r < y.size(); ++r) {
    y2[r] = y[py[r]];
    for (std::size_t c = 0; c < x.size(); ++c) z2[r][c] = z[py[r]][px[c]];
  }
  x = x2;
  y = y2;
  z = z2;
}

// A handful of probes per axis: nodes, midpoints, beyond both ends, random.
std::vector<float> AxisProbes(const std::vector<float>& sorted, std::mt19937& rng) {
  std::vector<float> all = spline_test::Probes(sorted, rng);
  // The tests evaluate every pair of probes, so the work grows with the product of both lists. The
  // cap gives at most 42 probes for 17 nodes and 48 for 20, about 2000 pairs; min keeps resize
  // from padding a shorter list with zeros.
  all.resize(std::min<std::size_t>(all.size(), 2 * sorted.size() + 8));
  return all;
}

// Probes for comparisons with exact functions: nodes, midpoints and random
// points inside, and points up to one end cell beyond either end, where the
// rounding noise of the cubic terms has not grown large yet.
std::vector<float> NearProbes(const std::vector<float>& sorted, std::mt19937& rng) {
  std::vector<float> p(sorted);
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    p.push_back(0.5f * (sorted[i] + sorted[i + 1]));
  }
  // Needs at least two nodes. For {0, 1, 3} the end cells are 1 and 2 wide, so the outside points
  // are -0.3, 3.6, -1 and 5.
  const float first = sorted[1] - sorted[0];
  const float last = sorted.back() - sorted[sorted.size() - 2];
  for (float t : {0.3f, 1.0f}) {
    p.push_back(sorted.front() - t * first);
    p.push_back(sorted.back() + t * last);
  }
  std::uniform_real_distribution<float> at(sorted.front(), sorted.back());
  for (int i = 0; i < 5; ++i) p.push_back(at(rng));
  return p;
}

// Compares all four results at each pair from px and py. A failed ASSERT ends only this helper, at
// the first difference.
void ExpectSameBits(const SplineSolver2D& a, const SplineSolver2D& b, const std::vector<float>& px,
                    const std::vector<float>& py) {
  for (float x : px) {
    for (float y : py) {
      const Result ra = Eval(a, x, y), rb = Eval(b, x, y);
      ASSERT_EQ(Bits(ra.value), Bits(rb.value)) << x << ", " << y;
      ASSERT_EQ(Bits(ra.dx), Bits(rb.dx)) << x << ", " << y;
      ASSERT_EQ(Bits(ra.dy), Bits(rb.dy)) << x << ", " << y;
      ASSERT_EQ(Bits(ra.dxy), Bits(rb.dxy)) << x << ", " << y;
    }
  }
}

// The lane-parallel derivative tables and the patch evaluation give the bits
// of the plain construction: selection sort, one spline per row and column.
// 20 rows make two blocks of rows, the second one partly filled.
TEST(Spline2D, MatchesStepByStepArithmeticBitForBit) {
  // Sizes are given as columns, then rows. Two nodes on an axis take the special case for a
  // straight line, and the unequal pairs would expose a mix-up of the two directions.
  std::mt19937 rng(29);
  const std::pair<std::size_t, std::size_t> sizes[] = {{2, 2}, {2, 5}, {5, 2},
                                                       {3, 3}, {7, 4}, {17, 20}};
  for (auto [nx, ny] : sizes) {
    std::vector<float> x = spline_test::Abscissae(nx, -2.0f, rng);
    std::vector<float> y = spline_test::Abscissae(ny, 3.0f, rng);
    Grid z = RandomGrid(nx, ny, rng);
    // The probes are drawn before the shuffle, since the cell midpoints and the points outside
    // depend on ascending nodes.
    const std::vector<float> px = AxisProbes(x, rng), py = AxisProbes(y, rng);
    ShuffleGrid(x, y, z, rng);
    const SplineSolver2D s = Make(x, y, z);
    reference::Spline2D r;
    r.Init(x, y, z);
    for (float a : px) {
      for (float b : py) {
        SCOPED_TRACE(testing::Message() << nx << "x" << ny << " at " << a << ", " << b);
        // The reference accumulates its sums in the variables it is given, so it needs four
        // distinct fields here.
        Result e;
        r.GetValues(a, b, e.value, e.dx, e.dy, e.dxy);
        const Result g = Eval(s, a, b);
        ASSERT_EQ(Bits(g.value), Bits(e.value));
        ASSERT_EQ(Bits(g.dx), Bits(e.dx));
        ASSERT_EQ(Bits(g.dy), Bits(e.dy));
        ASSERT_EQ(Bits(g.dxy), Bits(e.dxy));
      }
    }
  }
}

TEST(Spline2D, PinnedBits) {
  // Neither axis is in ascending order, so the pins also cover the sorting of rows and columns.
  const std::vector<float> x = {2.0f, 0.0f, 0.5f, 1.25f};
  const std::vector<float> y = {-1.0f, 1.5f, 0.0f};
  const Grid z = {
      {1.0f, 0.5f, -0.25f, 2.0f}, {0.0f, 3.0f, 1.0f, -1.0f}, {0.75f, 1.0f, 2.5f, 0.125f}};
  const SplineSolver2D s = Make(x, y, z);
  // Expected bits at one point. Two of the points lie inside a cell, one lies outside the grid on
  // both axes, and one is a node.
  const struct {
    float x, y;
    std::uint32_t value, dx, dy, dxy;
  } pins[] = {
      {0.3f, 0.2f, 0x4024e891, 0x400cf06f, 0x3f714bad, 0xbf68ea72},
      {1.9f, -0.7f, 0x3f87c6a5, 0xbf86b4cc, 0xbf952b73, 0x41076682},
      {-0.5f, 2.0f, 0x4163ee08, 0xc1cde504, 0x41a6b3a6, 0xc24462c9},
      {1.25f, 0.0f, 0x3e000020, 0xc02aaaa8, 0xbfb66674, 0xc01ad5d4},
  };
  for (const auto& p : pins) {
    const Result r = Eval(s, p.x, p.y);
    SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
    // At the node (1.25, 0) the table holds 0.125, but the pinned value is 32 units in the last
    // place higher. The node is read at the far corner of its cell, where sixteen rounded terms
    // add up, so the pin must not be tidied to 0.125.
    EXPECT_EQ(Bits(r.value), p.value);
    EXPECT_EQ(Bits(r.dx), p.dx);
    EXPECT_EQ(Bits(r.dy), p.dy);
    EXPECT_EQ(Bits(r.dxy), p.dxy);
  }
}

// Bicubic Hermite patches with exact node derivatives reproduce every
// polynomial of degree two or less in each variable, and Parabolic splines
// give exact derivatives for such tables: bilinear and biquadratic functions
// come back on any grid, also outside it.
TEST(Spline2D, ReproducesBilinearAndBiquadraticFunctions) {
  // A function together with its partial derivatives worked out by hand. The members are plain
  // function pointers, so the lambdas must not capture anything.
  struct Case {
    const char* name;
    double (*f)(double, double);
    double (*fx)(double, double);
    double (*fy)(double, double);
    double (*fxy)(double, double);
  };
  const Case cases[] = {
      {"bilinear", [](double x, double y) { return 0.5 + 2 * x - 1.5 * y + 0.75 * x * y; },
       [](double, double y) { return 2 + 0.75 * y; },
       [](double x, double) { return -1.5 + 0.75 * x; }, [](double, double) { return 0.75; }},
      {"biquadratic",
       [](double x, double y) {
         // The highest term is x * x * y * y, of degree two in each variable, which is the limit
         // of what Parabolic splines can return exactly.
         return 1 - x + 0.5 * x * x + 0.25 * y * y - 0.125 * x * x * y * y + x * y;
       },
       [](double x, double y) { return -1 + x - 0.25 * x * y * y + y; },
       [](double x, double y) { return 0.5 * y - 0.25 * x * x * y + x; },
       [](double x, double y) { return -0.5 * x * y + 1; }},
  };
  std::mt19937 rng(13);
  for (const Case& c : cases) {
    for (auto [nx, ny] :
         {std::pair{2u, 2u}, std::pair{3u, 2u}, std::pair{4u, 6u}, std::pair{9u, 5u}}) {
      // The name is wrapped in a string because comparing two character pointers would compare
      // addresses.
      const bool quadratic = std::string(c.name) == "biquadratic";
      // With two nodes on an axis the spline there is straight and cannot bend with the quadratic.
      // This case therefore runs only on the 4 by 6 and 9 by 5 grids.
      if (quadratic && (nx < 3 || ny < 3)) continue;  // two lines make a line
      std::vector<float> x = spline_test::Abscissae(nx, -1.5f, rng);
      std::vector<float> y = spline_test::Abscissae(ny, -0.5f, rng);
      const SplineSolver2D s = Make(x, y, Tabulate(x, y, c.f));
      for (float a : NearProbes(x, rng)) {
        for (float b : NearProbes(y, rng)) {
          SCOPED_TRACE(testing::Message()
                       << c.name << " " << nx << "x" << ny << " at " << a << ", " << b);
          const Result r = Eval(s, a, b);
          // The tolerance is relative for large values and absolute near zero. The mixed
          // derivative gets the most room because its table comes from two spline passes, one
          // after the other.
          const double scale = 1 + std::fabs(c.f(a, b));
          EXPECT_NEAR(r.value, c.f(a, b), 2e-4 * scale);
          EXPECT_NEAR(r.dx, c.fx(a, b), 2e-3 * scale);
          EXPECT_NEAR(r.dy, c.fy(a, b), 2e-3 * scale);
          EXPECT_NEAR(r.dxy, c.fxy(a, b), 1e-2 * scale);
        }
      }
    }
  }
}

// With two nodes in each direction, all the splines are lines, so the surface must be the plain
// bilinear blend of the four corners, outside the cell as well.
TEST(Spline2D, TwoByTwoGridIsBilinear) {
  const std::vector<float> x = {3.0f, 1.0f};
  const std::vector<float> y = {0.5f, 2.0f};
  const Grid z = {{4.0f, -1.0f}, {2.0f, 0.5f}};  // z[r][c] at (x[c], y[r])
  const SplineSolver2D s = Make(x, y, z);
  // In ascending order: corners (1, 0.5) = -1, (3, 0.5) = 4, (1, 2) = 0.5,
  // (3, 2) = 2.
  auto bilinear = [](double a, double b) {
    // Maps the cell to the unit square; its sides are 2 and 1.5 long.
    const double u = (a - 1) / 2, v = (b - 0.5) / 1.5;
    return -1 * (1 - u) * (1 - v) + 4 * u * (1 - v) + 0.5 * (1 - u) * v + 2 * u * v;
  };
  // A bilinear surface has one mixed derivative everywhere: the alternating sum of the corners
  // over the cell's area, here -3.5 / 3, or about -1.167.
  const float mixed = (2.0f - 0.5f - 4.0f + -1.0f) / ((3.0f - 1.0f) * (2.0f - 0.5f));
  for (float a : {-2.0f, 1.0f, 1.7f, 3.0f, 6.0f}) {
    for (float b : {-1.0f, 0.5f, 1.2f, 2.0f, 4.5f}) {
      const Result r = Eval(s, a, b);
      EXPECT_NEAR(r.value, bilinear(a, b), 1e-4 * (1 + std::fabs(bilinear(a, b))))
          << a << ", " << b;
      EXPECT_NEAR(r.dxy, mixed, 1e-4f) << a << ", " << b;
    }
  }
}

TEST(Spline2D, NodesGiveTheirValues) {
  std::mt19937 rng(31);
  std::vector<float> x = spline_test::Abscissae(6, 0.0f, rng);
  std::vector<float> y = spline_test::Abscissae(5, 0.0f, rng);
  const Grid z = RandomGrid(6, 5, rng);
  const SplineSolver2D s = Make(x, y, z);
  // Only the corner with the smallest x and y is certain to be exact: both local coordinates are
  // zero there, and only the constant term is left. Other nodes sit on the far side of their cell
  // in at least one direction and pick up rounding.
  EXPECT_EQ(Bits(Eval(s, x[0], y[0]).value), Bits(z[0][0]));
  for (std::size_t r = 0; r < y.size(); ++r) {
    for (std::size_t c = 0; c < x.size(); ++c) {
      EXPECT_NEAR(Eval(s, x[c], y[r]).value, z[r][c], 2e-4f) << r << ", " << c;
    }
  }
}

// Sorting only moves values, so each arrangement of the same points must reach the same sorted
// grid and from there the same bits.
TEST(Spline2D, OrderOfTheCoordinatesDoesNotMatter) {
  std::mt19937 rng(37);
  const std::vector<float> x = spline_test::Abscissae(7, -3.0f, rng);
  const std::vector<float> y = spline_test::Abscissae(6, 1.0f, rng);
  const Grid z = RandomGrid(7, 6, rng);
  const std::vector<float> px = AxisProbes(x, rng), py = AxisProbes(y, rng);
  const SplineSolver2D ascending = Make(x, y, z);
  // Descending in both directions.
  std::vector<float> xd(x.rbegin(), x.rend()), yd(y.rbegin(), y.rend());
  Grid zd(z.rbegin(), z.rend());
  // The rows were reversed on construction to follow yd; this reverses the columns to follow xd.
  for (auto& row : zd) std::reverse(row.begin(), row.end());
  ExpectSameBits(ascending, Make(xd, yd, zd), px, py);
  std::vector<float> xm = x, ym = y;
  Grid zm = z;
  ShuffleGrid(xm, ym, zm, rng);
  ExpectSameBits(ascending, Make(xm, ym, zm), px, py);
}

TEST(Spline2D, InitReplacesEverythingAndIgnoresWhatTheGridDoesNotUse) {
  std::mt19937 rng(41);
  const std::vector<float> x = {0.0f, 1.0f, 2.5f};
  const std::vector<float> y = {-1.0f, 0.0f, 2.0f, 2.5f};
  const Grid z = RandomGrid(3, 4, rng);
  const std::vector<float> px = AxisProbes(x, rng), py = AxisProbes(y, rng);
  const SplineSolver2D fresh = Make(x, y, z);

  // Longer rows and extra rows have no effect.
  Grid bigger = z;
  // Every row gets a fourth value although x has three nodes, and the grid then gets a fifth row
  // although y has four.
  for (auto& row : bigger) row.push_back(100.0f);
  bigger.push_back({1.0f, 2.0f, 3.0f, 4.0f});
  ExpectSameBits(fresh, Make(x, y, bigger), px, py);
  // Coordinates without values are ignored: the grid is what zs covers.
  Grid shortRow = z;
  // A single short row narrows the whole grid: with two values in row 2, only the first two
  // columns count in any row, and the coordinate 2.5 drops out.
  shortRow[2].resize(2);
  ExpectSameBits(
      Make({0.0f, 1.0f}, y,
           Grid{{z[0][0], z[0][1]}, {z[1][0], z[1][1]}, {z[2][0], z[2][1]}, {z[3][0], z[3][1]}}),
      Make(x, y, shortRow), px, py);
  // Two rows for four y coordinates leave only -1 and 0 in use.
  ExpectSameBits(Make(x, {-1.0f, 0.0f}, Grid{z[0], z[1]}), Make(x, y, Grid{z[0], z[1]}), px, py);

  // A second Init leaves no trace of a larger first one; copies keep theirs.
  SplineSolver2D reused = Make(spline_test::Abscissae(30, 0.0f, rng),
                               spline_test::Abscissae(25, 0.0f, rng), RandomGrid(30, 25, rng));
  // Both copies have to be taken before the second Init, while reused still holds the 30 by 25
  // surface.
  const SplineSolver2D snapshot = reused;
  SplineSolver2D assigned;
  assigned = reused;
  reused.Init(x, y, z);
  ExpectSameBits(reused, fresh, px, py);
  ExpectSameBits(assigned, snapshot, px, py);
  // The copies are compared only with each other above, which would also hold if both had followed
  // the second Init. This shows that the snapshot still differs from the new surface.
  EXPECT_NE(Bits(Eval(snapshot, 0.5f, 0.5f).value), Bits(Eval(fresh, 0.5f, 0.5f).value));
}

TEST(Spline2D, DegenerateGrids) {
  const SplineSolver2D unset;
  // Coordinates without a single row are an empty grid, which must give the same NaN results as a
  // solver that was never initialised.
  const SplineSolver2D empty = Make({1.0f, 2.0f}, {}, {});
  for (const SplineSolver2D* s : {&unset, &empty}) {
    const Result r = Eval(*s, 1.5f, 0.0f);
    EXPECT_TRUE(std::isnan(r.value) && std::isnan(r.dx) && std::isnan(r.dy) && std::isnan(r.dxy));
  }
  // A single line in a direction: the surface is the spline along the other
  // direction, constant along this one.
  const std::vector<float> ys = {0.0f, 1.0f, 3.0f};
  const std::vector<float> column = {2.0f, -1.0f, 0.5f};
  // Parabolic ends are used because the expected match is with the splines that the surface runs
  // along its axes.
  Math::SplineSolver1D line;
  line.Init(ys, column, Math::SplineSolver1D::Parabolic, 0, Math::SplineSolver1D::Parabolic, 0);
  // The same three values are laid out as three rows of one and as one row of three, so both
  // directions are tested against one line.
  const SplineSolver2D singleColumn = Make({4.0f}, ys, {{2.0f}, {-1.0f}, {0.5f}});
  const SplineSolver2D singleRow = Make(ys, {4.0f}, {column});
  for (float at : {-1.0f, 0.5f, 2.0f, 5.0f}) {
    // The coordinate across the line, 10 here and -3 below, is far from the node at 4 and must
    // have no influence.
    const Result c = Eval(singleColumn, 10.0f, at);
    EXPECT_NEAR(c.value, line.GetValue(at), 1e-4f) << at;
    EXPECT_NEAR(c.dy, line.GetFirstDerivative(at), 1e-3f) << at;
    // Exact comparison is meant: along a direction with one node the derivative is zero itself,
    // not a small remainder of rounding.
    EXPECT_EQ(c.dx, 0.0f);
    EXPECT_EQ(c.dxy, 0.0f);
    const Result r = Eval(singleRow, at, -3.0f);
    EXPECT_NEAR(r.value, line.GetValue(at), 1e-4f) << at;
    EXPECT_NEAR(r.dx, line.GetFirstDerivative(at), 1e-3f) << at;
    EXPECT_EQ(r.dy, 0.0f);
    EXPECT_EQ(r.dxy, 0.0f);
  }
  // A single point extends to a constant surface, also far away from the point.
  const Result point = Eval(Make({1.0f}, {1.0f}, {{6.0f}}), 3.0f, -2.0f);
  EXPECT_EQ(point.value, 6.0f);
  EXPECT_EQ(point.dx, 0.0f);
  EXPECT_EQ(point.dy, 0.0f);
  EXPECT_EQ(point.dxy, 0.0f);

  // Equal coordinates give non-finite results, without a read outside.
  const Result repeated =
      Eval(Make({0.0f, 1.0f, 1.0f}, {0.0f, 1.0f}, {{0, 1, 2}, {1, 2, 3}}), 1.0f, 0.5f);
  // The columns at 1 enclose a cell of zero width, so the slope along x divides by zero.
  EXPECT_FALSE(std::isfinite(repeated.dx));

  // One variable passed for two results receives the later one.
  const SplineSolver2D s = Make({0.0f, 1.0f}, {0.0f, 1.0f}, {{0.0f, 1.0f}, {2.0f, 5.0f}});
  const Result distinct = Eval(s, 0.25f, 0.5f);
  float shared, dy, dxy;
  // The value here is 1.5 and the x derivative is 2. Both are written to shared, and the
  // derivative must be the one that remains, with dy unaffected.
  s.GetValues(0.25f, 0.5f, shared, shared, dy, dxy);
  EXPECT_EQ(Bits(shared), Bits(distinct.dx));
  EXPECT_EQ(Bits(dy), Bits(distinct.dy));
}

}  // namespace
