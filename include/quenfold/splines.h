// Cubic spline interpolation in one variable and bicubic interpolation on a
// rectangular grid of two variables.
//
// All arithmetic is single precision and runs in one fixed order of
// operations (the library is built without contraction into fused
// multiply-adds and without fast-math), so a given table yields the same bits
// with every compiler and on every platform the library supports, with one
// exception: where a result is NaN, it is NaN everywhere, but its sign and
// payload are not fixed. IEEE 754 leaves them open: a NaN that arithmetic
// makes (0/0, infinity - infinity) is negative on x86 and positive on ARM,
// and of two NaN operands the processor chooses whose payload goes on,
// which a compiler may swap in a commutative operation. Compare results with
// std::isnan, not bit by bit, where they may be NaN. The NaN of an empty
// spline or surface is always std::numeric_limits<float>::quiet_NaN().
//
// Nothing here validates its input, reports an error or throws anything but
// std::bad_alloc; where Init throws, it leaves the object empty, and a
// throwing assignment leaves the target as it was. Evaluation allocates
// nothing and only reads the object (the evaluators are const), so one
// initialised object may be evaluated from several threads at once; Init,
// assignment and destruction need exclusive access.
#ifndef QUENFOLD_SPLINES_H
#define QUENFOLD_SPLINES_H

#include <quenfold/export.h>

#include <vector>

namespace Math {

// A cubic spline through a table of nodes (x, y): one cubic per interval
// between neighbouring nodes, with continuous first and second derivatives at
// the interior nodes and a condition of the caller's choice at either end.
// The unknowns of the spline's system are the slopes at the nodes; every
// interval is then the cubic Hermite polynomial through its two nodes.
//
// Left of the first node and right of the last one the end intervals' cubics
// are continued (extrapolation); nothing is clamped.
//
// Degenerate tables, where a caller would otherwise read outside the tables:
//  - The nodes are the pairs (xs[i], ys[i]) for i below the length of the
//    shorter of the two vectors; entries beyond it are ignored.
//  - With no node (and before the first Init) every evaluation returns a
//    quiet NaN.
//  - With one node the spline is the constant y of that node: its
//    derivatives are 0, and the end conditions are ignored.
//  - Equal abscissae are accepted; the zero-width interval divides by zero
//    and the results become infinities or NaN.
//  - NaN abscissae are ordered after every number.
class QUENFOLD_API SplineSolver1D {
 public:
  // What the spline does at an end of the table; the float passed with the
  // condition to Init is its value. A value outside 0 ... 2 leaves its row of
  // the system empty, so the slopes become infinities or NaN.
  enum ConditionType : int {
    // The end interval's cubic has no cubic term: the spline runs out as a
    // parabola. The float passed with it is ignored.
    Parabolic = 0,
    // The first derivative at the end node is the float passed with it.
    FirstDerivative = 1,
    // The second derivative at the end node is the float passed with it;
    // 0 at both ends gives the natural spline.
    SecondDerivative = 2,
  };

  // An empty spline; evaluating it returns NaN.
  SplineSolver1D();
  SplineSolver1D(const SplineSolver1D& other);
  SplineSolver1D& operator=(const SplineSolver1D& other);
  ~SplineSolver1D();

  // Builds the spline through the nodes (xs[i], ys[i]) in any order of the
  // abscissae; each ordinate travels with its abscissa. The start condition
  // applies at the smallest abscissa and the end condition at the largest.
  // Replaces everything an earlier Init built. The caller's vectors are not
  // changed. Nodes with equal abscissae end up in an unspecified order.
  void Init(const std::vector<float>& xs, const std::vector<float>& ys,
            ConditionType startCondition, float startValue, ConditionType endCondition,
            float endValue);

  // The spline's value at x. An x equal to an interior node is evaluated on
  // the interval left of it, at that interval's right end.
  float GetValue(float x) const;

  // The spline's first derivative at x.
  float GetFirstDerivative(float x) const;

  // The spline's second derivative at x.
  float GetSecondDerivative(float x) const;

 private:
  std::vector<float> xValues;  // abscissae, ascending
  std::vector<float> yValues;  // ordinates in the order of xValues
  // Four per interval k: c0 ... c3 of c0 + c1*t + c2*t^2 + c3*t^3 in the
  // local abscissa t = x - xValues[k]; after them, for a large table, the
  // index that finds the interval of x.
  std::vector<float> coefficients;
};

// A bicubic surface through a function z(x, y) tabulated on a rectangular
// grid. Init sorts the grid and derives, once, dz/dx, dz/dy and d2z/dxdy at
// every node from cubic splines (both ends Parabolic) along the grid's rows
// and columns. GetValues evaluates the bicubic Hermite polynomial of the cell
// that holds the point, fixed by the values and the three derivatives at the
// cell's four corners; the surface and its first derivatives are continuous
// across cell borders. Outside the grid the border cells' polynomials are
// continued, without clamping.
//
// Degenerate grids, where a caller would otherwise read outside the tables:
//  - The grid is the part that every input covers: ny is the smaller of the
//    lengths of ys and zs, nx the smallest of the length of xs and the
//    lengths of the first ny rows of zs. Coordinates, rows and values beyond
//    it are ignored.
//  - An empty grid (and an object before the first Init) gives NaN for the
//    value and the three derivatives.
//  - A single coordinate in a direction makes the surface constant along
//    that direction: the derivatives along it are 0.
//  - Equal coordinates are accepted; the zero-width cells divide by zero and
//    the results become infinities or NaN. NaN coordinates are ordered after
//    every number.
class QUENFOLD_API SplineSolver2D {
 public:
  // An empty surface; evaluating it gives NaN.
  SplineSolver2D();
  SplineSolver2D(const SplineSolver2D& other);
  SplineSolver2D& operator=(const SplineSolver2D& other);
  ~SplineSolver2D();

  // Takes the grid: zs[r][c] is the value at (xs[c], ys[r]), one row per y
  // coordinate. The coordinates may come in any order; every value stays
  // with its coordinates. Replaces everything an earlier Init built. The
  // caller's vectors are not changed.
  void Init(const std::vector<float>& xs, const std::vector<float>& ys,
            const std::vector<std::vector<float>>& zs);

  // Writes the surface's value, dz/dx, dz/dy and d2z/dxdy at (x, y). A
  // coordinate equal to an interior grid line is evaluated in the cell on
  // its lower side (left of it in x, below it in y), at that cell's border.
  // The four results are written once each, at the end, in the order of the
  // parameters: where the caller passes the same variable twice it receives
  // the later of the two results.
  void GetValues(float x, float y, float& value, float& derivX, float& derivY,
                 float& derivXY) const;

 private:
  std::vector<float> xValues;  // x coordinates, ascending
  std::vector<float> yValues;  // y coordinates, ascending
  // Four per node, row (y) by row and node by node within a row: z, dz/dx,
  // dz/dy, d2z/dxdy. A cell's corner data thus lies in two short runs.
  std::vector<float> nodeData;
};

}  // namespace Math

#endif  // QUENFOLD_SPLINES_H
