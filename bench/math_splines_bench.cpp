// Splines beside GSL: gsl_spline with gsl_interp_cspline in one variable,
// gsl_spline2d with gsl_interp2d_bicubic in two. Every case works on the same
// tables (GSL's in double, as its users hold them) with sorted abscissae,
// which GSL requires. Init fills an object that already exists on both
// sides. Evaluations cycle through 4096 random points inside the table; GSL
// is measured without an accelerator ("gsl") and with one ("gsl_accel").
// GetValues gives the value and the three derivatives at once, which takes
// GSL four calls; "gsl_value" is GSL's value alone.
#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_interp2d.h>
#include <gsl/gsl_spline.h>
#include <gsl/gsl_spline2d.h>
#include <quenfold/splines.h>

#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Times building and evaluating splines in one and two variables on shared random tables. Table()
// and Grid() make a table the first time its size is asked for and keep it, since the benchmark
// library may call a case several times while it settles the iteration count. Both seed the
// generator from the size, so repeated runs see the same numbers. An initializer at the end
// registers the cases before main. Evaluation loops step through the points with a mask, which
// works only for a power of two: after index 4095, 4096 & 4095 gives 0.
constexpr std::size_t kPoints = 4096;  // a power of two

// x, y and at hold the floats the library reads; the names with a d are the same values widened to
// double, which is exact, so both sides work on equal numbers.
struct Table1D {
  std::vector<float> x, y;
  std::vector<double> xd, yd;
  std::vector<float> at;
  std::vector<double> atd;
};

std::vector<float> Coordinates(std::size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<float> width(0.5f, 1.5f);
  std::vector<float> x(n);
  double at = 0.0;
  for (float& v : x) {
    v = static_cast<float>(at);
    at += width(rng);
  }
  return x;
}

// lo and hi are the first and last abscissae of a table, so no point needs extrapolation.
std::vector<float> RandomPoints(float lo, float hi, std::mt19937& rng) {
  std::uniform_real_distribution<float> at(lo, hi);
  std::vector<float> p(kPoints);
  for (float& v : p) v = at(rng);
  return p;
}

const Table1D& Table(std::size_t n) {
  // Tables are held by pointer, so references handed out stay valid when the vector grows.
  static std::vector<std::unique_ptr<Table1D>> cache;
  for (const auto& t : cache) {
    if (t->x.size() == n) return *t;
  }
  auto t = std::make_unique<Table1D>();
  std::mt19937 rng(static_cast<unsigned>(n));
  t->x = Coordinates(n, rng);
  std::uniform_real_distribution<float> value(-10.0f, 10.0f);
  t->y.resize(n);
  for (float& v : t->y) v = value(rng);
  t->xd.assign(t->x.begin(), t->x.end());
  t->yd.assign(t->y.begin(), t->y.end());
  t->at = RandomPoints(t->x.front(), t->x.back(), rng);
  t->atd.assign(t->at.begin(), t->at.end());
  cache.push_back(std::move(t));
  return *cache.back();
}

using Math::SplineSolver1D;

void Spline1DInitOurs(benchmark::State& state, std::size_t n) {
  const Table1D& t = Table(n);
  SplineSolver1D s;
  for (auto _ : state) {
    // A second derivative of 0 at both ends is the natural spline, which is also what
    // gsl_interp_cspline computes, so both sides solve the same problem.
    s.Init(t.x, t.y, SplineSolver1D::SecondDerivative, 0.0f, SplineSolver1D::SecondDerivative,
           0.0f);
    benchmark::ClobberMemory();
  }
}

void Spline1DInitGsl(benchmark::State& state, std::size_t n) {
  const Table1D& t = Table(n);
  gsl_spline* s = gsl_spline_alloc(gsl_interp_cspline, n);
  for (auto _ : state) {
    gsl_spline_init(s, t.xd.data(), t.yd.data(), n);
    benchmark::ClobberMemory();
  }
  gsl_spline_free(s);
}

