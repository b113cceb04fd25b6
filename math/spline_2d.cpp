// Bicubic spline surface.
//
// The node derivatives come from cubic splines (Parabolic at both ends)
// along every row and column, read back with the one-dimensional spline's
// first derivative at the nodes. All splines along one axis share their
// abscissae, so everything of their systems except the right-hand side (the
// widths, the forward elimination's multipliers and eliminated diagonal, the
// interval each node is read from) is worked out once per axis. The splines
// themselves are then solved side by side, one lane per row or column, with
// the loops over the lanes innermost: the arithmetic of each lane is exactly
// that of Math::SplineSolver1D, and the compiler turns the lanes into vector
// instructions.
#include <quenfold/splines.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "math/spline_kernels.h"

namespace Math {
namespace {

using quenfold::math::findSegmentIn;

// What the Parabolic splines through abscissae x[0 ... n-1] have in common.
class Axis {
 public:
  Axis(const float* x, std::size_t n) : n_(n) {
    if (n < 2) return;
    h_.resize(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) h_[i] = x[i + 1] - x[i];
    if (n > 2) {
      const std::size_t last = n - 1;
      w_.assign(n, 0.0f);
      diag_.assign(n, 0.0f);
      super_.assign(n, 0.0f);
      diag_[0] = 1.0f;
      super_[0] = 1.0f;
      for (std::size_t i = 1; i < last; ++i) {
        const float b = 2.0f * (x[i + 1] - x[i - 1]);
        w_[i] = h_[i] / diag_[i - 1];
        diag_[i] = b - w_[i] * super_[i - 1];
        super_[i] = x[i] - x[i - 1];
      }
      w_[last] = 1.0f / diag_[last - 1];
      diag_[last] = 1.0f - w_[last] * super_[last - 1];
    }
    // The derivative at node r is read where FindSegment puts x[r]: the
    // interval on its left, at local abscissa t.
    segment_.resize(n);
    t3_.resize(n);
    t2_.resize(n);
    for (std::size_t r = 0; r < n; ++r) {
      const std::size_t k =
          static_cast<std::size_t>(findSegmentIn(x, static_cast<std::ptrdiff_t>(n), x[r]));
      const float t = x[r] - x[k];
      segment_[r] = k;
      t3_[r] = (3.0f * t) * t;
      t2_[r] = 2.0f * t;
    }
  }

  // For `lanes` splines at once, lane l's ordinates at y[i * ld + l] for
  // node i, writes the first derivative at every node to out[i * ld + l].
  // slopes is working storage of n * ld floats, carry of ld floats.
  void nodeDerivatives(const float* __restrict y, std::size_t ld, std::size_t lanes,
                       float* __restrict slopes, float* __restrict carry,
                       float* __restrict out) const {
    const std::size_t n = n_;
    if (n < 2) {
      // A single node: the constant spline.
      for (std::size_t l = 0; l < lanes; ++l) out[l] = 0.0f;
      return;
    }
    const float* h = h_.data();
    if (n == 2) {
      for (std::size_t l = 0; l < lanes; ++l) {
        const float slope = (y[ld + l] - y[l]) / h[0];
        slopes[l] = slope;
        slopes[ld + l] = slope;
      }
    } else {
      solve(y, ld, lanes, slopes, carry);
    }
    for (std::size_t r = 0; r < n; ++r) {
      const std::size_t k = segment_[r];
      const float hk = h[k];
      const float h2 = hk * hk;
      const float h3 = hk * h2;
      const float t3 = t3_[r];
      const float t2 = t2_[r];
      const float* y0 = y + k * ld;
      const float* y1 = y0 + ld;
      const float* m0 = slopes + k * ld;
      const float* m1 = m0 + ld;
      float* o = out + r * ld;
      for (std::size_t l = 0; l < lanes; ++l) {
        const float c1 = m0[l];
        const float c2 = ((3.0f * (y1[l] - y0[l]) - 2.0f * m0[l] * hk) - m1[l] * hk) / h2;
        const float c3 = (m1[l] * hk + (m0[l] * hk + 2.0f * (y0[l] - y1[l]))) / h3;
        o[l] = t3 * c3 + (t2 * c2 + c1);
      }
    }
  }

