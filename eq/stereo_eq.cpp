// One stereo equalizer instance: the band filter cascade, the preamp and the
// two limiters. The band design lives in band_design.cpp.
#include <stdlib.h>
#include <string.h>

#include <cmath>

#include "dynamics/limiter.h"
#include "dynamics/limiter_internal.h"
#include "dynamics/rms_limiter.h"
#include "eq/stereo_eq_internal.h"
#include "platform/platform.h"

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

void scale(float* samples, int frames, float gain) {
  for (int i = 0; i < frames; ++i) samples[i] *= gain;
}

}  // namespace

extern "C" {

void* stereo_eq_init(int sample_rate_hz) {
  auto* eq = static_cast<stereo_eq_t*>(calloc(1, sizeof(stereo_eq_t)));
  if (eq == nullptr) {
    lumo_log(LUMO_LOG_ERROR, LUMO_TAG_EQ, "%s: malloc mem for EQ failed", "stereo_eq_init");
    return nullptr;
  }
  eq->sample_rate = sample_rate_hz;
  // A limiter that cannot be created is a stage that does nothing.
  eq->peak_limiter = limiter_init(sample_rate_hz);
  eq->rms_limiter = rms_limiter_init(sample_rate_hz);
  eq->preamp_gain = 1.0f;
  for (float& gain : eq->band_gain) gain = 1.0f;
  return eq;
}

void stereo_eq_deinit(void* handle) {
  if (handle == nullptr) return;
  auto* eq = static_cast<stereo_eq_t*>(handle);
  limiter_deinit(eq->peak_limiter);
  rms_limiter_deinit(eq->rms_limiter);
  free(eq);
}

void stereo_eq_process(void* handle, float* in_left, float* in_right, float* out_left,
                       float* out_right, int frames) {
  if (handle == nullptr || in_left == nullptr || in_right == nullptr || out_left == nullptr ||
      out_right == nullptr || frames < 1) {
    return;
  }
  auto* eq = static_cast<stereo_eq_t*>(handle);
  // Switched off: no stage runs and no state moves, so in place this is an
  // exact pass-through with no delay.
  if (eq->eq_active == 0) return;

  for (int band = 0; band < STEREO_EQ_BANDS; ++band) {
    if (eq->band_active[band] != 1) continue;
    filter_band(eq->coeffs[band], eq->filter_state[0][band], in_left, frames);
    filter_band(eq->coeffs[band], eq->filter_state[1][band], in_right, frames);
  }
  scale(in_left, frames, eq->preamp_gain);
  scale(in_right, frames, eq->preamp_gain);
  rms_limiter_process(eq->rms_limiter, in_left, in_right, in_left, in_right, frames);
  limiter_process(eq->peak_limiter, in_left, in_right, out_left, out_right, frames);
}

}  // extern "C"

void stereo_eq_clear_lookahead(void* handle) {
  if (handle == nullptr) return;
  auto* limiter = static_cast<limiter_t*>(static_cast<stereo_eq_t*>(handle)->peak_limiter);
  if (limiter == nullptr) return;
  const size_t bytes = static_cast<size_t>(limiter->capacity) * sizeof(float);
  if (limiter->delay_left != nullptr) memset(limiter->delay_left, 0, bytes);
  if (limiter->delay_right != nullptr) memset(limiter->delay_right, 0, bytes);
}
