// The EQ wrapper: two stereo equalizer instances, a gain change faded in
// over the second half of one buffer, then the roles swapped.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <utility>

#include "eq/eq_wrapper_internal.h"
#include "eq/kernels.h"
#include "eq/stereo_eq_internal.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kMinRateHz = 44100;
constexpr int32_t kMaxRateHz = 96000;
constexpr uint32_t kInitialFrames = 256;

float* alloc_channel(size_t frames) { return static_cast<float*>(calloc(frames, sizeof(float))); }

// Grows all four channel buffers to `frames`. On failure the buffers that
// did grow stay grown, but `buffer_frames` keeps the size that all four
// have, and the caller must not use them for `frames`.
bool grow_buffers(eq_wrapper_t* w, size_t frames, const char* caller) {
  if (frames <= w->buffer_frames) return true;
  // stereo_eq_process counts frames in an int.
  if (frames > static_cast<size_t>(INT32_MAX) || frames > SIZE_MAX / sizeof(float)) return false;
  float** channels[] = {&w->chan_left, &w->chan_right, &w->scratch_left, &w->scratch_right};
  for (float** channel : channels) {
    auto* grown = static_cast<float*>(realloc(*channel, frames * sizeof(float)));
    if (grown == nullptr) {
      lumo_log(LUMO_LOG_ERROR, LUMO_TAG_EQ, "%s: io_size %zu alloc failed", caller, frames);
      return false;
    }
    *channel = grown;
  }
  w->buffer_frames = static_cast<uint32_t>(frames);
  lumo_log(LUMO_LOG_DEBUG, LUMO_TAG_EQ, "%s: io_size %zu", caller,
           static_cast<size_t>(w->buffer_frames));
  return true;
}

// Designs the gain vector into `eq`, the instance about to be faded in, and
// copies the channels into the scratch buffers, which it is to process. Its
// peak limiter's look-ahead still holds audio from its last turn as primary;
// with buffers shorter than twice the look-ahead that audio would reach the
// heard half of the fade, so it is cleared first.
void prepare_fade_in(eq_wrapper_t* w, void* eq, size_t frames) {
  stereo_eq_set_gains(eq, w->gains_db);
  stereo_eq_clear_lookahead(eq);
  memcpy(w->scratch_left, w->chan_left, frames * sizeof(float));
  memcpy(w->scratch_right, w->chan_right, frames * sizeof(float));
}

// From what the channel buffers hold to the faded-in instance's result
// (eq/kernels.h: x = s + (x - s) * h over the second half, fused).
void cross_fade_channels(eq_wrapper_t* w, size_t frames) {
  lumo::cross_fade(lumo::active_kernels(), w->chan_left, w->scratch_left, w->chan_right,
                   w->scratch_right, frames);
}

}  // namespace

