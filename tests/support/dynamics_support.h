// Helpers for the dynamics suites: deterministic signals and bit comparison.
#ifndef LUMO_TESTS_SUPPORT_DYNAMICS_SUPPORT_H
#define LUMO_TESTS_SUPPORT_DYNAMICS_SUPPORT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumo_test {

// Uniform noise in [-amplitude, amplitude) from a fixed-seed generator, so a
// failure replays identically.
std::vector<float> noise(size_t n, float amplitude, uint32_t seed);

// The float's bit pattern: NaNs and signed zeros compare exactly.
uint32_t float_bits(float x);

// Success when both vectors have the same length and the same bit patterns;
// otherwise names the first differing index and both values.
::testing::AssertionResult same_bits(const std::vector<float>& expected,
                                     const std::vector<float>& actual);

}  // namespace lumo_test

#endif  // LUMO_TESTS_SUPPORT_DYNAMICS_SUPPORT_H
