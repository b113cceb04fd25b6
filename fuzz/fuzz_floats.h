// Shared by the spline and mesh targets: floats read from the input in a
// form that lets the fuzzer reach ties, small exact values and every
// non-finite value as easily as arbitrary bit patterns.
#ifndef QUENFOLD_FUZZ_FUZZ_FLOATS_H
#define QUENFOLD_FUZZ_FUZZ_FLOATS_H

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace fuzz {

// One tag byte: below 0xF0 a multiple of 0.25 in -30 ... 29.75; 0xF0 NaN,
// 0xF1 +inf, 0xF2 -inf; above, the next four bytes as the float's bits.
inline float consumeFloat(FuzzedDataProvider& in) {
  const std::uint8_t tag = in.ConsumeIntegral<std::uint8_t>();
  if (tag < 0xF0) return (static_cast<float>(tag) - 120.0f) * 0.25f;
  if (tag == 0xF0) return std::numeric_limits<float>::quiet_NaN();
  if (tag == 0xF1) return std::numeric_limits<float>::infinity();
  if (tag == 0xF2) return -std::numeric_limits<float>::infinity();
  return std::bit_cast<float>(in.ConsumeIntegral<std::uint32_t>());
}

// Equal bits, so NaN equals the same NaN.
inline bool sameBits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

}  // namespace fuzz

#endif  // QUENFOLD_FUZZ_FUZZ_FLOATS_H
