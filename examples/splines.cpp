// Numerics: a natural cubic spline through four nodes, and a bicubic surface through z = x y.
//
// The library reads its data folder when it loads, before main: run this from a folder whose
// ../../data/i18n/language.txt exists (it may be empty; then nothing is translated), or name a
// folder that holds language.txt in QUENFOLD_DATA_DIR, for example
//   mkdir -p i18n && : >i18n/language.txt && QUENFOLD_DATA_DIR="$PWD/i18n" ./splines
// Without one it ends at load with "Fatal Error: GettextWrapper: unable to read language
// settings."
#include <quenfold/splines.h>

#include <cmath>
#include <cstdio>
#include <vector>

int main() {
  const std::vector<float> xs{0, 1, 2, 4}, ys{0, 1, 0, 2};
  Math::SplineSolver1D spline;  // second derivative 0 at both ends
  spline.Init(xs, ys, Math::SplineSolver1D::SecondDerivative, 0.0f,
              Math::SplineSolver1D::SecondDerivative, 0.0f);
  std::printf("y(1.5) = %g, y'(1.5) = %g, y''(0) = %g\n", spline.GetValue(1.5f),
              spline.GetFirstDerivative(1.5f), spline.GetSecondDerivative(0.0f));

  const std::vector<float> gx{0, 1, 2}, gy{0, 1, 2};
  const std::vector<std::vector<float>> zs{{0, 0, 0}, {0, 1, 2}, {0, 2, 4}};  // zs[y][x]
  Math::SplineSolver2D surface;
  surface.Init(gx, gy, zs);
  float z, dzdx, dzdy, dzdxdy;
  surface.GetValues(1.5f, 0.5f, z, dzdx, dzdy, dzdxdy);
  std::printf("z(1.5, 0.5) = %g, dz/dx = %g, dz/dy = %g\n", z, dzdx, dzdy);
  return std::fabs(spline.GetValue(1.0f) - 1.0f) < 1e-5f && std::fabs(z - 0.75f) < 1e-5f ? 0 : 1;
}