 private:
  // Forward elimination and back substitution of n >= 3 rows for every
  // lane; the slopes replace the eliminated right-hand sides in place.
  void solve(const float* __restrict y, std::size_t ld, std::size_t lanes, float* __restrict m,
             float* __restrict q) const {
    const std::size_t last = n_ - 1;
    const float* h = h_.data();
    for (std::size_t l = 0; l < lanes; ++l) {
      const float dy = y[ld + l] - y[l];
      m[l] = (2.0f * dy) / h[0];
      q[l] = (3.0f * dy) / h[0];
    }
    for (std::size_t i = 1; i < last; ++i) {
      const float hLeft = h[i - 1];
      const float hRight = h[i];
      const float w = w_[i];
      const float* yi = y + i * ld;
      const float* yn = yi + ld;
      const float* mp = m + (i - 1) * ld;
      float* mi = m + i * ld;
      for (std::size_t l = 0; l < lanes; ++l) {
        const float p1 = hRight * q[l];
        const float q2 = (3.0f * (yn[l] - yi[l])) / hRight;
        const float d = hLeft * q2 + p1;
        mi[l] = d - w * mp[l];
        q[l] = q2;
      }
    }
    {
      const float w = w_[last];
      const float* yl = y + last * ld;
      const float* yp = yl - ld;
      const float* mp = m + (last - 1) * ld;
      float* ml = m + last * ld;
      const float diag = diag_[last];
      for (std::size_t l = 0; l < lanes; ++l) {
        const float d = (2.0f * (yl[l] - yp[l])) / h[last - 1];
        ml[l] = (d - w * mp[l]) / diag;
      }
    }
    for (std::size_t i = last; i-- > 0;) {
      const float super = super_[i];
      const float diag = diag_[i];
      float* mi = m + i * ld;
      const float* mn = mi + ld;
      for (std::size_t l = 0; l < lanes; ++l) {
        mi[l] = (mi[l] - super * mn[l]) / diag;
      }
    }
  }

