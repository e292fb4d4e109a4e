// Silence gate, pause fade and ramps. All gain arithmetic is single
// precision, and every faded sample goes through the output ceiling.
#include "effect/gate_fade.h"

#include <math.h>
#include <string.h>

#include "common/numeric.h"
#include "platform/platform.h"

namespace {

constexpr int kFadeOutFrames = 480;  // 10 ms at 48000 Hz
// About -120 dB relative to full scale.
constexpr double kSilenceThreshold = 1e-6;
constexpr int32_t kPauseHoldBuffers = 3;

enum { kSound = 0, kEnteringSilence = 1, kMuted = 2 };
// A pause runs through these in ascending order, one ramp buffer, kPauseHoldBuffers zeroed
// buffers, one ramp buffer; kNormal is the resting state.
enum { kFadeOut = 0, kZeros = 1, kFadeIn = 2, kNormal = 3 };

void scale_frame(float* frame, float gain) {
  frame[0] = lumo::clamp_ceiling(frame[0] * gain);
  frame[1] = lumo::clamp_ceiling(frame[1] * gain);
}

// Tests peaks, not an average: one sample at the threshold on either channel makes the whole
// buffer count as sound. An empty buffer is silent.
bool buffer_is_silent(const float* buffer, size_t samples) {
  for (size_t i = 0; i < samples; ++i) {
    // Written so that a NaN counts as silent.
    if (fabs(static_cast<double>(buffer[i])) >= kSilenceThreshold) return false;
  }
  return true;
}

void log_vol_state(const lumo_eq_context_t* context, int from, int to) {
  lumo_log(LUMO_LOG_DEBUG, LUMO_TAG_EFFECT, "in proc: %p volState change from %d to %d",
           static_cast<const void*>(context), from, to);
}

}  // namespace

// The gain drops before it is applied, so the last ramp frame reaches zero: 4 frames get 0.75,
// 0.5, 0.25, 0. With 960 frames the step is 1/480 and the second half is silent. The floor at 0
// keeps later frames from getting a negative, inverting gain.
void rampdown_stereo_float(float* buffer, int frames) {
  if (buffer == nullptr || frames < 1) return;
  const int len = frames < kFadeOutFrames ? frames : kFadeOutFrames;
  const float step = 1.0f / static_cast<float>(len);
  float gain = 1.0f;
  for (int i = 0; i < frames; ++i) {
    gain = fmaxf(gain - step, 0.0f);
    scale_frame(buffer + 2 * static_cast<size_t>(i), gain);
  }
}

// The gain is applied before it grows, so 4 frames get 0, 0.25, 0.5, 0.75, and the next buffer
// carries on at full level.
void rampup_stereo_float(float* buffer, int frames) {
  if (buffer == nullptr || frames < 1) return;
  const float step = 1.0f / static_cast<float>(frames);
  float gain = 0.0f;
  for (int i = 0; i < frames; ++i) {
    scale_frame(buffer + 2 * static_cast<size_t>(i), gain);
    gain = fminf(gain + step, 1.0f);
  }
}

// With a limit of 5000 and 480-frame buffers, one_buffer_early is 4520. The tenth silent buffer
// brings the count to 4800 and enters silence, still equalized so it can be faded; the eleventh
// brings 5280 and mutes.
bool lumo_gate_decide(lumo_eq_context_t* context) {
  const uint32_t frames = context->frame_count;
  if (!buffer_is_silent(context->work_buffer, 2 * static_cast<size_t>(frames))) {
    // Any sound restarts the count, so the limit applies to consecutive silent frames.
    context->silent_frames = 0;
    context->mute_state = kSound;
    return true;
  }

  // 32-bit counts as the gate has always kept them; the unsigned forms
  // avoid signed overflow during very long silences.
  const int32_t silent = static_cast<int32_t>(static_cast<uint32_t>(context->silent_frames) + frames);
  context->silent_frames = silent;
  // For a buffer longer than the limit this wraps to a huge value, so the first test fails and the
  // gate mutes directly.
  const uint32_t one_buffer_early = static_cast<uint32_t>(context->silence_limit) - frames;
  bool equalize = true;
  if (context->mute_state == kSound && static_cast<uint32_t>(silent) >= one_buffer_early) {
    // One more buffer of this size reaches the limit: fade this one out.
    context->mute_state = kEnteringSilence;
  } else if (silent >= context->silence_limit) {
    context->mute_state = kMuted;
    equalize = false;
  } else if (context->mute_state == kMuted) {
    // Holds the mute when the count is below the limit again, as after it wraps to a negative
    // number.
    equalize = false;
  }
  // Recorded here so that lumo_gate_fade_in still finds kMuted when sound returns.
  if (!equalize) context->prev_mute_state = context->mute_state;
  return equalize;
}

void lumo_pause_fade_step(lumo_eq_context_t* context) {
  const int frames = static_cast<int>(context->frame_count);
  switch (context->vol_state) {
    case kFadeOut:
      rampdown_stereo_float(context->work_buffer, frames);
      context->vol_state = kZeros;
      context->vol_hold = 0;
      log_vol_state(context, kFadeOut, kZeros);
      break;
    // vol_hold goes 0, 1, 2, and the third zeroed buffer selects the fade-in for the next call.
    case kZeros: {
      memset(context->work_buffer, 0, 2 * sizeof(float) * context->frame_count);
      const int32_t held = context->vol_hold;
      context->vol_hold = held + 1;
      if (held + 1 >= kPauseHoldBuffers) {
        context->vol_state = kFadeIn;
        context->vol_hold = 0;
        log_vol_state(context, kZeros, kFadeIn);
      }
      break;
    }
    case kFadeIn:
      rampup_stereo_float(context->work_buffer, frames);
      context->vol_state = kNormal;
      log_vol_state(context, kFadeIn, kNormal);
      break;
    default:
      break;
  }
}

void lumo_gate_fade_out(lumo_eq_context_t* context) {
  if (context->mute_state != kEnteringSilence) return;
  lumo_log(LUMO_LOG_DEBUG, LUMO_TAG_EFFECT, "%p rampdown %d", static_cast<void*>(context),
           context->mute_state);
  rampdown_stereo_float(context->work_buffer, static_cast<int>(context->frame_count));
}

// Relies on lumo_gate_decide having set mute_state for this buffer.
void lumo_gate_fade_in(lumo_eq_context_t* context) {
  if (context->mute_state == kSound && context->prev_mute_state == kMuted) {
    lumo_log(LUMO_LOG_DEBUG, LUMO_TAG_EFFECT, "%p rampup %d", static_cast<void*>(context),
             context->mute_state);
    rampup_stereo_float(context->work_buffer, static_cast<int>(context->frame_count));
  }
  // Must follow the test above, which needs the previous buffer's state.
  context->prev_mute_state = context->mute_state;
}
