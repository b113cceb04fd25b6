// The free functions of the numerics module: the interval search that both
// splines use, and the tridiagonal solver whose elimination the
// one-dimensional spline's Init follows step for step. Internal to the
// library, not exported.
#ifndef QUENFOLD_MATH_SPLINE_FUNCTIONS_H
#define QUENFOLD_MATH_SPLINE_FUNCTIONS_H

#include <vector>

namespace Math {

// The interval of x in the ascending table `nodes`: k with
// nodes[k] < x <= nodes[k + 1], bounded to 0 ... N - 2 for N nodes. Every x up
// to nodes[1] (also left of the table) gives 0, every x above nodes[N - 2]
// (also right of the table, and NaN) gives N - 2, and an x equal to an
// interior node nodes[k] gives k - 1, the interval on its left. Tables of
// fewer than two nodes give 0. A binary search: lo = 0, hi = N - 1, and while
// lo < hi - 1, mid = (lo + hi) / 2 becomes hi where x <= nodes[mid] and lo
// otherwise; also on a table that is not ascending the result is the one this
// search gives. Keeps no state. The table must hold fewer than 2^31 nodes.
int FindSegment(const std::vector<float>& nodes, float x);

// Solves the tridiagonal system sub[i]*out[i-1] + diag[i]*out[i] +
// super[i]*out[i+1] = rhs[i] by elimination without pivoting, into out.
// The system has N rows, N being the length of the shortest of the four
// inputs; sub[0] and super[N-1] are never read. `out` is grown to N entries
// where it is shorter, and its entries beyond N are left alone. N = 0 leaves
// everything unchanged. A zero pivot is not tested for: it gives infinities
// or NaN. The inputs are copied before `out` is written, so `out` may be one
// of them.
void SolveTridiagonal(const std::vector<float>& sub, const std::vector<float>& diag,
                      const std::vector<float>& super, const std::vector<float>& rhs,
                      std::vector<float>& out);

}  // namespace Math

#endif  // QUENFOLD_MATH_SPLINE_FUNCTIONS_H
