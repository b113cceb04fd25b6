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
#include <limits>
#include <memory>
#include <vector>

#include "math/spline_kernels.h"

namespace Math {
namespace {

using quenfold::math::FindSegmentIn;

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
      const std::size_t k = static_cast<std::size_t>(
          FindSegmentIn(x, static_cast<std::ptrdiff_t>(n), x[r]));
      const float t = x[r] - x[k];
      segment_[r] = k;
      t3_[r] = (3.0f * t) * t;
      t2_[r] = 2.0f * t;
    }
  }

  // For `lanes` splines at once, lane l's ordinates at y[i * ld + l] for
  // node i, writes the first derivative at every node to out[i * ld + l].
  // slopes is working storage of n * ld floats, carry of ld floats.
  void NodeDerivatives(const float* __restrict y, std::size_t ld,
                       std::size_t lanes, float* __restrict slopes,
                       float* __restrict carry, float* __restrict out) const {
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
      Solve(y, ld, lanes, slopes, carry);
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
        const float c2 =
            ((3.0f * (y1[l] - y0[l]) - 2.0f * m0[l] * hk) - m1[l] * hk) / h2;
        const float c3 = (m1[l] * hk + (m0[l] * hk + 2.0f * (y0[l] - y1[l]))) / h3;
        o[l] = t3 * c3 + (t2 * c2 + c1);
      }
    }
  }

 private:
  // Forward elimination and back substitution of n >= 3 rows for every
  // lane; the slopes replace the eliminated right-hand sides in place.
  void Solve(const float* __restrict y, std::size_t ld, std::size_t lanes,
             float* __restrict m, float* __restrict q) const {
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
  std::vector<float> h_;        // interval widths
  std::vector<float> w_;        // elimination multipliers, w_[0] unused
  std::vector<float> diag_;     // eliminated diagonal
  std::vector<float> super_;    // super-diagonal
  std::vector<std::size_t> segment_;  // interval each node is read from
  std::vector<float> t3_, t2_;  // (3t)t and 2t of each node in it
};

// Rows of the x splines solved side by side.
constexpr std::size_t kRowBlock = 16;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The four corners' values f, and their derivatives scaled to the unit cell:
// p by x, q by y, r mixed. Index 0 ... 3 is corner 00, 10, 01, 11 (first
// digit x, second y).
struct Corners {
  float f[4], p[4], q[4], r[4];
};

struct Sums {
  float value = 0.0f, dx = 0.0f, dy = 0.0f, dxy = 0.0f;
};

template <int K, int L>
inline void AddTerm(Sums& s, float a, const float* up, const float* vp,
                    float gx, float gy, float gxy) {
  s.value += a * up[K] * vp[L];
  if constexpr (K >= 1) {
    s.dx += gx * static_cast<float>(K) * a * up[K - 1] * vp[L];
  }
  if constexpr (L >= 1) {
    s.dy += gy * static_cast<float>(L) * a * up[K] * vp[L - 1];
  }
  if constexpr (K >= 1 && L >= 1) {
    s.dxy += gxy * static_cast<float>(K) * static_cast<float>(L) * a *
             up[K - 1] * vp[L - 1];
  }
}

// The bicubic Hermite patch on the unit square at (u, v), with the chain
// rule factors gx, gy, gxy for the derivatives.
inline Sums EvaluatePatch(const Corners& c, float u, float v, float gx,
                          float gy, float gxy) {
  const float f00 = c.f[0], f10 = c.f[1], f01 = c.f[2], f11 = c.f[3];
  const float p00 = c.p[0], p10 = c.p[1], p01 = c.p[2], p11 = c.p[3];
  const float q00 = c.q[0], q10 = c.q[1], q01 = c.q[2], q11 = c.q[3];
  const float r00 = c.r[0], r10 = c.r[1], r01 = c.r[2], r11 = c.r[3];
  const float u2 = u * u;
  const float u3 = u * u2;
  const float v2 = v * v;
  const float v3 = v * v2;
  const float up[4] = {1.0f, u, u2, u3};
  const float vp[4] = {1.0f, v, v2, v3};
  Sums s;
  AddTerm<0, 0>(s, f00, up, vp, gx, gy, gxy);
  AddTerm<0, 1>(s, q00, up, vp, gx, gy, gxy);
  AddTerm<0, 2>(s, 3.0f * f01 - 3.0f * f00 - 2.0f * q00 - q01, up, vp, gx, gy,
                gxy);
  AddTerm<0, 3>(s, 2.0f * f00 - 2.0f * f01 + q00 + q01, up, vp, gx, gy, gxy);
  AddTerm<1, 0>(s, p00, up, vp, gx, gy, gxy);
  AddTerm<1, 1>(s, r00, up, vp, gx, gy, gxy);
  AddTerm<1, 2>(s, 3.0f * p01 - 3.0f * p00 - 2.0f * r00 - r01, up, vp, gx, gy,
                gxy);
  AddTerm<1, 3>(s, 2.0f * p00 - 2.0f * p01 + r00 + r01, up, vp, gx, gy, gxy);
  AddTerm<2, 0>(s, 3.0f * f10 - 3.0f * f00 - 2.0f * p00 - p10, up, vp, gx, gy,
                gxy);
  AddTerm<2, 1>(s, 3.0f * q10 - 3.0f * q00 - 2.0f * r00 - r10, up, vp, gx, gy,
                gxy);
  AddTerm<2, 2>(s,
                9.0f * (f00 - f10 + f11 - f01) + 6.0f * p00 + 3.0f * p10 -
                    3.0f * p11 - 6.0f * p01 + 6.0f * q00 - 6.0f * q10 -
                    3.0f * q11 + 3.0f * q01 + 4.0f * r00 + 2.0f * r10 + r11 +
                    2.0f * r01,
                up, vp, gx, gy, gxy);
  AddTerm<2, 3>(s,
                6.0f * (f10 - f00 + f01 - f11) - 4.0f * p00 - 2.0f * p10 +
                    2.0f * p11 + 4.0f * p01 - 3.0f * q00 + 3.0f * q10 +
                    3.0f * q11 - 3.0f * q01 - 2.0f * r00 - r10 - r11 -
                    2.0f * r01,
                up, vp, gx, gy, gxy);
  AddTerm<3, 0>(s, 2.0f * f00 - 2.0f * f10 + p00 + p10, up, vp, gx, gy, gxy);
  AddTerm<3, 1>(s, 2.0f * q00 - 2.0f * q10 + r00 + r10, up, vp, gx, gy, gxy);
  AddTerm<3, 2>(s,
                6.0f * (f10 - f00 + f01 - f11) - 3.0f * p00 - 3.0f * p10 +
                    3.0f * p11 + 3.0f * p01 - 4.0f * q00 + 4.0f * q10 +
                    2.0f * q11 - 2.0f * q01 - 2.0f * r00 - 2.0f * r10 - r11 -
                    r01,
                up, vp, gx, gy, gxy);
  AddTerm<3, 3>(s,
                4.0f * (f00 - f10 + f11 - f01) + 2.0f * p00 + 2.0f * p10 -
                    2.0f * p11 - 2.0f * p01 + 2.0f * q00 - 2.0f * q10 -
                    2.0f * q11 + 2.0f * q01 + r00 + r10 + r11 + r01,
                up, vp, gx, gy, gxy);
  return s;
}

