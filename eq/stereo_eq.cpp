// One stereo equalizer instance: the band filter cascade, the preamp and the
// two limiters. The band design lives in band_design.cpp.
#include <stdlib.h>
#include <string.h>

#include <cmath>

#include "dynamics/limiter.h"
#include "dynamics/limiter_internal.h"
#include "dynamics/rms_limiter.h"
#include "dynamics/rms_limiter_internal.h"
#include "eq/kernels.h"
#include "eq/stereo_eq_internal.h"
#include "platform/platform.h"

namespace {

// The instance runs on these buffers: all there, something to do, switched on.
// Switched off, no stage runs and no state moves, so in place this is an
// exact pass-through with no delay.
stereo_eq_t* runnable(void* handle, const float* in_left, const float* in_right,
                      const float* out_left, const float* out_right, int frames) {
  if (handle == nullptr || in_left == nullptr || in_right == nullptr || out_left == nullptr ||
      out_right == nullptr || frames < 1) {
    return nullptr;
  }
  auto* eq = static_cast<stereo_eq_t*>(handle);
  return eq->eq_active == 0 ? nullptr : eq;
}

// Everything after the band filters.
void output_stages(stereo_eq_t* eq, float* in_left, float* in_right, float* out_left,
                   float* out_right, int frames) {
  lumo::rms_limiter_process_scaled(eq->rms_limiter, in_left, in_right, eq->preamp_gain, frames);
  limiter_process(eq->peak_limiter, in_left, in_right, out_left, out_right, frames);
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
  stereo_eq_t* eq = runnable(handle, in_left, in_right, out_left, out_right, frames);
  if (eq == nullptr) return;
  lumo::band_cascade(lumo::active_kernels(), eq, in_left, in_right, frames);
  output_stages(eq, in_left, in_right, out_left, out_right, frames);
}

}  // extern "C"

void stereo_eq_process_pair(void* handle_a, float* left_a, float* right_a, void* handle_b,
                            float* left_b, float* right_b, int frames) {
  stereo_eq_t* a = runnable(handle_a, left_a, right_a, left_a, right_a, frames);
  stereo_eq_t* b = runnable(handle_b, left_b, right_b, left_b, right_b, frames);
  if (a != nullptr && b != nullptr) {
    lumo::band_cascade_pair(lumo::active_kernels(), a, left_a, right_a, b, left_b, right_b,
                            frames);
  } else if (a != nullptr) {
    lumo::band_cascade(lumo::active_kernels(), a, left_a, right_a, frames);
  } else if (b != nullptr) {
    lumo::band_cascade(lumo::active_kernels(), b, left_b, right_b, frames);
  }
  if (a != nullptr) output_stages(a, left_a, right_a, left_a, right_a, frames);
  if (b != nullptr) output_stages(b, left_b, right_b, left_b, right_b, frames);
}

void stereo_eq_clear_lookahead(void* handle) {
  if (handle == nullptr) return;
  auto* limiter = static_cast<limiter_t*>(static_cast<stereo_eq_t*>(handle)->peak_limiter);
  if (limiter == nullptr) return;
  const size_t bytes = static_cast<size_t>(limiter->capacity) * sizeof(float);
  if (limiter->delay_left != nullptr) memset(limiter->delay_left, 0, bytes);
  if (limiter->delay_right != nullptr) memset(limiter->delay_right, 0, bytes);
}
