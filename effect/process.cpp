// The per-buffer path: convert the input to float, equalize, gate and fade
// it while the effect is active, and write it back in the stream's format.
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>

#include "common/kernels.h"
#include "common/numeric.h"
#include "common/simd.h"
#include "eq/eq_wrapper.h"
#include "effect/diagnostics.h"
#include "effect/front_end.h"
#include "effect/gate_fade.h"
#include "platform/platform.h"

namespace {

// Samples of a larger magnitude (or none) are unusable: 2^20, and its bits.
constexpr float kUnusable = 1048576.0f;
constexpr int32_t kUnusableBits = 0x49800000;

// The ramps count frames in an int, and the work buffer's byte size must
// fit a size_t: larger buffers cannot be allocated.
constexpr size_t kMaxFrames =
    (SIZE_MAX / (2 * sizeof(float)) < INT32_MAX) ? SIZE_MAX / (2 * sizeof(float)) : INT32_MAX;

// The plain conversions, written as the arithmetic reads; the reference
// that the exact fast versions below are tested against.
struct plain_conversions {
  // Float to 16-bit: scale, clamp (NaN-preferring min then max), round
  // halves away from zero. A NaN becomes 32767.
  static int32_t r16(float x) {
    float t = x * 32768.0f;
    t = fminf(t, 32767.0f);
    t = fmaxf(t, -32768.0f);
    return lumo::round_half_away(t);
  }

  // Float to a 24-bit sample in 32 bits (8.24), the same way. A NaN becomes 8388607.
  static int32_t r24(float x) {
    float t = x * 8388608.0f;
    t = fminf(t, 8388607.0f);
    t = fmaxf(t, -8388608.0f);
    return lumo::round_half_away(t);
  }

  // Float to Q0.31: saturate at +-1 (a NaN to the negative end), otherwise
  // scale in single precision and round halves away from zero in double.
  static int32_t q31(float x) {
    if (!(x > -1.0f)) return INT32_MIN;
    if (x >= 1.0f) return INT32_MAX;
    const double p = static_cast<double>(x * 2147483648.0f);
    return static_cast<int32_t>(p > 0.0 ? trunc(p + 0.5) : trunc(p - 0.5));
  }

  static float ceiling(float x) { return lumo::clamp_ceiling(x); }
};

// The same results without library calls, four samples at a time. The
// NaN-preferring min with a constant keeps the constant unless the sample is
// smaller (a NaN is not); after it the max meets only numbers. Rounding:
// truncation toward zero is exact, so is the fraction it leaves (both lie
// within one binade), and a fraction of at least one half moves one step
// away from zero.
struct exact_conversions {
  static int32_t round_clamped(float t) {
    const int32_t i = static_cast<int32_t>(t);
    const float fraction = t - static_cast<float>(i);
    return i + (fraction >= 0.5f) - (fraction <= -0.5f);
  }

  static lumo::simd::i4 round_clamped(lumo::simd::f4 t) {
    const lumo::simd::i4 i = lumo::simd::truncate(t);
    const lumo::simd::f4 fraction = t - lumo::simd::to_float(i);
    // A true comparison is -1 in every lane.
    return i - (fraction >= 0.5f) + (fraction <= -0.5f);
  }

  template <class F>
  static F scaled_clamped(F x, float scale, float top, float bottom) {
    return max_of(min_of(x * scale, top), bottom);
  }

  static float min_of(float x, float bound) { return x < bound ? x : bound; }
  static float max_of(float x, float bound) { return x > bound ? x : bound; }
  static lumo::simd::f4 min_of(lumo::simd::f4 x, float bound) {
    return lumo::simd::min_with(x, bound);
  }
  static lumo::simd::f4 max_of(lumo::simd::f4 x, float bound) {
    return lumo::simd::max_with(x, bound);
  }

  template <class F>
  static auto r16(F x) {
    return round_clamped(scaled_clamped(x, 32768.0f, 32767.0f, -32768.0f));
  }

  template <class F>
  static auto r24(F x) {
    return round_clamped(scaled_clamped(x, 8388608.0f, 8388607.0f, -8388608.0f));
  }

  // p + 0.5 and p - 0.5 are exact in double (p has at most 24 significant
  // bits below 2^31), so truncating the sum is trunc() of it.
  static int32_t q31(float x) {
    if (!(x > -1.0f)) return INT32_MIN;
    if (x >= 1.0f) return INT32_MAX;
    const double p = static_cast<double>(x * 2147483648.0f);
    return static_cast<int32_t>(p > 0.0 ? p + 0.5 : p - 0.5);
  }

