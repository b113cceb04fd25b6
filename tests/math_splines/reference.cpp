/*
 * Builds cubic splines in single precision, in one and two dimensions, one plain operation at a
 * time. In one dimension, Init sorts the nodes, solves a tridiagonal system for the slope at each
 * node and turns the slopes into four coefficients per interval, which the evaluators read after a
 * binary search. In two dimensions, Init sorts both axes together with the grid and runs
 * one-dimensional splines along rows and columns to tabulate node derivatives, from which
 * GetValues builds the patch of one cell at each call. Init must come before any evaluation and
 * needs at least two nodes per axis. Regrouping a float expression can change the last bits, and
 * the tests compare bits.
 */
#include "tests/math_splines/reference.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace reference {

// Returns the left index of the interval holding x. Points below the first node get 0 and points
// above the last get n - 2, so the end cubics also extrapolate. For nodes {0, 1, 3} and x = 1, mid
// is 1, hi becomes 1 and the result is 0.
int FindSegment(const std::vector<float>& nodes, float x) {
  int lo = 0;
  int hi = static_cast<int>(nodes.size()) - 1;
  while (lo < hi - 1) {
    const int mid = (lo + hi) / 2;
    // With <=, a node belongs to the interval on its left; < would move it to the right one and
    // change the bits read there.
    if (x <= nodes[mid]) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return lo;
}

// Forward elimination removes the sub-diagonal a, then back substitution fills out from the last
// row up. a[0] and the last c are not read, out must already hold n elements, and there is no
// pivoting, so a zero on the reduced diagonal gives non-finite results.
void SolveTridiagonal(const std::vector<float>& a, const std::vector<float>& b,
                      const std::vector<float>& c, const std::vector<float>& d,
                      std::vector<float>& out) {
  const int n = static_cast<int>(a.size());
  std::vector<float> bw = b;
  std::vector<float> dw = d;
  for (int i = 1; i < n; ++i) {
    const float w = a[i] / bw[i - 1];
    bw[i] = bw[i] - w * c[i - 1];
    dw[i] = dw[i] - w * dw[i - 1];
  }
  out[n - 1] = dw[n - 1] / bw[n - 1];
  for (int i = n - 2; i >= 0; --i) out[i] = (dw[i] - c[i] * out[i + 1]) / bw[i];
}

void Spline1D::Init(const std::vector<float>& xs, const std::vector<float>& ys, Condition start,
                    float startValue, Condition end, float endValue) {
  const int n = static_cast<int>(xs.size());
  x_.resize(xs.size());
  y_.resize(ys.size());
  std::vector<int> index(n);
  std::iota(index.begin(), index.end(), 0);
  // Sorting indices lets one permutation carry both arrays: xs {3, 1, 2} gives {1, 2, 0}. ys must
  // be at least as long as xs.
  std::sort(index.begin(), index.end(), [&](int a, int b) { return xs[a] < xs[b]; });
  for (int j = 0; j < n; ++j) {
    x_[j] = xs[index[j]];
    y_[j] = ys[index[j]];
  }
  std::vector<float> slopes;
  CalcDerivatives(start, startValue, end, endValue, slopes);
  CalcCoefficients(slopes);
}

// Sets up one equation per node, with the slopes as unknowns: the first and last rows come from
// the end conditions, the others from continuity.
void Spline1D::CalcDerivatives(Condition start, float startValue, Condition end, float endValue,
                               std::vector<float>& slopes) const {
  const std::vector<float>& x = x_;
  const std::vector<float>& y = y_;
  const int n = static_cast<int>(x.size());
  const int L = n - 1;
  // Here both end rows would read m0 + m1 = twice the secant slope, a singular system whose second
  // pivot is 1 - 1 = 0, so the line's slope is set directly.
  if (n == 2 && start == Math::SplineSolver1D::Parabolic &&
      end == Math::SplineSolver1D::Parabolic) {
    slopes.resize(2);
    slopes[0] = (y[1] - y[0]) / (x[1] - x[0]);
    slopes[1] = slopes[0];
    return;
  }
  std::vector<float> a(n, 0.0f), b(n, 0.0f), c(n, 0.0f), d(n, 0.0f);
  slopes.resize(n);
  switch (start) {
    case Math::SplineSolver1D::Parabolic:
      // Slopes that sum to twice the secant slope make the cubic coefficient of the first interval
      // zero.
      b[0] = 1.0f;
      c[0] = 1.0f;
      d[0] = (2.0f * (y[1] - y[0])) / (x[1] - x[0]);
      break;
    case Math::SplineSolver1D::FirstDerivative:
      b[0] = 1.0f;
      d[0] = startValue;
      break;
    case Math::SplineSolver1D::SecondDerivative: {
      b[0] = 2.0f;
      c[0] = 1.0f;
      const float q = (3.0f * (y[1] - y[0])) / (x[1] - x[0]);
      // Follows from setting twice the quadratic coefficient equal to startValue. At the other end
      // the matching term is added, because the second derivative is taken at the interval's right
      // side.
      d[0] = q - (x[1] - x[0]) * (0.5f * startValue);
      break;
    }
  }
  // Each interior row makes the second derivatives of both neighbours agree at node i. The widths
  // are crossed: a holds the right one, c the left one. With equal spacing h the row reduces to
  // m[i-1] + 4m[i] + m[i+1] = 3(y[i+1] - y[i-1]) / h.
  for (int i = 1; i <= n - 2; ++i) {
    a[i] = x[i + 1] - x[i];
    b[i] = 2.0f * (x[i + 1] - x[i - 1]);
    c[i] = x[i] - x[i - 1];
    const float q1 = (3.0f * (y[i] - y[i - 1])) / (x[i] - x[i - 1]);
    const float p1 = (x[i + 1] - x[i]) * q1;
    const float q2 = (3.0f * (y[i + 1] - y[i])) / (x[i + 1] - x[i]);
    d[i] = (x[i] - x[i - 1]) * q2 + p1;
  }
  switch (end) {
    case Math::SplineSolver1D::Parabolic:
      a[L] = 1.0f;
      b[L] = 1.0f;
      d[L] = (2.0f * (y[L] - y[L - 1])) / (x[L] - x[L - 1]);
      break;
    case Math::SplineSolver1D::FirstDerivative:
      b[L] = 1.0f;
      d[L] = endValue;
      break;
    case Math::SplineSolver1D::SecondDerivative: {
      a[L] = 1.0f;
      b[L] = 2.0f;
      const float q = (3.0f * (y[L] - y[L - 1])) / (x[L] - x[L - 1]);
      d[L] = (x[L] - x[L - 1]) * (0.5f * endValue) + q;
      break;
    }
  }
  SolveTridiagonal(a, b, c, d, slopes);
}

// Converts end values and slopes to powers of the offset from the left node. With h = 2, values 0
// and 4 and slopes 0 and 4, the coefficients are 0, 0, (12 - 0 - 8) / 4 = 1 and (8 + 0 - 8) / 8 =
// 0, the parabola t * t.
void Spline1D::CalcCoefficients(const std::vector<float>& m) {
  const std::vector<float>& x = x_;
  const std::vector<float>& y = y_;
  const int n = static_cast<int>(x.size());
  coefficients_.resize(4 * n - 4);
  for (int k = 0; k <= n - 2; ++k) {
    const float h = x[k + 1] - x[k];
    const float h2 = h * h;
    const float h3 = h * h2;
    coefficients_[4 * k] = y[k];
    coefficients_[4 * k + 1] = m[k];
    coefficients_[4 * k + 2] = ((3.0f * (y[k + 1] - y[k]) - 2.0f * m[k] * h) - m[k + 1] * h) / h2;
    coefficients_[4 * k + 3] = (m[k + 1] * h + (m[k] * h + 2.0f * (y[k] - y[k + 1]))) / h3;
  }
}

// Overwrites x with its offset from the interval's left node, negative below the table, and
// returns the index of that interval's first coefficient.
int Spline1D::CalcInterpolationInfo(float& x) const {
  const int k = FindSegment(x_, x);
  x = x - x_[k];
  return 4 * k;
}

float Spline1D::GetValue(float x) const {
  const int i = CalcInterpolationInfo(x);
  const float* c = &coefficients_[i];
  return ((c[3] * x + c[2]) * x + c[1]) * x + c[0];
}

float Spline1D::GetFirstDerivative(float x) const {
  const int i = CalcInterpolationInfo(x);
  const float* c = &coefficients_[i];
  return ((3.0f * x) * x) * c[3] + ((2.0f * x) * c[2] + c[1]);
}

float Spline1D::GetSecondDerivative(float x) const {
  const int i = CalcInterpolationInfo(x);
  const float* c = &coefficients_[i];
  return (6.0f * x) * c[3] + 2.0f * c[2];
}

void Spline2D::Init(const std::vector<float>& xs, const std::vector<float>& ys,
                    const std::vector<std::vector<float>>& zs) {
  const int nx = static_cast<int>(xs.size());
  const int ny = static_cast<int>(ys.size());
  x_ = xs;
  y_ = ys;
  z_ = zs;
  // Selection sort that swaps a whole column with each coordinate, so z_[r][c] stays the value at
  // (x_[c], y_[r]). FindSegment needs the ascending order.
  for (int i = 0; i < nx; ++i) {
    int k = i;
    for (int j = i + 1; j < nx; ++j) {
      if (x_[k] > x_[j]) k = j;
    }
    if (k != i) {
      for (int r = 0; r < ny; ++r) std::swap(z_[r][i], z_[r][k]);
      std::swap(x_[i], x_[k]);
    }
  }
  for (int i = 0; i < ny; ++i) {
    int k = i;
    for (int j = i + 1; j < ny; ++j) {
      if (y_[k] > y_[j]) k = j;
    }
    if (k != i) {
      for (int c = 0; c < nx; ++c) std::swap(z_[i][c], z_[k][c]);
      std::swap(y_[i], y_[k]);
    }
  }
  zx_.assign(ny, std::vector<float>(nx, 0.0f));
  zy_ = zx_;
  zxy_ = zx_;
  const Condition p = Math::SplineSolver1D::Parabolic;
  for (int r = 0; r < ny; ++r) {
    Spline1D s;
    s.Init(x_, z_[r], p, 0.0f, p, 0.0f);
    // From the second node on, the slope is evaluated at the right end of the interval to the
    // left, so it can differ in the last bits from the solved slope.
    for (int c = 0; c < nx; ++c) zx_[r][c] = s.GetFirstDerivative(x_[c]);
  }
  std::vector<float> column(ny);
  for (int c = 0; c < nx; ++c) {
    for (int r = 0; r < ny; ++r) column[r] = z_[r][c];
    Spline1D s;
    s.Init(y_, column, p, 0.0f, p, 0.0f);
    for (int r = 0; r < ny; ++r) zy_[r][c] = s.GetFirstDerivative(y_[r]);
  }
  // The mixed derivative is the x slope of the y slopes, so zy_ must be complete by now.
  for (int r = 0; r < ny; ++r) {
    Spline1D s;
    s.Init(x_, zy_[r], p, 0.0f, p, 0.0f);
    for (int c = 0; c < nx; ++c) zxy_[r][c] = s.GetFirstDerivative(x_[c]);
  }
}

void Spline2D::GetValues(float x, float y, float& value, float& derivX, float& derivY,
                         float& derivXY) const {
  const int i = FindSegment(x_, x);
  const int j = FindSegment(y_, y);
  const float gx = 1.0f / (x_[i + 1] - x_[i]);
  const float u = (x - x_[i]) * gx;
  const float gy = 1.0f / (y_[j + 1] - y_[j]);
  const float v = (y - y_[j]) * gy;
  const float gxy = gx * gy;
  const float up[4] = {1.0f, u, u * u, u * (u * u)};
  const float vp[4] = {1.0f, v, v * v, v * (v * v)};
  // Corner 10 is row j, column i + 1.
  const float f00 = z_[j][i], f10 = z_[j][i + 1];
  const float f01 = z_[j + 1][i], f11 = z_[j + 1][i + 1];
  // Dividing by gx multiplies by the cell width, which turns an x derivative into one by u, as the
  // unit-square formulas below need.
  const float p00 = zx_[j][i] / gx, p10 = zx_[j][i + 1] / gx;
  const float p01 = zx_[j + 1][i] / gx, p11 = zx_[j + 1][i + 1] / gx;
  const float q00 = zy_[j][i] / gy, q10 = zy_[j][i + 1] / gy;
  const float q01 = zy_[j + 1][i] / gy, q11 = zy_[j + 1][i + 1] / gy;
  const float r00 = zxy_[j][i] / gxy, r10 = zxy_[j][i + 1] / gxy;
  const float r01 = zxy_[j + 1][i] / gxy, r11 = zxy_[j + 1][i + 1] / gxy;
  // a[k][l] is the coefficient of u^k * v^l.
  float a[4][4];
  a[0][0] = f00;
  a[0][1] = q00;
  a[0][2] = 3 * f01 - 3 * f00 - 2 * q00 - q01;
  a[0][3] = 2 * f00 - 2 * f01 + q00 + q01;
  a[1][0] = p00;
  a[1][1] = r00;
  a[1][2] = 3 * p01 - 3 * p00 - 2 * r00 - r01;
  a[1][3] = 2 * p00 - 2 * p01 + r00 + r01;
  a[2][0] = 3 * f10 - 3 * f00 - 2 * p00 - p10;
  a[2][1] = 3 * q10 - 3 * q00 - 2 * r00 - r10;
  a[2][2] = 9 * (f00 - f10 + f11 - f01) + 6 * p00 + 3 * p10 - 3 * p11 - 6 * p01 + 6 * q00 -
            6 * q10 - 3 * q11 + 3 * q01 + 4 * r00 + 2 * r10 + r11 + 2 * r01;
  a[2][3] = 6 * (f10 - f00 + f01 - f11) - 4 * p00 - 2 * p10 + 2 * p11 + 4 * p01 - 3 * q00 +
            3 * q10 + 3 * q11 - 3 * q01 - 2 * r00 - r10 - r11 - 2 * r01;
  a[3][0] = 2 * f00 - 2 * f10 + p00 + p10;
  a[3][1] = 2 * q00 - 2 * q10 + r00 + r10;
  a[3][2] = 6 * (f10 - f00 + f01 - f11) - 3 * p00 - 3 * p10 + 3 * p11 + 3 * p01 - 4 * q00 +
            4 * q10 + 2 * q11 - 2 * q01 - 2 * r00 - 2 * r10 - r11 - r01;
  a[3][3] = 4 * (f00 - f10 + f11 - f01) + 2 * p00 + 2 * p10 - 2 * p11 - 2 * p01 + 2 * q00 -
            2 * q10 - 2 * q11 + 2 * q01 + r00 + r10 + r11 + r01;
  // The sums build up directly in the outputs, so the caller must pass four distinct variables.
  value = 0;
  derivX = 0;
  derivY = 0;
  derivXY = 0;
  for (int k = 0; k < 4; ++k) {
    for (int l = 0; l < 4; ++l) {
      const float fk = static_cast<float>(k);
      const float fl = static_cast<float>(l);
      value += a[k][l] * up[k] * vp[l];
      // The factor gx converts the u derivative back to x; the test on k keeps up[k - 1] inside
      // the array.
      if (k >= 1) derivX += gx * fk * a[k][l] * up[k - 1] * vp[l];
      if (l >= 1) derivY += gy * fl * a[k][l] * up[k] * vp[l - 1];
      if (k >= 1 && l >= 1) {
        derivXY += gxy * fk * fl * a[k][l] * up[k - 1] * vp[l - 1];
      }
    }
  }
}

}  // namespace reference
