// Slow stereo RMS limiter: one dynamic range processor per channel, both
// loaded with the same fixed parameters at creation.
#include "dynamics/rms_limiter.h"

#include <cstdint>
#include <cstdlib>

#include "common/kernels.h"
#include "dynamics/rms_limiter_internal.h"
#include "dynamics/sa6_dynamic_processor.h"
#include "dynamics/sa6_dynamic_processor_internal.h"

namespace lumo {

// Up to 6 dB of cut above -12 dB at ratio 10, never any boost; slow envelope
// (3000 blocks up, 1000 down), 2 s falling and 1 s rising ramps, each change
// of direction held for 100 ms.
const sa6_dynamic_processor_param_t kRmsLimiterParams = {
    1,         // flag
    -12.0f,    // threshold_db
    10.0f,     // ratio
    3000.0f,   // attack, blocks
    1000.0f,   // release, blocks
    2000.0f,   // fall_time_ms
    100.0f,    // fall_hold_ms
    1000.0f,   // rise_time_ms
    100.0f,    // rise_hold_ms
    -6.0f,     // min_gain_db
    0.0f,      // max_gain_db
    0.0f,      // makeup_gain_db
    0.2f,      // knee_factor
};

void rms_limiter_process_scaled(void* handle, float* left, float* right, float gain, int32_t n) {
  rms_limiter_t* limiter = static_cast<rms_limiter_t*>(handle);
  if (limiter == nullptr || n < 1 || active_kernels() == kernel_set::reference) {
    for (int32_t i = 0; i < n; ++i) left[i] *= gain;
    for (int32_t i = 0; i < n; ++i) right[i] *= gain;
    rms_limiter_process(handle, left, right, left, right, n);
    return;
  }
  float sums[2];
  scale_and_sum_squares(left, right, n, gain, sums);
  dynamic_processor_process_measured(limiter->left, left, left, n, sums[0]);
  dynamic_processor_process_measured(limiter->right, right, right, n, sums[1]);
}

}  // namespace lumo

namespace {

// Allocates one channel's record and parameter block; false when either fails
// (whatever was allocated is left in the handle for rms_limiter_deinit).
bool init_channel(sa6_dynamic_processor_t** processor, sa6_dynamic_processor_param_t** param) {
  *processor = static_cast<sa6_dynamic_processor_t*>(std::calloc(1, sizeof(**processor)));
  if (*processor == nullptr) return false;
  *param = static_cast<sa6_dynamic_processor_param_t*>(std::calloc(1, sizeof(**param)));
  if (*param == nullptr) return false;
  **param = lumo::kRmsLimiterParams;
  sa6_dynamic_processor_init_f(*processor);
  sa6_dynamic_processor_set_param_f(*processor, *param);
  return true;
}

}  // namespace

extern "C" {

void* rms_limiter_init(int32_t sample_rate_hz) {
  rms_limiter_t* limiter = static_cast<rms_limiter_t*>(std::calloc(1, sizeof(rms_limiter_t)));
  if (limiter == nullptr) return nullptr;
  limiter->sample_rate = sample_rate_hz;
  if (!init_channel(&limiter->left, &limiter->left_param) ||
      !init_channel(&limiter->right, &limiter->right_param)) {
    rms_limiter_deinit(limiter);
    return nullptr;
  }
  return limiter;
}

void rms_limiter_deinit(void* handle) {
  rms_limiter_t* limiter = static_cast<rms_limiter_t*>(handle);
  if (limiter == nullptr) return;
  std::free(limiter->left);
  std::free(limiter->left_param);
  std::free(limiter->right);
  std::free(limiter->right_param);
  std::free(limiter);
}

void rms_limiter_reset(void* handle) {
  rms_limiter_t* limiter = static_cast<rms_limiter_t*>(handle);
  if (limiter == nullptr) return;
  sa6_dynamic_processor_reset_f(limiter->left);
  sa6_dynamic_processor_reset_f(limiter->right);
}

void rms_limiter_process(void* handle, float* in_left, float* in_right, float* out_left,
                         float* out_right, int32_t n) {
  rms_limiter_t* limiter = static_cast<rms_limiter_t*>(handle);
  if (limiter == nullptr) return;
  // Both blocks measured in one pass before either is processed, unless the
  // left output lands on the right input.
  const auto at = [](const float* p) { return reinterpret_cast<uintptr_t>(p); };
  const uintptr_t bytes = static_cast<uintptr_t>(n) * sizeof(float);
  if (n >= 1 && lumo::active_kernels() != lumo::kernel_set::reference &&
      (at(out_left) + bytes <= at(in_right) || at(in_right) + bytes <= at(out_left))) {
    float sums[2];
    lumo::sums_of_squares(in_left, in_right, n, sums);
    lumo::dynamic_processor_process_measured(limiter->left, in_left, out_left, n, sums[0]);
    lumo::dynamic_processor_process_measured(limiter->right, in_right, out_right, n, sums[1]);
    return;
  }
  sa6_dynamic_processor_process_f(limiter->left, in_left, out_left, n);
  sa6_dynamic_processor_process_f(limiter->right, in_right, out_right, n);
}

}  // extern "C"
