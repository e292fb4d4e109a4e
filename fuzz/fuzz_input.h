// Reads a fuzzer's input front to back as little-endian fields. Once the
// input is used up every read yields zeros, so a short input is a valid one
// and a seed can be written by hand (or with Python's struct.pack).
#ifndef LUMO_FUZZ_FUZZ_INPUT_H
#define LUMO_FUZZ_FUZZ_INPUT_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumo_fuzz {

// A finding of the fuzzer's own checks: says which, then aborts, so that
// libFuzzer keeps the input that led here.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

struct Input {
  const uint8_t* data;
  size_t size;

  bool empty() const { return size == 0; }

  // Copies `n` bytes into `dst`, zero-filling whatever the input lacks.
  void take(void* dst, size_t n) {
    size_t have = n < size ? n : size;
    if (have > 0) std::memcpy(dst, data, have);
    if (have < n) std::memset(static_cast<uint8_t*>(dst) + have, 0, n - have);
    data += have;
    size -= have;
  }
  uint8_t u8() {
    uint8_t v;
    take(&v, 1);
    return v;
  }
  uint16_t u16() {
    uint8_t b[2];
    take(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
  }
  uint32_t u32() {
    uint8_t b[4];
    take(b, 4);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  }
  float f32() {
    uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  // A float in [lo, hi]: one selector byte picks a bound, zero, the raw
  // bits (when they fall inside the range) or a point spread over it.
  float bounded(float lo, float hi) {
    uint8_t pick = u8();
    float raw = f32();
    switch (pick % 6) {
      case 0:
        return lo;
      case 1:
        return hi;
      case 2:
        return (lo <= 0.0f && 0.0f <= hi) ? 0.0f : lo;
      case 3:
        if (std::isfinite(raw) && raw >= lo && raw <= hi) return raw;
        [[fallthrough]];
      default: {
        uint32_t bits;
        std::memcpy(&bits, &raw, sizeof bits);
        double t = static_cast<double>(bits) / 4294967295.0;
        double v = static_cast<double>(lo) + (static_cast<double>(hi) - lo) * t;
        float f = static_cast<float>(v);
        return f < lo ? lo : (f > hi ? hi : f);
      }
    }
  }
};

// A sample for a signal: raw bits (NaN, infinities, denormals and all) or a
// finite value within full scale, as the `raw` flag asks.
inline float sample(Input& in, bool raw) {
  if (raw) return in.f32();
  return static_cast<float>(static_cast<int16_t>(in.u16())) / 32768.0f;
}

}  // namespace lumo_fuzz

#endif  // LUMO_FUZZ_FUZZ_INPUT_H
