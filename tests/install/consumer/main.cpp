// A program that uses the installed library through its umbrella header,
// and catches an exception thrown inside the library (on Windows, across
// the boundary of quenfold.dll).
#include <quenfold/quenfold.h>

#include <cstdio>
#include <exception>

int main() {
  long long a = HighPerfCounter::tick();
  long long b = HighPerfCounter::tick();
  if (b < a) return 1;
  std::printf("ticks: %lld\n", b - a);
  MeshGenerator::ConoidInfo cone;
  cone.hasPositions = true;
  cone.slices = 2;  // too few: the generator throws
  MeshGenerator::Output mesh;
  try {
    MeshGenerator::GenerateConoid(cone, mesh);
  } catch (const std::exception& e) {
    std::printf("caught: %s\n", e.what());
    return 0;
  }
  return 1;
}
