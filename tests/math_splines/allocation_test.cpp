// Evaluation allocates nothing: every allocation of the program while the
// splines are evaluated is counted.
#include <gtest/gtest.h>
#include <quenfold/splines.h>

#include <vector>

#include "tests/support/counted_allocations.h"

namespace {

TEST(SplineEvaluation, AllocatesNothing) {
  const std::vector<float> x = {0.0f, 1.0f, 2.5f, 3.0f, 5.0f};
  const std::vector<float> y = {1.0f, -1.0f, 2.0f, 0.0f, 1.0f};
  Math::SplineSolver1D s;
  s.Init(x, y, Math::SplineSolver1D::Parabolic, 0, Math::SplineSolver1D::FirstDerivative, 1);
  Math::SplineSolver2D g;
  g.Init(x, y, std::vector<std::vector<float>>(5, y));
  // A single node in x leaves no interval in that direction, a case the evaluation has to handle
  // too.
  Math::SplineSolver2D single;
  single.Init({1.0f}, y, std::vector<std::vector<float>>(5, {2.0f}));

  // Counting starts after the `Init` calls, so storage they set up is not counted.
  quenfold_test::startCountingAllocations();
  float sum = 0, v, dx, dy, dxy;
  // Runs from -2 to 6.75, past both ends of the nodes 0 to 5, so evaluation outside the table is
  // counted as well.
  for (float at = -2.0f; at < 7.0f; at += 0.25f) {
    sum += s.GetValue(at) + s.GetFirstDerivative(at) + s.GetSecondDerivative(at);
    g.GetValues(at, 0.5f * at, v, dx, dy, dxy);
    sum += v + dx + dy + dxy;
    single.GetValues(at, at, v, dx, dy, dxy);
    sum += v + dx + dy + dxy;
  }
  // Counting stops while the argument is evaluated, before a failure message could allocate.
  EXPECT_EQ(quenfold_test::stopCountingAllocations(), 0);
  volatile float sink = sum;  // keeps the loop
  (void)sink;
}

}  // namespace