  std::size_t n_;
  std::vector<float> h_;              // interval widths
  std::vector<float> w_;              // elimination multipliers, w_[0] unused
  std::vector<float> diag_;           // eliminated diagonal
  std::vector<float> super_;          // super-diagonal
  std::vector<std::size_t> segment_;  // interval each node is read from
  std::vector<float> t3_, t2_;        // (3t)t and 2t of each node in it
};

// Rows of the x splines solved side by side.
constexpr std::size_t kRowBlock = 16;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Four floats handled lane by lane. Every lane of a product or sum is the
// IEEE single-precision operation of its own lane, so a lane gives exactly
// the bits of the scalar expression it stands for.
using Lanes = float __attribute__((vector_size(16)));
using LaneBits = std::int32_t __attribute__((vector_size(16)));

inline Lanes load(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Zero in the lanes whose mask is 0.
inline Lanes keep(Lanes v, LaneBits mask) {
  LaneBits b;
  std::memcpy(&b, &v, sizeof b);
  b &= mask;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// One axis of the cell holding a coordinate: its first grid line, the
// offset in nodes to the second (0 on a single-line axis), the local
// coordinate, the chain rule factor g = 1 / width (0 on a single-line axis,
// where nothing varies), and what the node derivatives are divided by to
// scale them to the unit cell (g, or 1 on a single-line axis, whose
// derivatives are 0).
struct CellAxis {
  std::ptrdiff_t index;
  std::ptrdiff_t step;
  float local;
  float scale;
  float divisor;
};

inline CellAxis locate(const std::vector<float>& lines, float at) {
  const auto n = static_cast<std::ptrdiff_t>(lines.size());
  const float* g = lines.data();
  if (n < 2) [[unlikely]] {
    return {0, 0, 0.0f, 0.0f, 1.0f};
  }
  const std::ptrdiff_t i = findSegmentIn(g, n, at);
  const float scale = 1.0f / (g[i + 1] - g[i]);
  return {i, 1, (at - g[i]) * scale, scale, scale};
}

// Adds the contributions of a_kl to the sums, lanes (value, d/dx, d/dy,
// d2/dxdy): a_kl*u^k*v^l, gx*k*a_kl*u^(k-1)*v^l, gy*l*a_kl*u^k*v^(l-1) and
// gxy*k*l*a_kl*u^(k-1)*v^(l-1), each multiplied from left to right. The
// lane factors are (1, gx*k, gy*l, gxy*k*l), formed as
// ((1, gx, gy, gxy) * (1, k, l, k)) * (1, 1, 1, l); a product with 1 is
// exact. A lane without a term (k = 0 or l = 0) adds a zero, which leaves a
// sum unchanged: a sum that starts at +0 is never -0.
template <int K, int L>
inline void addTerm(Lanes& sums, float a, Lanes g, const float* up, const float* vp) {
  constexpr float k = K, l = L;
  const Lanes factor = (g * Lanes{1.0f, k, l, k}) * Lanes{1.0f, 1.0f, 1.0f, l};
  const Lanes uPower = {up[K], up[K > 0 ? K - 1 : 0], up[K], up[K > 0 ? K - 1 : 0]};
  const Lanes vPower = {vp[L], vp[L], vp[L > 0 ? L - 1 : 0], vp[L > 0 ? L - 1 : 0]};
  Lanes term = ((factor * a) * uPower) * vPower;
  if constexpr (K == 0 || L == 0) {
    term = keep(term, LaneBits{-1, K > 0 ? -1 : 0, L > 0 ? -1 : 0, 0});
  }
  sums += term;
}

// The bicubic Hermite patch of a cell at (u, v). c00 ... c11 are the
// corners' node data (z, dz/dx, dz/dy, d2z/dxdy), corner 10 one step in x
// from corner 00 and corner 01 one step in y. g holds the chain rule
// factors (1, gx, gy, gxy), divisor what the derivatives are divided by.
//
// The sixteen coefficients, each a left-to-right sum, are formed four at a
// time where four of them share the shape of their sum:
//   a_02 a_12 a_20 a_21 = 3*X - 3*Y - 2*Z - W
//   a_03 a_13 a_30 a_31 = 2*Y - 2*X + Z + W
//   a_22 a_23 a_32 a_33 = K*(((A - B) + C) - D) + the twelve scaled
//                         derivatives in a common order, each with a signed
//                         factor (x - c*t is x + (-c)*t, bit for bit).
inline Lanes evaluatePatch(const float* n00, const float* n10, const float* n01, const float* n11,
                           float u, float v, Lanes g, Lanes divisor) {
  // (f, p, q, r) of each corner: the value and the derivatives scaled to
  // the unit cell (a value divided by 1 is itself).
  const Lanes c00 = load(n00) / divisor;
  const Lanes c10 = load(n10) / divisor;
  const Lanes c01 = load(n01) / divisor;
  const Lanes c11 = load(n11) / divisor;
  const float f00 = c00[0], p00 = c00[1], q00 = c00[2], r00 = c00[3];
  const float f10 = c10[0], p10 = c10[1], q10 = c10[2], r10 = c10[3];
  const float f01 = c01[0], p01 = c01[1], q01 = c01[2], r01 = c01[3];
  const float f11 = c11[0], p11 = c11[1], q11 = c11[2], r11 = c11[3];

  const Lanes x = {f01, p01, f10, q10};
  const Lanes y = {f00, p00, f00, q00};
  const Lanes z = {q00, r00, p00, r00};
  const Lanes w = {q01, r01, p10, r10};
  const Lanes withTwo = ((3.0f * x - 3.0f * y) - 2.0f * z) - w;
  const Lanes withThree = ((2.0f * y - 2.0f * x) + z) + w;
  Lanes upper =
      Lanes{9.0f, 6.0f, 6.0f, 4.0f} *
      (((Lanes{f00, f10, f10, f00} - Lanes{f10, f00, f00, f10}) + Lanes{f11, f01, f01, f11}) -
       Lanes{f01, f11, f11, f01});
  upper += Lanes{6.0f, -4.0f, -3.0f, 2.0f} * p00;
  upper += Lanes{3.0f, -2.0f, -3.0f, 2.0f} * p10;
  upper += Lanes{-3.0f, 2.0f, 3.0f, -2.0f} * p11;
  upper += Lanes{-6.0f, 4.0f, 3.0f, -2.0f} * p01;
  upper += Lanes{6.0f, -3.0f, -4.0f, 2.0f} * q00;
  upper += Lanes{-6.0f, 3.0f, 4.0f, -2.0f} * q10;
  upper += Lanes{-3.0f, 3.0f, 2.0f, -2.0f} * q11;
  upper += Lanes{3.0f, -3.0f, -2.0f, 2.0f} * q01;
  upper += Lanes{4.0f, -2.0f, -2.0f, 1.0f} * r00;
  upper += Lanes{2.0f, -1.0f, -2.0f, 1.0f} * r10;
  upper += Lanes{1.0f, -1.0f, -1.0f, 1.0f} * r11;
  upper += Lanes{2.0f, -2.0f, -1.0f, 1.0f} * r01;

  const float u2 = u * u;
  const float u3 = u * u2;
  const float v2 = v * v;
  const float v3 = v * v2;
  const float up[4] = {1.0f, u, u2, u3};
  const float vp[4] = {1.0f, v, v2, v3};
  Lanes sums = {0.0f, 0.0f, 0.0f, 0.0f};
  addTerm<0, 0>(sums, f00, g, up, vp);
  addTerm<0, 1>(sums, q00, g, up, vp);
  addTerm<0, 2>(sums, withTwo[0], g, up, vp);
  addTerm<0, 3>(sums, withThree[0], g, up, vp);
  addTerm<1, 0>(sums, p00, g, up, vp);
  addTerm<1, 1>(sums, r00, g, up, vp);
  addTerm<1, 2>(sums, withTwo[1], g, up, vp);
  addTerm<1, 3>(sums, withThree[1], g, up, vp);
  addTerm<2, 0>(sums, withTwo[2], g, up, vp);
  addTerm<2, 1>(sums, withTwo[3], g, up, vp);
  addTerm<2, 2>(sums, upper[0], g, up, vp);
  addTerm<2, 3>(sums, upper[1], g, up, vp);
  addTerm<3, 0>(sums, withThree[2], g, up, vp);
  addTerm<3, 1>(sums, withThree[3], g, up, vp);
  addTerm<3, 2>(sums, upper[2], g, up, vp);
  addTerm<3, 3>(sums, upper[3], g, up, vp);
  return sums;
}

}  // namespace

SplineSolver2D::SplineSolver2D() = default;
SplineSolver2D::SplineSolver2D(const SplineSolver2D& other) = default;
SplineSolver2D::~SplineSolver2D() = default;

SplineSolver2D& SplineSolver2D::operator=(const SplineSolver2D& other) {
  // Copy first, so that a failed allocation leaves consistent tables.
  if (this != &other) {
    SplineSolver2D copy(other);
    xValues.swap(copy.xValues);
    yValues.swap(copy.yValues);
    nodeData.swap(copy.nodeData);
  }
  return *this;
}

void SplineSolver2D::Init(const std::vector<float>& xs, const std::vector<float>& ys,
                          const std::vector<std::vector<float>>& zs) {
  const std::size_t ny = std::min(ys.size(), zs.size());
  std::size_t nx = xs.size();
  for (std::size_t r = 0; r < ny; ++r) nx = std::min(nx, zs[r].size());
  if (nx == 0 || ny == 0) {
    xValues.clear();
    yValues.clear();
    nodeData.clear();
    return;
  }
  try {
    std::vector<std::size_t> orderX, orderY;
    const bool sortX = quenfold::math::sortOrder(xs.data(), nx, orderX);
    const bool sortY = quenfold::math::sortOrder(ys.data(), ny, orderY);
    xValues.resize(nx);
    yValues.resize(ny);
    for (std::size_t c = 0; c < nx; ++c) xValues[c] = xs[sortX ? orderX[c] : c];
    for (std::size_t r = 0; r < ny; ++r) yValues[r] = ys[sortY ? orderY[r] : r];

    const std::size_t cells = nx * ny;
    const std::size_t blockLd = 2 * kRowBlock;
    // z, dz/dy, the y splines' slopes, and the x splines' block buffers.
    // Left uninitialised: every entry is written before it is read.
    std::unique_ptr<float[]> work(new float[3 * cells + 3 * nx * blockLd + std::max(nx, blockLd)]);
    float* z = work.get();
    float* zy = z + cells;
    float* slopes = zy + cells;
    float* block = slopes + cells;
    float* blockSlopes = block + nx * blockLd;
    float* blockOut = blockSlopes + nx * blockLd;
    float* carry = blockOut + nx * blockLd;

    for (std::size_t r = 0; r < ny; ++r) {
      const float* src = zs[sortY ? orderY[r] : r].data();
      float* dst = z + r * nx;
      if (sortX) {
        for (std::size_t c = 0; c < nx; ++c) dst[c] = src[orderX[c]];
      } else {
        std::copy_n(src, nx, dst);
      }
    }

    const Axis alongX(xValues.data(), nx);
    const Axis alongY(yValues.data(), ny);
    // Columns: all of them side by side, straight on the row-major grid.
    alongY.nodeDerivatives(z, nx, nx, slopes, carry, zy);

    nodeData.resize(4 * cells);
    float* node = nodeData.data();
    for (std::size_t i = 0; i < cells; ++i) {
      node[4 * i] = z[i];
      node[4 * i + 2] = zy[i];
    }
    // Rows: blocks of rows of z and of dz/dy, transposed so that a lane is
    // a row; unused lanes of the last block compute on zeros.
    for (std::size_t r0 = 0; r0 < ny; r0 += kRowBlock) {
      const std::size_t rows = std::min(kRowBlock, ny - r0);
      std::fill_n(block, nx * blockLd, 0.0f);
      for (std::size_t l = 0; l < rows; ++l) {
        const float* zr = z + (r0 + l) * nx;
        const float* zyr = zy + (r0 + l) * nx;
        for (std::size_t c = 0; c < nx; ++c) {
          block[c * blockLd + l] = zr[c];
          block[c * blockLd + kRowBlock + l] = zyr[c];
        }
      }
      alongX.nodeDerivatives(block, blockLd, blockLd, blockSlopes, carry, blockOut);
      for (std::size_t l = 0; l < rows; ++l) {
        float* nr = node + 4 * (r0 + l) * nx;
        for (std::size_t c = 0; c < nx; ++c) {
          nr[4 * c + 1] = blockOut[c * blockLd + l];
          nr[4 * c + 3] = blockOut[c * blockLd + kRowBlock + l];
        }
      }
    }
  } catch (...) {
    xValues.clear();
    yValues.clear();
    nodeData.clear();
    throw;
  }
}

void SplineSolver2D::GetValues(float x, float y, float& value, float& derivX, float& derivY,
                               float& derivXY) const {
  if (xValues.empty() || yValues.empty()) [[unlikely]] {
    value = kNaN;
    derivX = kNaN;
    derivY = kNaN;
    derivXY = kNaN;
    return;
  }
  const CellAxis cx = locate(xValues, x);
  const CellAxis cy = locate(yValues, y);
  const float gxy = cx.scale * cy.scale;
  const auto nx = static_cast<std::ptrdiff_t>(xValues.size());
  const float* n00 = nodeData.data() + 4 * (cy.index * nx + cx.index);
  const float* n10 = n00 + 4 * cx.step;
  const float* n01 = n00 + 4 * nx * cy.step;
  const float* n11 = n01 + 4 * cx.step;
  const Lanes sums =
      evaluatePatch(n00, n10, n01, n11, cx.local, cy.local, Lanes{1.0f, cx.scale, cy.scale, gxy},
                    Lanes{1.0f, cx.divisor, cy.divisor, cx.divisor * cy.divisor});
  value = sums[0];
  derivX = sums[1];
  derivY = sums[2];
  derivXY = sums[3];
}

}  // namespace Math