// One axis of the cell holding a coordinate: its first grid line, the
// offset in nodes to the second (0 on a single-line axis), the local
// coordinate and the chain rule factor (0 on a single-line axis, where the
// surface is constant).
struct CellAxis {
  std::ptrdiff_t index;
  std::ptrdiff_t step;
  float local;
  float scale;
};

inline CellAxis Locate(const std::vector<float>& lines, float at) {
  const auto n = static_cast<std::ptrdiff_t>(lines.size());
  const float* g = lines.data();
  if (n < 2) return {0, 0, 0.0f, 0.0f};
  const std::ptrdiff_t i = FindSegmentIn(g, n, at);
  const float scale = 1.0f / (g[i + 1] - g[i]);
  return {i, 1, (at - g[i]) * scale, scale};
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

void SplineSolver2D::Init(const std::vector<float>& xs,
                          const std::vector<float>& ys,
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
    const bool sortX = quenfold::math::SortOrder(xs.data(), nx, orderX);
    const bool sortY = quenfold::math::SortOrder(ys.data(), ny, orderY);
    xValues.resize(nx);
    yValues.resize(ny);
    for (std::size_t c = 0; c < nx; ++c) xValues[c] = xs[sortX ? orderX[c] : c];
    for (std::size_t r = 0; r < ny; ++r) yValues[r] = ys[sortY ? orderY[r] : r];

    const std::size_t cells = nx * ny;
    const std::size_t blockLd = 2 * kRowBlock;
    // z, dz/dy, the y splines' slopes, and the x splines' block buffers.
    // Left uninitialised: every entry is written before it is read.
    std::unique_ptr<float[]> work(
        new float[3 * cells + 3 * nx * blockLd + std::max(nx, blockLd)]);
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
    alongY.NodeDerivatives(z, nx, nx, slopes, carry, zy);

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
      alongX.NodeDerivatives(block, blockLd, blockLd, blockSlopes, carry,
                             blockOut);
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

void SplineSolver2D::GetValues(float x, float y, float& value, float& derivX,
                               float& derivY, float& derivXY) const {
  if (xValues.empty() || yValues.empty()) [[unlikely]] {
    value = kNaN;
    derivX = kNaN;
    derivY = kNaN;
    derivXY = kNaN;
    return;
  }
  const CellAxis cx = Locate(xValues, x);
  const CellAxis cy = Locate(yValues, y);
  const float gx = cx.scale;
  const float gy = cy.scale;
  const float gxy = gx * gy;
  const auto nx = static_cast<std::ptrdiff_t>(xValues.size());
  const float* n00 = nodeData.data() + 4 * (cy.index * nx + cx.index);
  const float* n10 = n00 + 4 * cx.step;
  const float* n01 = n00 + 4 * nx * cy.step;
  const float* n11 = n01 + 4 * cx.step;
  const float* corner[4] = {n00, n10, n01, n11};
  Corners c;
  if (cx.step != 0 && cy.step != 0) [[likely]] {
    for (int k = 0; k < 4; ++k) {
      c.f[k] = corner[k][0];
      c.p[k] = corner[k][1] / gx;
      c.q[k] = corner[k][2] / gy;
      c.r[k] = corner[k][3] / gxy;
    }
  } else {
    // A single line in a direction: nothing varies along it.
    for (int k = 0; k < 4; ++k) {
      c.f[k] = corner[k][0];
      c.p[k] = cx.step != 0 ? corner[k][1] / gx : 0.0f;
      c.q[k] = cy.step != 0 ? corner[k][2] / gy : 0.0f;
      c.r[k] = 0.0f;
    }
  }
  const Sums s = EvaluatePatch(c, cx.local, cy.local, gx, gy, gxy);
  value = s.value;
  derivX = s.dx;
  derivY = s.dy;
  derivXY = s.dxy;
}

}  // namespace Math
