// The equalizer's kernels for arm64: four lanes a vector, two bands of two
// channels in each, five vectors for ten bands.
#include <arm_neon.h>

#include "eq/kernels.h"
#include "eq/kernels_impl.h"

namespace {

struct neon {
  typedef float32x4_t vf;
  typedef int vi __attribute__((vector_size(16)));
  static constexpr int W = 4;
  // vfmaq_f32(c, a, b) is c + a * b with one rounding.
  static vf fma(vf a, vf b, vf c) { return vfmaq_f32(c, a, b); }
  static vf shift_down(vf cur, vf next) { return vextq_f32(cur, next, 2); }
  template <unsigned kBits>
  static vf blend(vf a, vf b) {
    const uint32x4_t mask = {kBits & 1u ? ~0u : 0u, kBits & 2u ? ~0u : 0u, kBits & 4u ? ~0u : 0u,
                             kBits & 8u ? ~0u : 0u};
    return vbslq_f32(mask, a, b);
  }
};

}  // namespace

void lumo::band_cascade_neon(stereo_eq_t* eq, float* left, float* right, int frames) {
  pipelined_band_cascade<neon>(eq, left, right, frames);
}

void lumo::cross_fade_neon(float* x_left, const float* s_left, float* x_right,
                          const float* s_right, size_t n) {
  vector_cross_fade<neon>(x_left, s_left, x_right, s_right, n);
}