  static float ceiling(float x) { return lumo::clamp_ceiling_select(x); }
  static lumo::simd::f4 ceiling(lumo::simd::f4 x) {
    return min_of(max_of(x, -lumo::kCeiling), lumo::kCeiling);
  }
};

int16_t sat16(int32_t s) {
  if (s > INT16_MAX) return INT16_MAX;
  if (s < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(s);
}

int32_t sat32(int64_t s) {
  if (s > INT32_MAX) return INT32_MAX;
  if (s < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(s);
}

// Four samples at a time where the conversions offer it; the plain ones
// go one by one.
template <class C>
size_t vector_part(size_t n) {
  return std::is_same<C, exact_conversions>::value ? n / lumo::simd::kLanes * lumo::simd::kLanes
                                                    : 0;
}

template <class C>
void write_float(const float* work, float* out, bool accumulate, size_t n) {
  if (accumulate) {
    size_t i = 0;
    if constexpr (std::is_same<C, exact_conversions>::value) {
      for (; i < vector_part<C>(n); i += lumo::simd::kLanes) {
        lumo::simd::store(out + i, C::ceiling(lumo::simd::load(out + i) + lumo::simd::load(work + i)));
      }
    }
    for (; i < n; ++i) out[i] = C::ceiling(out[i] + work[i]);
  } else {
    memcpy(out, work, n * sizeof(float));
  }
}

template <class C>
void write_16(const float* work, int16_t* out, bool accumulate, size_t n) {
  if (accumulate) {
    for (size_t i = 0; i < n; ++i) out[i] = sat16(out[i] + C::r16(work[i]));
  } else {
    size_t i = 0;
    if constexpr (std::is_same<C, exact_conversions>::value) {
      for (; i < vector_part<C>(n); i += lumo::simd::kLanes) {
        lumo::simd::store(out + i, C::r16(lumo::simd::load(work + i)));
      }
    }
    for (; i < n; ++i) out[i] = static_cast<int16_t>(C::r16(work[i]));
  }
}

template <class C>
void write_8_24(const float* work, int32_t* out, bool accumulate, size_t n) {
  if (accumulate) {
    // Wraps in two's complement, as 8.24 has headroom above the 24 bits.
    for (size_t i = 0; i < n; ++i) {
      out[i] = static_cast<int32_t>(static_cast<uint32_t>(out[i]) +
                                    static_cast<uint32_t>(C::r24(work[i])));
    }
  } else {
    size_t i = 0;
    if constexpr (std::is_same<C, exact_conversions>::value) {
      for (; i < vector_part<C>(n); i += lumo::simd::kLanes) {
        lumo::simd::store(out + i, C::r24(lumo::simd::load(work + i)));
      }
    }
    for (; i < n; ++i) out[i] = C::r24(work[i]);
  }
}

template <class C>
void write_32(const float* work, int32_t* out, bool accumulate, size_t n) {
  if (accumulate) {
    for (size_t i = 0; i < n; ++i) {
      out[i] = sat32(static_cast<int64_t>(out[i]) + static_cast<int64_t>(C::q31(work[i])));
    }
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = C::q31(work[i]);
  }
}

template <class C>
void write_with(const float* work, void* out, audio_format_t format, bool accumulate,
                size_t samples) {
  switch (format) {
    case AUDIO_FORMAT_PCM_FLOAT:
      write_float<C>(work, static_cast<float*>(out), accumulate, samples);
      break;
    case AUDIO_FORMAT_PCM_16_BIT:
      write_16<C>(work, static_cast<int16_t*>(out), accumulate, samples);
      break;
    case AUDIO_FORMAT_PCM_8_24_BIT:
      write_8_24<C>(work, static_cast<int32_t*>(out), accumulate, samples);
      break;
    default:
      write_32<C>(work, static_cast<int32_t*>(out), accumulate, samples);
      break;
  }
}

// Makes the work buffer hold `frames` frames. False when it cannot; the old
// buffer and frame_count then stay as they were.
bool size_work_buffer(lumo_eq_context_t* context, size_t frames) {
  if (context->work_buffer != nullptr && frames == context->frame_count) return true;
  lumo_log(LUMO_LOG_DEBUG, LUMO_TAG_EFFECT, "%p numFrames change to %zu, accessMode %d",
           static_cast<void*>(context), frames, context->config.outputCfg.accessMode);
  if (frames > kMaxFrames) return false;
  void* resized = realloc(context->work_buffer, frames * 2 * sizeof(float));
  if (resized == nullptr) return false;
  context->work_buffer = static_cast<float*>(resized);
  context->frame_count = static_cast<uint32_t>(frames);
  return true;
}

// `unusable`: whether the work buffer may hold a sample to be zeroed.
void process_active(lumo_eq_context_t* context, bool unusable) {
  if (!lumo_gate_decide(context)) return;
  const lumo_clock clock = lumo_clock_start();
  lumo_dump_input(context);
  if (unusable) {
    lumo_zero_unusable_samples(context->work_buffer, 2 * static_cast<size_t>(context->frame_count));
  }
  eq_wrapper_process(context->eq, context->work_buffer, context->frame_count);
  lumo_pause_fade_step(context);
  lumo_gate_fade_out(context);
  lumo_dump_output(context);
  lumo_statistics_step(context, clock);
  lumo_gate_fade_in(context);
}

}  // namespace

void write_output(const float* work, void* out, audio_format_t format, bool accumulate,
                  size_t samples) {
  if (lumo::active_kernels() == lumo::kernel_set::reference) {
    write_with<plain_conversions>(work, out, format, accumulate, samples);
  } else {
    write_with<exact_conversions>(work, out, format, accumulate, samples);
  }
}

int32_t process(effect_handle_t self, audio_buffer_t* in, audio_buffer_t* out) {
  auto* context = reinterpret_cast<lumo_eq_context_t*>(self);
  if (context == nullptr || in == nullptr || out == nullptr) return -EINVAL;
  if (in->raw == nullptr || out->raw == nullptr) return -EINVAL;
  if (in->frameCount == 0 || in->frameCount != out->frameCount) return -EINVAL;
  if (!size_work_buffer(context, in->frameCount)) return -EINVAL;

  const size_t samples = 2 * static_cast<size_t>(context->frame_count);
  // Integer samples come out of the conversion within +-128 (8.24 reaches
  // furthest): only a float stream can carry an unusable sample. Its copy
  // looks for one on the way, so that the buffer is read once.
  bool unusable = false;
  if (context->format == AUDIO_FORMAT_PCM_FLOAT &&
      lumo::active_kernels() != lumo::kernel_set::reference) {
    unusable = lumo_copy_float_input(context->work_buffer, static_cast<const float*>(in->raw),
                                     samples);
  } else {
    lumo_memcpy_by_audio_format(context->work_buffer, AUDIO_FORMAT_PCM_FLOAT, in->raw,
                                context->format, samples);
    unusable = context->format == AUDIO_FORMAT_PCM_FLOAT;
  }
  if (context->active == 1) process_active(context, unusable);

  // In place there is nothing to add to: the input has been replaced.
  const bool accumulate = context->config.outputCfg.accessMode == EFFECT_BUFFER_ACCESS_ACCUMULATE &&
                          out->raw != in->raw;
  write_output(context->work_buffer, out->raw, context->format, accumulate, samples);
  return context->state == 2 ? 0 : -ENODATA;
}

bool lumo_copy_float_input(float* work, const float* in, size_t n) {
  using namespace lumo::simd;
  // For a magnitude (sign cleared) the order of the bit patterns as
  // integers is the order of the numbers, and a NaN's lies above them all.
  const i4 magnitude = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  const i4 largest = {kUnusableBits, kUnusableBits, kUnusableBits, kUnusableBits};
  i4 found = {0, 0, 0, 0};
  size_t i = 0;
  for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
    const f4 a = load(in + i), b = load(in + i + kLanes);
    store(work + i, a);
    store(work + i + kLanes, b);
    found |= ((reinterpret_cast<i4>(a) & magnitude) > largest) |
             ((reinterpret_cast<i4>(b) & magnitude) > largest);
  }
  bool unusable = (found[0] | found[1] | found[2] | found[3]) != 0;
  for (; i < n; ++i) {
    work[i] = in[i];
    unusable = unusable || !(fabsf(in[i]) <= kUnusable);
  }
  return unusable;
}

// Almost no buffer holds such a sample, so a pass that only reads finds
// out first, and only a buffer that does is rewritten: with a select and a
// store for every sample, so that both loops vectorise.
void lumo_zero_unusable_samples(float* samples, size_t n) {
  const float largest = kUnusable;
  int unusable = 0;
  for (size_t i = 0; i < n; ++i) unusable |= static_cast<int>(!(fabsf(samples[i]) <= largest));
  if (unusable == 0) return;
  for (size_t i = 0; i < n; ++i) {
    const float x = samples[i];
    samples[i] = fabsf(x) <= largest ? x : 0.0f;
  }
}
