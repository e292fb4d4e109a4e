// Stereo-linked look-ahead peak limiter. Each sample's peak decides a gain
// target and a linear step toward it; the signal is delayed by the ring so
// that an attack has brought the gain down when the peak reaches the output.
#include "dynamics/limiter.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "common/numeric.h"
#include "dynamics/limiter_internal.h"

namespace {

constexpr float kThreshold = 1.0f;
constexpr float kAttackTime = 0.0025f;   // seconds
constexpr float kReleaseTime = 0.006f;   // seconds
// Rates outside [kMinRate, kMaxRate] leave a ring or a ramp of no samples
// (below 400 Hz L is 0) or ask for absurd amounts of memory.
constexpr int kMinRate = 400;
constexpr int kMaxRate = 1000000;
// A gain that reaches zero restarts here and climbs by kRecover / R per sample.
constexpr float kGainFloor = 1e-7f;
constexpr float kRecover = 0.9999999f;
// Steps smaller than this are dropped.
constexpr float kSmallestStep = 1e-7f;

float* alloc_ring(int32_t capacity) {
  return static_cast<float*>(std::calloc(static_cast<size_t>(capacity), sizeof(float)));
}

void clear_gain_machinery(limiter_t* lim) {
  lim->gain = 1.0f;
  lim->gain_step = 0.0f;
  lim->write_index = 0;
  for (int32_t i = 0; i < lim->capacity; ++i) {
    lim->slope_history[i] = 0.0f;
    lim->target_history[i] = 1.0f;
  }
}

// Ramp length toward the minimum target found at `slot`, so that the gain
// arrives there exactly when that sample leaves the delay.
int32_t ramp_length(float gain, lumo::ring_minimum min, int32_t w, int32_t l, int32_t r) {
  if (gain < min.value && min.value < 1.0f) return r;
  if (min.slot < 0 || min.slot == w) return l;
  if (min.slot > w) return min.slot - w;
  return l - w + min.slot;
}

}  // namespace

namespace lumo {

ring_minimum find_ring_minimum(const float* targets, int32_t length) {
  ring_minimum min = {1.0f, -1};
  for (int32_t j = 0; j < length; ++j) {
    if (targets[j] < min.value) {
      min.value = targets[j];
      min.slot = j;
    }
  }
  return min;
}

bool any_negative(const float* slopes, int32_t length) {
  for (int32_t j = 0; j < length; ++j) {
    if (slopes[j] < 0.0f) return true;
  }
  return false;
}

}  // namespace lumo

extern "C" {

void* limiter_init(int sample_rate_hz) {
  if (sample_rate_hz < kMinRate || sample_rate_hz > kMaxRate) return nullptr;
  const float rate = static_cast<float>(sample_rate_hz);
  const int32_t l = static_cast<int32_t>(rate * kAttackTime);
  const int32_t r = static_cast<int32_t>(rate * kReleaseTime);
  if (l < 1 || r < 1) return nullptr;

  limiter_t* lim = static_cast<limiter_t*>(std::calloc(1, sizeof(limiter_t)));
  if (lim == nullptr) return nullptr;
  lim->sample_rate = sample_rate_hz;
  lim->threshold = kThreshold;
  lim->attack_time = kAttackTime;
  lim->release_time = kReleaseTime;
  lim->gain = 1.0f;
  // 64-bit on the way, though the rate bound keeps it small.
  lim->capacity = static_cast<int32_t>(3 * static_cast<int64_t>(sample_rate_hz) / 1000 + 2);
  lim->attack_samples = l;
  lim->release_samples = r;
  lim->delay_left = alloc_ring(lim->capacity);
  lim->delay_right = alloc_ring(lim->capacity);
  lim->slope_history = alloc_ring(lim->capacity);
  lim->target_history = alloc_ring(lim->capacity);
  if (lim->delay_left == nullptr || lim->delay_right == nullptr ||
      lim->slope_history == nullptr || lim->target_history == nullptr) {
    limiter_deinit(lim);
    return nullptr;
  }
  clear_gain_machinery(lim);
  return lim;
}

void limiter_reset(void* handle) {
  limiter_t* lim = static_cast<limiter_t*>(handle);
  if (lim == nullptr) return;
  clear_gain_machinery(lim);
}

void limiter_deinit(void* handle) {
  limiter_t* lim = static_cast<limiter_t*>(handle);
  if (lim == nullptr) return;
  std::free(lim->target_history);
  std::free(lim->slope_history);
  std::free(lim->delay_right);
  std::free(lim->delay_left);
  std::free(lim);
}

void limiter_process(void* handle, float* in_left, float* in_right, float* out_left,
                     float* out_right, int frames) {
  limiter_t* lim = static_cast<limiter_t*>(handle);
  if (lim == nullptr || frames < 1) return;

  const int32_t l = lim->attack_samples;
  const int32_t r = lim->release_samples;
  const float inv_l = 1.0f / static_cast<float>(l);
  const float inv_r = 1.0f / static_cast<float>(r);
  const float recover = kRecover / static_cast<float>(r);
  const float threshold = lim->threshold;
  float* const delay_left = lim->delay_left;
  float* const delay_right = lim->delay_right;
  float* const slopes = lim->slope_history;
  float* const targets = lim->target_history;
  int32_t w = lim->write_index;
  float g = lim->gain;
  float s = lim->gain_step;

  for (int i = 0; i < frames; ++i) {
    // Read both inputs before anything is written: the outputs may be them.
    const float left = in_left[i];
    const float right = in_right[i];
    delay_left[w] = left;
    delay_right[w] = right;
    // fmax ignores a NaN channel; two NaNs give NaN, which is not above.
    const float peak = std::fmax(std::fabs(left), std::fabs(right));

    float slope;
    float target;
    if (peak > threshold) {
      target = threshold / peak;
      const float attack = (target - g) * inv_l;
      if (attack <= s) {
        s = attack;
        slope = attack;
      } else if (s <= 0.0f) {
        slope = 0.0f;
      } else {
        // Rising toward a target higher than this peak allows: aim at the
        // lowest target still in the look-ahead instead.
        const float m = lumo::find_ring_minimum(targets, l).value;
        s = (m - g) * inv_r;
        slope = s;
      }
    } else {
      target = 1.0f;
      if (lumo::any_negative(slopes, l)) {
        slope = 0.0f;
      } else {
        const lumo::ring_minimum min = lumo::find_ring_minimum(targets, l);
        s = (min.value - g) / static_cast<float>(ramp_length(g, min, w, l, r));
        slope = s;
      }
    }
    slopes[w] = slope;
    targets[w] = target;
    w = w + 1 == l ? 0 : w + 1;
    g = g + s;

    out_left[i] = lumo::clamp_ceiling(delay_left[w] * g);
    out_right[i] = lumo::clamp_ceiling(delay_right[w] * g);

    if (g > 1.0f) {
      g = 1.0f;
      s = 0.0f;
      continue;
    }
    if (!(g > 0.0f)) {
      g = kGainFloor;
      s = recover;
    }
    if (s != 0.0f && !(std::fabs(s) >= kSmallestStep)) s = 0.0f;
  }

  lim->write_index = w;
  lim->gain = g;
  lim->gain_step = s;
}

}  // extern "C"
