// Math::SplineSolver2D::Init and GetValues on grids of 2 to 24 lines in
// each direction (ys, the rows of zs and zs itself may be longer than the
// grid), any floats. Checked: no fault; a surface re-initialised and a copy
// give the bits of a fresh one; and once a coordinate or value of the grid
// is NaN or infinite, or the evaluation point is, all four results are NaN
// or infinite.
#include <quenfold/splines.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_floats.h"

namespace {

using Surface = Math::SplineSolver2D;

struct Grid {
  std::vector<float> xs, ys;
  std::vector<std::vector<float>> zs;
  std::size_t nx = 0, ny = 0;
};

Grid consumeGrid(FuzzedDataProvider& in) {
  Grid g;
  // 24 lines: more than one block of 16 rows of the x splines.
  g.nx = in.ConsumeIntegralInRange<std::size_t>(2, 24);
  g.ny = in.ConsumeIntegralInRange<std::size_t>(2, 24);
  const std::uint8_t extra = in.ConsumeIntegral<std::uint8_t>();
  g.xs.resize(g.nx + (extra & 1));
  g.ys.resize(g.ny + (extra >> 1 & 1));
  g.zs.resize(g.ny + (extra >> 2 & 1));
  for (float& x : g.xs) x = fuzz::consumeFloat(in);
  for (float& y : g.ys) y = fuzz::consumeFloat(in);
  for (auto& row : g.zs) {
    row.resize(g.nx + (in.ConsumeBool() ? 1 : 0));
    for (float& z : row) z = fuzz::consumeFloat(in);
  }
  return g;
}

bool hasNonFinite(const Grid& g) {
  for (std::size_t c = 0; c < g.nx; ++c) {
    if (!std::isfinite(g.xs[c])) return true;
  }
  for (std::size_t r = 0; r < g.ny; ++r) {
    if (!std::isfinite(g.ys[r])) return true;
    for (std::size_t c = 0; c < g.nx; ++c) {
      if (!std::isfinite(g.zs[r][c])) return true;
    }
  }
  return false;
}

struct Result {
  float value, dx, dy, dxy;
};

Result evaluate(const Surface& s, float x, float y) {
  Result r{};
  s.GetValues(x, y, r.value, r.dx, r.dy, r.dxy);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Grid first = consumeGrid(in);
  const Grid second = consumeGrid(in);

  Surface reused;
  reused.Init(first.xs, first.ys, first.zs);
  reused.Init(second.xs, second.ys, second.zs);
  Surface fresh;
  fresh.Init(second.xs, second.ys, second.zs);
  Surface assigned;
  assigned.Init(first.xs, first.ys, first.zs);
  assigned = fresh;
  const Surface copy(fresh);

  const bool nonFinite = hasNonFinite(second);
  const int points = in.ConsumeIntegralInRange(1, 8);
  for (int p = 0; p < points; ++p) {
    const float x = fuzz::consumeFloat(in);
    const float y = fuzz::consumeFloat(in);
    const Result r = evaluate(fresh, x, y);
    for (const Surface* s : std::initializer_list<const Surface*>{&reused, &assigned, &copy}) {
      const Result o = evaluate(*s, x, y);
      FUZZ_CHECK(fuzz::sameBits(o.value, r.value) && fuzz::sameBits(o.dx, r.dx) &&
                 fuzz::sameBits(o.dy, r.dy) && fuzz::sameBits(o.dxy, r.dxy));
    }
    if (nonFinite || !std::isfinite(x) || !std::isfinite(y)) {
      FUZZ_CHECK(!std::isfinite(r.value));
      FUZZ_CHECK(!std::isfinite(r.dx));
      FUZZ_CHECK(!std::isfinite(r.dy));
      FUZZ_CHECK(!std::isfinite(r.dxy));
    }
  }
  return 0;
}
