// Four-lane vectors of the compiler's vector extension (C++ only, internal),
// for the plain loops that the baseline build would otherwise leave scalar:
// SSE2 on x86-64 and NEON on arm64 carry them in one register. Every
// operation is the lane-wise IEEE operation, so a loop written with them
// gives the bits of the same loop written with scalars.
#ifndef LUMO_COMMON_SIMD_H
#define LUMO_COMMON_SIMD_H

#include <cstdint>
#include <cstring>

namespace lumo {
namespace simd {

constexpr int kLanes = 4;
typedef float f4 __attribute__((vector_size(16)));
typedef int32_t i4 __attribute__((vector_size(16)));

inline f4 load(const float* p) {
  f4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store(float* p, f4 v) { std::memcpy(p, &v, sizeof v); }

inline void store(int32_t* p, i4 v) { std::memcpy(p, &v, sizeof v); }

// Narrowed to 16 bits: the values must fit.
inline void store(int16_t* p, i4 v) {
  typedef int16_t s4 __attribute__((vector_size(8)));
  const s4 narrow = __builtin_convertvector(v, s4);
  std::memcpy(p, &narrow, sizeof narrow);
}

inline f4 splat(float x) { return f4{x, x, x, x}; }

// a where the mask is set, b elsewhere.
inline f4 select(i4 mask, f4 a, f4 b) {
  return reinterpret_cast<f4>((reinterpret_cast<i4>(a) & mask) |
                              (reinterpret_cast<i4>(b) & ~mask));
}

// std::fmin(x, bound) for a bound that is a number: the bound unless x is
// smaller (a NaN is not).
inline f4 min_with(f4 x, float bound) { return select(x < bound, x, splat(bound)); }

// std::fmax(x, bound) for a bound that is a number: the bound unless x is
// larger (a NaN is not).
inline f4 max_with(f4 x, float bound) { return select(x > bound, x, splat(bound)); }

// Truncation toward zero, lane by lane (the values must fit).
inline i4 truncate(f4 x) { return __builtin_convertvector(x, i4); }

inline f4 to_float(i4 x) { return __builtin_convertvector(x, f4); }

}  // namespace simd
}  // namespace lumo

#endif  // LUMO_COMMON_SIMD_H
