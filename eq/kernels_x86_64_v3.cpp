// The equalizer's kernels for AVX2 and FMA: eight lanes a vector, three
// vectors for ten bands of two channels. Built with -march=x86-64-v3.
#include <immintrin.h>

#include "eq/kernels.h"
#include "eq/kernels_impl.h"

namespace {

struct avx2 {
  typedef __m256 vf;
  typedef int vi __attribute__((vector_size(32)));
  static constexpr int W = 8;
  static vf fma(vf a, vf b, vf c) { return _mm256_fmadd_ps(a, b, c); }
  template <unsigned kBits>
  static vf blend(vf a, vf b) {
    return _mm256_blend_ps(b, a, kBits);
  }
  static vf shift_down(vf cur, vf next) {
#if defined(__clang__)
    return __builtin_shufflevector(cur, next, 2, 3, 4, 5, 6, 7, 8, 9);
#else
    return __builtin_shuffle(cur, next, vi{2, 3, 4, 5, 6, 7, 8, 9});
#endif
  }
};

}  // namespace

// Each kernel clears the upper halves of the vector registers on its way
// out: its inner functions are local, and the compiler leaves them dirty
// when those return. The code after the kernel (the limiters' calls into
// the maths library) measured about a tenth slower for the whole effect
// with them dirty. No value changes.
void lumo::band_cascade_x86_64_v3(stereo_eq_t* eq, float* left, float* right, int frames) {
  pipelined_band_cascade<avx2>(eq, left, right, frames);
  _mm256_zeroupper();
}

void lumo::cross_fade_x86_64_v3(float* x_left, const float* s_left, float* x_right,
                          const float* s_right, size_t n) {
  vector_cross_fade<avx2>(x_left, s_left, x_right, s_right, n);
  _mm256_zeroupper();
}
