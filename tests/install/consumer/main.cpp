// A program that uses the installed library through its umbrella header,
// translates a message (as it comes back where no catalogue has it), and
// catches an exception thrown inside the library (on Windows, across the
// boundary of quenfold.dll).
#include <quenfold/quenfold.h>

#include <cstdio>
#include <exception>

int main() {
  long long a = HighPerfCounter::tick();
  long long b = HighPerfCounter::tick();
  if (b < a) return 1;
  std::printf("ticks: %lld\n", b - a);
  std::printf("translated: %s\n", gettext_wrapper("Hello, world!"));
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
