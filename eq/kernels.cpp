#include "eq/kernels.h"

#include <cmath>

namespace {

// One band over a block, in place. The arithmetic order and the two fused
// multiply-adds of the feed-forward part and one of the feedback part are
// part of the output: keep them as written.
void filter_band(const float* coeffs, float* state, float* samples, int frames) {
  const float b0 = coeffs[EQ_B0], b1 = coeffs[EQ_B1], b2 = coeffs[EQ_B2];
  const float a1 = coeffs[EQ_A1], a2 = coeffs[EQ_A2];
  float x1 = state[EQ_X1], x2 = state[EQ_X2], y1 = state[EQ_Y1], y2 = state[EQ_Y2];
  for (int i = 0; i < frames; ++i) {
    const float x = samples[i];
    float ff = b0 * x;
    ff = std::fma(b1, x1, ff);
    ff = std::fma(b2, x2, ff);
    float fb = a1 * y1;
    fb = std::fma(a2, y2, fb);
    const float y = ff - fb;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    samples[i] = y;
  }
  state[EQ_X1] = x1;
  state[EQ_X2] = x2;
  state[EQ_Y1] = y1;
  state[EQ_Y2] = y2;
}

}  // namespace

namespace lumo {

void band_cascade_reference(stereo_eq_t* eq, float* left, float* right, int frames) {
  for (int band = 0; band < STEREO_EQ_BANDS; ++band) {
    if (eq->band_active[band] != 1) continue;
    filter_band(eq->coeffs[band], eq->filter_state[0][band], left, frames);
    filter_band(eq->coeffs[band], eq->filter_state[1][band], right, frames);
  }
}

void band_cascade(kernel_set set, stereo_eq_t* eq, float* left, float* right, int frames) {
  switch (set) {
#if defined(LUMO_HAVE_X86_KERNELS)
    case kernel_set::x86_64_v3:
      band_cascade_x86_64_v3(eq, left, right, frames);
      return;
    case kernel_set::x86_64_v4:
      band_cascade_x86_64_v4(eq, left, right, frames);
      return;
#endif
#if defined(__aarch64__)
    case kernel_set::neon:
      band_cascade_neon(eq, left, right, frames);
      return;
#endif
    default:
      // Without fused multiply-add instructions std::fma is a library call
      // whatever the loop's shape: the plain loop is as good as any.
      band_cascade_reference(eq, left, right, frames);
      return;
  }
}

void band_cascade_pair(kernel_set set, stereo_eq_t* eq_a, float* left_a, float* right_a,
                       stereo_eq_t* eq_b, float* left_b, float* right_b, int frames) {
#if defined(LUMO_HAVE_X86_KERNELS)
  // Only AVX-512 has the registers for two instances' vectors at once.
  if (set == kernel_set::x86_64_v4) {
    band_cascade_pair_x86_64_v4(eq_a, left_a, right_a, eq_b, left_b, right_b, frames);
    return;
  }
#endif
  band_cascade(set, eq_a, left_a, right_a, frames);
  band_cascade(set, eq_b, left_b, right_b, frames);
}

namespace {

// Old signal `x` to new signal `s` over the second half of n frames, in
// place in `x`: x = s + (x - s) * h with h falling from 1.0 by 2/n a frame.
// The difference is rounded first; product and sum are one fused step.
void cross_fade_channel(float* x, const float* s, size_t n) {
  const float step = 2.0f / static_cast<float>(n);
  float h = 1.0f;
  for (size_t i = n / 2; i < n; ++i) {
    const float diff = x[i] - s[i];
    x[i] = std::fma(diff, h, s[i]);
    h = std::fmax(h - step, 0.0f);
  }
}

}  // namespace

void cross_fade_reference(float* x_left, const float* s_left, float* x_right,
                          const float* s_right, size_t n) {
  cross_fade_channel(x_left, s_left, n);
  cross_fade_channel(x_right, s_right, n);
}

void cross_fade(kernel_set set, float* x_left, const float* s_left, float* x_right,
                const float* s_right, size_t n) {
  switch (set) {
#if defined(LUMO_HAVE_X86_KERNELS)
    case kernel_set::x86_64_v3:
      cross_fade_x86_64_v3(x_left, s_left, x_right, s_right, n);
      return;
    case kernel_set::x86_64_v4:
      cross_fade_x86_64_v4(x_left, s_left, x_right, s_right, n);
      return;
#endif
#if defined(__aarch64__)
    case kernel_set::neon:
      cross_fade_neon(x_left, s_left, x_right, s_right, n);
      return;
#endif
    default:
      cross_fade_reference(x_left, s_left, x_right, s_right, n);
      return;
  }
}

}  // namespace lumo