void Spline1DValueOurs(benchmark::State& state, std::size_t n) {
  const Table1D& t = Table(n);
  SplineSolver1D s;
  s.Init(t.x, t.y, SplineSolver1D::SecondDerivative, 0.0f, SplineSolver1D::SecondDerivative, 0.0f);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.GetValue(t.at[i]));
    i = (i + 1) & (kPoints - 1);
  }
}

void Spline1DValueGsl(benchmark::State& state, std::size_t n, bool accel) {
  const Table1D& t = Table(n);
  gsl_spline* s = gsl_spline_alloc(gsl_interp_cspline, n);
  gsl_spline_init(s, t.xd.data(), t.yd.data(), n);
  // An accelerator remembers the interval last found and tries it first; with a null one GSL does
  // a binary search of the whole table for each point. Random points rarely fall in the same
  // interval twice running.
  gsl_interp_accel* a = accel ? gsl_interp_accel_alloc() : nullptr;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gsl_spline_eval(s, t.atd[i], a));
    i = (i + 1) & (kPoints - 1);
  }
  if (a) gsl_interp_accel_free(a);
  gsl_spline_free(s);
}

// The same grid twice: z as one row per y value for the library, zd flat for GSL, with x running
// fastest. In a 100 by 100 grid z[2][5] is zd[205].
struct Table2D {
  std::vector<float> x, y;
  std::vector<std::vector<float>> z;
  std::vector<double> xd, yd, zd;  // zd[j * nx + i]
  std::vector<float> atX, atY;
  std::vector<double> atXd, atYd;
};

const Table2D& Grid(std::size_t n) {
  static std::vector<std::unique_ptr<Table2D>> cache;
  for (const auto& t : cache) {
    if (t->x.size() == n) return *t;
  }
  auto t = std::make_unique<Table2D>();
  std::mt19937 rng(static_cast<unsigned>(n) + 7u);
  t->x = Coordinates(n, rng);
  t->y = Coordinates(n, rng);
  std::uniform_real_distribution<float> value(-10.0f, 10.0f);
  t->z.assign(n, std::vector<float>(n));
  t->zd.resize(n * n);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i) {
      t->z[j][i] = value(rng);
      // Copied from the stored float and not from a new draw, so both sides hold the same value.
      t->zd[j * n + i] = t->z[j][i];
    }
  }
  t->xd.assign(t->x.begin(), t->x.end());
  t->yd.assign(t->y.begin(), t->y.end());
  t->atX = RandomPoints(t->x.front(), t->x.back(), rng);
  t->atY = RandomPoints(t->y.front(), t->y.back(), rng);
  t->atXd.assign(t->atX.begin(), t->atX.end());
  t->atYd.assign(t->atY.begin(), t->atY.end());
  cache.push_back(std::move(t));
  return *cache.back();
}

void Spline2DInitOurs(benchmark::State& state, std::size_t n) {
  const Table2D& t = Grid(n);
  Math::SplineSolver2D s;
  for (auto _ : state) {
    s.Init(t.x, t.y, t.z);
    benchmark::ClobberMemory();
  }
}

void Spline2DInitGsl(benchmark::State& state, std::size_t n) {
  const Table2D& t = Grid(n);
  gsl_spline2d* s = gsl_spline2d_alloc(gsl_interp2d_bicubic, n, n);
  for (auto _ : state) {
    gsl_spline2d_init(s, t.xd.data(), t.yd.data(), t.zd.data(), n, n);
    benchmark::ClobberMemory();
  }
  gsl_spline2d_free(s);
}

void Spline2DValuesOurs(benchmark::State& state, std::size_t n) {
  const Table2D& t = Grid(n);
  Math::SplineSolver2D s;
  s.Init(t.x, t.y, t.z);
  std::size_t i = 0;
  float v, dx, dy, dxy;
  for (auto _ : state) {
    s.GetValues(t.atX[i], t.atY[i], v, dx, dy, dxy);
    // Each output is consumed, so the compiler cannot drop the work for one of them.
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(dx);
    benchmark::DoNotOptimize(dy);
    benchmark::DoNotOptimize(dxy);
    i = (i + 1) & (kPoints - 1);
  }
}

