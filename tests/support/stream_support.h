// Samples in the stream formats of the effect, and a random source that is
// the same on every target (integer arithmetic only), for the tests that
// drive the effect with long or varied streams.
#ifndef LUMO_TESTS_SUPPORT_STREAM_SUPPORT_H
#define LUMO_TESTS_SUPPORT_STREAM_SUPPORT_H

#include <cstddef>
#include <cstdint>

namespace lumo_test {

// Xorshift pseudo-random numbers.
struct Xorshift {
  uint64_t state;
  uint32_t next();
  uint32_t below(uint32_t n) { return next() % n; }
  bool chance(uint32_t one_in) { return below(one_in) == 0; }
  // Uniform in [lo, hi], from 24 random bits.
  double uniform(double lo, double hi);
};

// Bytes of one sample of `format` in a stream buffer: 2 for 16-bit, else 4.
size_t stream_bytes_per_sample(uint32_t format);

// Stores the float sample `x` (full scale +-1) at `at` in `format`: 16-bit
// clamped to its range and truncated; 8.24 scaled by 2^23 and 32-bit by
// 2^31, each clamped to the int32 range and truncated; float unchanged.
void store_sample(float x, uint32_t format, void* at);

}  // namespace lumo_test

#endif  // LUMO_TESTS_SUPPORT_STREAM_SUPPORT_H
