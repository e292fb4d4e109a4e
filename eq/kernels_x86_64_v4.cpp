// The equalizer's kernels for AVX-512: sixteen lanes a vector, two vectors
// for ten bands of two channels. Built with -march=x86-64-v4.
#include <immintrin.h>

#include "eq/kernels.h"
#include "eq/kernels_impl.h"

namespace {

struct avx512 {
  typedef __m512 vf;
  typedef int vi __attribute__((vector_size(64)));
  static constexpr int W = 16;
  static vf fma(vf a, vf b, vf c) { return _mm512_fmadd_ps(a, b, c); }
  template <unsigned kBits>
  static vf blend(vf a, vf b) {
    return _mm512_mask_blend_ps(static_cast<__mmask16>(kBits), b, a);
  }
  static vf shift_down(vf cur, vf next) {
#if defined(__clang__)
    return __builtin_shufflevector(cur, next, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                   17);
#else
    return __builtin_shuffle(cur, next,
                             vi{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
#endif
  }
};

}  // namespace

// Each kernel clears the upper halves of the vector registers on its way
// out, as the x86-64-v3 ones do (see there why).
void lumo::band_cascade_x86_64_v4(stereo_eq_t* eq, float* left, float* right, int frames) {
  pipelined_band_cascade<avx512>(eq, left, right, frames);
  _mm256_zeroupper();
}

void lumo::band_cascade_pair_x86_64_v4(stereo_eq_t* eq_a, float* left_a, float* right_a,
                                       stereo_eq_t* eq_b, float* left_b, float* right_b,
                                       int frames) {
  pipelined_band_cascade_pair<avx512>(eq_a, left_a, right_a, eq_b, left_b, right_b, frames);
  _mm256_zeroupper();
}

void lumo::cross_fade_x86_64_v4(float* x_left, const float* s_left, float* x_right,
                          const float* s_right, size_t n) {
  vector_cross_fade<avx512>(x_left, s_left, x_right, s_right, n);
  _mm256_zeroupper();
}