// kAll and kAllAccel make the four calls that match one GetValues, without and with accelerators;
// kValueAccel asks for the value alone, with accelerators.
enum class GslEval { kAll, kAllAccel, kValueAccel };

void Spline2DValuesGsl(benchmark::State& state, std::size_t n, GslEval how) {
  const Table2D& t = Grid(n);
  gsl_spline2d* s = gsl_spline2d_alloc(gsl_interp2d_bicubic, n, n);
  gsl_spline2d_init(s, t.xd.data(), t.yd.data(), t.zd.data(), n, n);
  // One accelerator per axis, as each remembers a position in one array.
  gsl_interp_accel* ax = how == GslEval::kAll ? nullptr : gsl_interp_accel_alloc();
  gsl_interp_accel* ay = how == GslEval::kAll ? nullptr : gsl_interp_accel_alloc();
  std::size_t i = 0;
  for (auto _ : state) {
    const double x = t.atXd[i], y = t.atYd[i];
    benchmark::DoNotOptimize(gsl_spline2d_eval(s, x, y, ax, ay));
    if (how != GslEval::kValueAccel) {
      benchmark::DoNotOptimize(gsl_spline2d_eval_deriv_x(s, x, y, ax, ay));
      benchmark::DoNotOptimize(gsl_spline2d_eval_deriv_y(s, x, y, ax, ay));
      benchmark::DoNotOptimize(gsl_spline2d_eval_deriv_xy(s, x, y, ax, ay));
    }
    i = (i + 1) & (kPoints - 1);
  }
  if (ax) gsl_interp_accel_free(ax);
  if (ay) gsl_interp_accel_free(ay);
  gsl_spline2d_free(s);
}

template <typename F, typename... Args>
void Add(const std::string& name, F f, Args... args) {
  // Captures by value, since the lambda runs long after Add has returned.
  benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { f(s, args...); });
}

const bool registered = [] {
  // GSL's default handler aborts the program on an error; without it the functions return error
  // codes.
  gsl_set_error_handler_off();
  for (std::size_t n : {std::size_t{1000}, std::size_t{1000000}}) {
    const std::string c = "Spline1D_Init_" + std::to_string(n);
    Add(c + "/quenfold", Spline1DInitOurs, n);
    Add(c + "/gsl", Spline1DInitGsl, n);
  }
  for (std::size_t n : {std::size_t{1000}, std::size_t{1000000}}) {
    const std::string c = "Spline1D_GetValue_" + std::to_string(n);
    Add(c + "/quenfold", Spline1DValueOurs, n);
    Add(c + "/gsl", Spline1DValueGsl, n, false);
    Add(c + "/gsl_accel", Spline1DValueGsl, n, true);
  }
  for (std::size_t n : {std::size_t{100}, std::size_t{1000}}) {
    const std::string size = std::to_string(n) + "x" + std::to_string(n);
    Add("Spline2D_Init_" + size + "/quenfold", Spline2DInitOurs, n);
    Add("Spline2D_Init_" + size + "/gsl", Spline2DInitGsl, n);
  }
  for (std::size_t n : {std::size_t{100}, std::size_t{1000}}) {
    const std::string c = "Spline2D_GetValues_" + std::to_string(n) + "x" + std::to_string(n);
    Add(c + "/quenfold", Spline2DValuesOurs, n);
    Add(c + "/gsl", Spline2DValuesGsl, n, GslEval::kAll);
    Add(c + "/gsl_accel", Spline2DValuesGsl, n, GslEval::kAllAccel);
    Add(c + "/gsl_value", Spline2DValuesGsl, n, GslEval::kValueAccel);
  }
  return true;
}();

}  // namespace