extern "C" {

void* eq_wrapper_init(int sample_rate_hz) {
  auto* w = static_cast<eq_wrapper_t*>(calloc(1, sizeof(eq_wrapper_t)));
  if (w == nullptr) return nullptr;
  w->sample_rate = sample_rate_hz;

  bool rate_ok = sample_rate_hz >= kMinRateHz && sample_rate_hz <= kMaxRateHz;
  bool failed = !rate_ok;
  if (!rate_ok) {
    lumo_log(LUMO_LOG_WARN, LUMO_TAG_EQ, "%s: sample_rate %zu unmatch, need bypass",
             "eq_wrapper_init", static_cast<size_t>(static_cast<uint32_t>(sample_rate_hz)));
  } else {
    // A rejected rate ends in bypass whatever else succeeds, so nothing is
    // built for it: the limiters' rings grow with the rate.
    w->buffer_frames = kInitialFrames;
    w->chan_left = alloc_channel(kInitialFrames);
    w->chan_right = alloc_channel(kInitialFrames);
    w->primary = stereo_eq_init(sample_rate_hz);
    w->secondary = stereo_eq_init(sample_rate_hz);
    w->scratch_left = alloc_channel(kInitialFrames);
    w->scratch_right = alloc_channel(kInitialFrames);
    failed = w->chan_left == nullptr || w->chan_right == nullptr || w->primary == nullptr ||
             w->secondary == nullptr || w->scratch_left == nullptr ||
             w->scratch_right == nullptr;
  }
  if (failed) {
    lumo_log(LUMO_LOG_ERROR, LUMO_TAG_EQ, "%s: init failed, need bypass", "eq_wrapper_init");
    w->eq_state = EQ_WRAPPER_BYPASS;
  } else {
    w->eq_state = EQ_WRAPPER_READY;
  }
  return w;
}

void eq_wrapper_set_params(void* handle, const float* gains_db) {
  if (handle == nullptr || gains_db == nullptr) return;
  auto* w = static_cast<eq_wrapper_t*>(handle);
  if (w->eq_state == EQ_WRAPPER_BYPASS) return;

  // Float comparison: 0.0 equals -0.0, a NaN is always new.
  bool same = true;
  for (int band = 0; band < STEREO_EQ_BANDS; ++band) same = same && gains_db[band] == w->gains_db[band];
  if (same) return;

  if (w->eq_state == EQ_WRAPPER_READY) {
    w->eq_state = EQ_WRAPPER_FIRST_PENDING;
  } else if (w->eq_state == EQ_WRAPPER_RUNNING) {
    w->eq_state = EQ_WRAPPER_NEW_PENDING;
  }
  memcpy(w->gains_db, gains_db, sizeof w->gains_db);
  const float* g = w->gains_db;
  lumo_log(LUMO_LOG_DEBUG, LUMO_TAG_EQ,
           "EQ %d: %.1f, %.1f, %.1f, %.1f, %.1f; %.1f, %.1f, %.1f, %.1f, %.1f", w->eq_state,
           static_cast<double>(g[0]), static_cast<double>(g[1]), static_cast<double>(g[2]),
           static_cast<double>(g[3]), static_cast<double>(g[4]), static_cast<double>(g[5]),
           static_cast<double>(g[6]), static_cast<double>(g[7]), static_cast<double>(g[8]),
           static_cast<double>(g[9]));
}

void eq_wrapper_reserve(void* handle, size_t frames) {
  if (handle == nullptr) return;
  auto* w = static_cast<eq_wrapper_t*>(handle);
  if (w->eq_state == EQ_WRAPPER_BYPASS) return;
  grow_buffers(w, frames, "eq_wrapper_reserve");
}

void eq_wrapper_process(void* handle, void* buffer, size_t frames) {
  if (handle == nullptr || buffer == nullptr || frames == 0) return;
  auto* w = static_cast<eq_wrapper_t*>(handle);
  if (w->eq_state < EQ_WRAPPER_FIRST_PENDING) return;
  // Buffers that could not grow: this buffer passes through untouched.
  if (!grow_buffers(w, frames, "eq_wrapper_process")) return;

  auto* io = static_cast<float*>(buffer);
  const int n = static_cast<int>(frames);
  for (size_t i = 0; i < frames; ++i) {
    w->chan_left[i] = io[2 * i];
    w->chan_right[i] = io[2 * i + 1];
  }

  switch (w->eq_state) {
    case EQ_WRAPPER_NEW_PENDING:
      // The instance faded in on the scratch buffers, the primary on the
      // channels; independent, so they run side by side.
      prepare_fade_in(w, w->secondary, frames);
      stereo_eq_process_pair(w->secondary, w->scratch_left, w->scratch_right, w->primary,
                             w->chan_left, w->chan_right, n);
      cross_fade_channels(w, frames);
      std::swap(w->primary, w->secondary);
      w->eq_state = EQ_WRAPPER_RUNNING;
      break;
    case EQ_WRAPPER_FIRST_PENDING:
      // From the dry signal, left in the channel buffers; no swap.
      prepare_fade_in(w, w->primary, frames);
      stereo_eq_process(w->primary, w->scratch_left, w->scratch_right, w->scratch_left,
                        w->scratch_right, n);
      cross_fade_channels(w, frames);
      w->eq_state = EQ_WRAPPER_RUNNING;
      break;
    default:
      stereo_eq_process(w->primary, w->chan_left, w->chan_right, w->chan_left, w->chan_right, n);
      break;
  }

  for (size_t i = 0; i < frames; ++i) {
    io[2 * i] = w->chan_left[i];
    io[2 * i + 1] = w->chan_right[i];
  }
}

void eq_wrapper_deinit(void* handle) {
  if (handle == nullptr) return;
  auto* w = static_cast<eq_wrapper_t*>(handle);
  w->eq_state = EQ_WRAPPER_BYPASS;
  stereo_eq_deinit(w->primary);
  stereo_eq_deinit(w->secondary);
  free(w->chan_left);
  free(w->chan_right);
  free(w->scratch_left);
  free(w->scratch_right);
  free(w);
}

}  // extern "C"
