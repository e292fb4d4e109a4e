// Numeric helpers shared by every stage (C++ only, internal).
//
// The clamps use std::fmax/std::fmin, which return the number when one operand
// is a NaN; the order (max with the lower bound first, then min with the upper)
// decides what a NaN sample becomes: the lower bound.
#ifndef LUMO_COMMON_NUMERIC_H
#define LUMO_COMMON_NUMERIC_H

#include <cmath>
#include <cstdint>
#include <cstring>

namespace lumo {

// The output ceiling of the peak limiter, the fades and float accumulation:
// the single-precision value nearest to 0.9999.
constexpr float kCeiling = 0.9999f;

// max(x, -0.9999) then min(.., +0.9999): a NaN comes out as -0.9999.
inline float clamp_ceiling(float x) {
  return std::fmin(std::fmax(x, -kCeiling), kCeiling);
}

// The same bits as clamp_ceiling, written as selects, which compile to a
// compare or a min and max instruction instead of two library calls on
// baseline x86-64: a NaN fails the first comparison and becomes the lower
// bound; after that only numbers meet the upper one.
inline float clamp_ceiling_select(float x) {
  const float y = x > -kCeiling ? x : -kCeiling;
  return y < kCeiling ? y : kCeiling;
}

// Nearest integer, halves away from zero (roundf semantics), for a value
// already clamped into the target range.
inline int32_t round_half_away(float x) {
  return static_cast<int32_t>(std::round(x));
}

// Equal bit patterns: tells -0.0 from 0.0, and a NaN equals itself.
inline bool same_bits(float a, float b) {
  uint32_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

}  // namespace lumo

#endif  // LUMO_COMMON_NUMERIC_H
