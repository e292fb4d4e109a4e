/*
 * Makes repeatable test noise and compares float vectors by bit pattern, with the bit view shared
 * by the check and its failure message.
 */
#include "support/dynamics_support.h"

#include <cstring>

namespace lumo_test {

std::vector<float> noise(size_t n, float amplitude, uint32_t seed) {
  std::vector<float> out(n);
  // Unsigned arithmetic wraps modulo 2^32, and the added 1 gives seed 0 a starting state of 1.
  uint32_t state = seed * 2654435761u + 1u;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits are divided by 2^24: a state of 0x80000000 gives 8388608 / 16777216 = 0.5,
    // hence a sample of 0.
    const double unit = static_cast<double>(state >> 8) / 16777216.0;  // [0, 1)
    out[i] = static_cast<float>((2.0 * unit - 1.0) * amplitude);
  }
  return out;
}

uint32_t float_bits(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

::testing::AssertionResult same_bits(const std::vector<float>& expected,
                                     const std::vector<float>& actual) {
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure()
           << "sizes differ: " << expected.size() << " vs " << actual.size();
  }
  for (size_t i = 0; i < expected.size(); ++i) {
    if (float_bits(expected[i]) != float_bits(actual[i])) {
      return ::testing::AssertionFailure()
             << "first difference at index " << i << ": expected " << expected[i]
             << " (0x" << std::hex << float_bits(expected[i]) << "), got " << std::dec
             << actual[i] << " (0x" << std::hex << float_bits(actual[i]) << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace lumo_test
