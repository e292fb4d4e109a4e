// Sample conversions between audio-file samples and the effect's stream
// formats, with the effect's own scales and rounding, so that a sample that
// goes in and comes back out unprocessed is the same bits.
#ifndef LUMO_TOOL_CONVERT_H
#define LUMO_TOOL_CONVERT_H

#include <cstddef>
#include <cstdint>

namespace lumo_tool {

// How a block of samples is held in memory. Each class has one full-scale
// convention; a sample moves between two classes unchanged when they are the
// same class, and through float otherwise.
enum class SampleClass {
  kInt16,  // int16_t, full scale 32768 (16-bit stream, 16-bit and narrower files)
  kInt24,  // int32_t holding a 24-bit value, full scale 8388608 (8.24 stream, 24-bit files)
  kInt32,  // int32_t, full scale 2^31 (32-bit stream, 32-bit files)
  kFloat,  // float, full scale 1.0 (float stream, float and double files)
};

// Bytes one sample of the class takes in memory.
size_t sample_bytes(SampleClass cls);

// Sample to float: 16-bit / 32768, 8.24 / 8388608, 32-bit / 2^31, float as is.
float to_float(SampleClass cls, const void* samples, size_t index);

// The effect's write rules, float to integer:
// R16: t = x*32768 (single precision), t = fmin(t, 32767), t = fmax(t, -32768),
//      nearest integer with halves away from zero.
int16_t round_r16(float x);
// R24: the same with 8388608, 8388607 and -8388608.
int32_t round_r24(float x);
// Q31: -2^31 for x <= -1 (and NaN), 2^31-1 for x >= 1, else p = x*2^31 in
//      single precision, widened, truncated after adding (or subtracting) 0.5.
int32_t round_q31(float x);

// Converts `count` samples from `src` (class `from`) to `dst` (class `to`).
// Same class: an exact copy. Otherwise: to float with the source's scale, then
// the destination's rounding rule.
void convert_samples(SampleClass from, const void* src, SampleClass to, void* dst, size_t count);

}  // namespace lumo_tool

#endif  // LUMO_TOOL_CONVERT_H
