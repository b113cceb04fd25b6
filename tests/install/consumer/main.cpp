// A program that uses the installed library through its umbrella header.
#include <quenfold/quenfold.h>

#include <cstdio>

int main() {
  long long a = HighPerfCounter::tick();
  long long b = HighPerfCounter::tick();
  if (b < a) return 1;
  std::printf("ticks: %lld\n", b - a);
  return 0;
}
