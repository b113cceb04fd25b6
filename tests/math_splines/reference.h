// Plain, unoptimised splines written step by step in the order of operations
// the library promises: the yardstick for bit-for-bit comparisons with the
// library's fused and vectorised code. Only for tables with distinct,
// finite coordinates.
#ifndef QUENFOLD_TESTS_MATH_SPLINES_REFERENCE_H
#define QUENFOLD_TESTS_MATH_SPLINES_REFERENCE_H

#include <quenfold/splines.h>

#include <vector>

namespace reference {

using Condition = Math::SplineSolver1D::ConditionType;

int FindSegment(const std::vector<float>& nodes, float x);

void SolveTridiagonal(const std::vector<float>& a, const std::vector<float>& b,
                      const std::vector<float>& c, const std::vector<float>& d,
                      std::vector<float>& out);

class Spline1D {
 public:
  void Init(const std::vector<float>& xs, const std::vector<float>& ys, Condition start,
            float startValue, Condition end, float endValue);
  float GetValue(float x) const;
  float GetFirstDerivative(float x) const;
  float GetSecondDerivative(float x) const;

 private:
  void CalcDerivatives(Condition start, float startValue, Condition end, float endValue,
                       std::vector<float>& slopes) const;
  void CalcCoefficients(const std::vector<float>& slopes);
  int CalcInterpolationInfo(float& x) const;

  std::vector<float> x_, y_, coefficients_;
};

class Spline2D {
 public:
  void Init(const std::vector<float>& xs, const std::vector<float>& ys,
            const std::vector<std::vector<float>>& zs);
  void GetValues(float x, float y, float& value, float& derivX, float& derivY,
                 float& derivXY) const;

 private:
  std::vector<float> x_, y_;
  std::vector<std::vector<float>> z_, zx_, zy_, zxy_;
};

}  // namespace reference

#endif  // QUENFOLD_TESTS_MATH_SPLINES_REFERENCE_H
