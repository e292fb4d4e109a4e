/*
 * Moves blocks of samples between the memory classes, using float as the common middle step.
 * convert_samples copies equal classes, has tight loops for integer to float, and otherwise chains
 * to_float with one of the round_ functions. Integer targets saturate at their limits instead of
 * wrapping.
 */
#include "convert.h"

#include <cmath>
#include <cstring>

namespace lumo_tool {

size_t sample_bytes(SampleClass cls) {
  return cls == SampleClass::kInt16 ? sizeof(int16_t) : sizeof(int32_t);
}

float to_float(SampleClass cls, const void* samples, size_t index) {
  switch (cls) {
    case SampleClass::kInt16:
      return static_cast<const int16_t*>(samples)[index] / 32768.0f;
    case SampleClass::kInt24:
      // A 24-bit value fits a float's significand exactly; the 32-bit case below can lose low
      // bits.
      return static_cast<float>(static_cast<const int32_t*>(samples)[index]) / 8388608.0f;
    case SampleClass::kInt32:
      return static_cast<float>(static_cast<const int32_t*>(samples)[index]) / 2147483648.0f;
    case SampleClass::kFloat:
      break;
  }
  return static_cast<const float*>(samples)[index];
}

// Full scale 1.0 becomes 32768 and is clamped to 32767. fmin returns its non-NaN argument, so NaN
// also ends at 32767, unlike in round_q31.
int16_t round_r16(float x) {
  float t = x * 32768.0f;
  t = std::fmin(t, 32767.0f);
  t = std::fmax(t, -32768.0f);
  return static_cast<int16_t>(std::round(t));
}

int32_t round_r24(float x) {
  float t = x * 8388608.0f;
  t = std::fmin(t, 8388607.0f);
  t = std::fmax(t, -8388608.0f);
  return static_cast<int32_t>(std::round(t));
}

int32_t round_q31(float x) {
  // Written as a negated comparison so that NaN takes this branch too; with both ends handled
  // first, the final cast cannot overflow.
  if (!(x > -1.0f)) return INT32_MIN;
  if (x >= 1.0f) return INT32_MAX;
  const double p = static_cast<double>(x * 2147483648.0f);
  return static_cast<int32_t>(p > 0.0 ? std::trunc(p + 0.5) : std::trunc(p - 0.5));
}

void convert_samples(SampleClass from, const void* src, SampleClass to, void* dst, size_t count) {
  // Bypassing float keeps all 32 bits of kInt32, and memmove permits overlapping buffers.
  if (from == to) {
    std::memmove(dst, src, count * sample_bytes(from));
    return;
  }
  if (to == SampleClass::kFloat) {
    // The common way in: the same scaling as to_float, with the class
    // decided once rather than for every sample.
    float* out = static_cast<float*>(dst);
    switch (from) {
      case SampleClass::kInt16:
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<const int16_t*>(src)[i] / 32768.0f;
        return;
      case SampleClass::kInt24:
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(static_cast<const int32_t*>(src)[i]) / 8388608.0f;
        return;
      case SampleClass::kInt32:
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(static_cast<const int32_t*>(src)[i]) / 2147483648.0f;
        return;
      case SampleClass::kFloat:
        break;
    }
  }
  // What remains has an integer target: a kInt16 sample of 16384 becomes 0.5, then 4194304 as
  // kInt24.
  for (size_t i = 0; i < count; ++i) {
    const float x = to_float(from, src, i);
    switch (to) {
      case SampleClass::kInt16:
        static_cast<int16_t*>(dst)[i] = round_r16(x);
        break;
      case SampleClass::kInt24:
        static_cast<int32_t*>(dst)[i] = round_r24(x);
        break;
      case SampleClass::kInt32:
        static_cast<int32_t*>(dst)[i] = round_q31(x);
        break;
      case SampleClass::kFloat:
        static_cast<float*>(dst)[i] = x;
        break;
    }
  }
}

}  // namespace lumo_tool
