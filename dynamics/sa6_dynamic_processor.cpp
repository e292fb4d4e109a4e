// Single-channel feed-forward RMS compressor: block RMS, attack/release
// envelope stepped once per block, soft-knee static curve, clamp and make-up
// gain, then a per-sample linear ramp toward the target after an optional
// hold.
#include "dynamics/sa6_dynamic_processor.h"

#include <cmath>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "common/kernels.h"
#include "common/simd.h"
#include "dynamics/sa6_dynamic_processor_internal.h"

namespace {

// ln(10^5) to six digits: after `attack` blocks a level step has shrunk to
// 1e-5 of its size.
constexpr float kEnvelopeLn = 11.512912f;
// log2(10) / 20: exp2f(db * kDbToLog2) is 10^(db / 20).
constexpr float kDbToLog2 = 0.1660964f;
// Every duration counts 48 samples per millisecond, whatever the stream rate.
constexpr float kSamplesPerMs = 48.0f;
// A target closer than this to the current gain is taken over at once.
constexpr float kSnapDistance = 0.002f;
// Block levels are held inside [kLevelFloor, kLevelCeiling] (-120 dB to +26 dB).
constexpr float kLevelFloor = 1e-6f;
constexpr float kLevelCeiling = 20.0f;

constexpr int32_t kRampNone = 0;
constexpr int32_t kRampFalling = 1;
constexpr int32_t kRampRising = 2;

// Below the floor or NaN gives the floor; above the ceiling gives the ceiling.
float clamp_level(float x) {
  return std::fmin(std::fmax(x, kLevelFloor), kLevelCeiling);
}

// 48 samples per ms, cut down to a multiple of four. Outside the contract a
// hold too long for the counter saturates rather than overflow, and a NaN or
// negative hold is no hold.
int32_t hold_samples(float hold_ms) {
  const float quarters = 12.0f * hold_ms;
  if (!(quarters >= 1.0f)) return 0;
  if (quarters >= 536870912.0f) return 4 * 536870911;  // 2^29 quarters overflow int32
  return 4 * static_cast<int32_t>(quarters);
}

// Gain in dB from the static curve for an envelope level of `level_db`.
float static_curve_db(const sa6_dynamic_processor_t* p, float level_db) {
  const float over = level_db - p->threshold_db;
  const float width = p->knee_width_db;
  if (2.0f * over > width) {
    return (p->threshold_db - level_db) + over / p->ratio;
  }
  if (2.0f * over > -width) {
    const float x = over + 0.5f * width;
    const float x2 = x * x;
    return std::fma(1.0f / p->ratio, x2, -x2) / (width + width);
  }
  return 0.0f;
}

void apply_gain(const float* in, float* out, int32_t n, float gain) {
  for (int32_t i = 0; i < n; ++i) out[i] = in[i] * gain;
}

// Whether the floating-point unit keeps subnormal numbers, as it does unless
// the thread asked it to flush them to zero (x86's FTZ and DAZ, arm64's FZ).
bool keeps_subnormals() {
#if defined(__x86_64__) || defined(__i386__)
  return (_mm_getcsr() & 0x8040u) == 0;
#elif defined(__aarch64__)
  uint64_t fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  return (fpcr & (uint64_t{1} << 24)) == 0;
#else
  return false;
#endif
}

// The gain of a whole or held block. In place a gain of exactly 1 changes
// nothing but a signalling NaN, which the product quiets, and a subnormal
// sample where subnormals are flushed; the block's sum of squares is a NaN
// when the block holds any NaN, and then the product runs, as it does where
// subnormals are flushed. The reference set always multiplies.
void apply_block_gain(const float* in, float* out, int32_t n, float gain, float sum) {
  if (in == out && gain == 1.0f && !std::isnan(sum) &&
      lumo::active_kernels() != lumo::kernel_set::reference && keeps_subnormals()) {
    return;
  }
  apply_gain(in, out, n, gain);
}

// While the gain stays inside one binade [lo, 2 lo) every sum gain + step
// rounds onto the same grid of spacing u, so each adds the same increment:
// step rounded to a multiple of u (unless it lies exactly halfway between
// two, where the tie goes to the even neighbour, which depends on the gain).
// The k-th gain of such a run is then gain + k * increment, exact, and no
// sample waits for the one before it. A sum is known to round on the grid
// when its result lies strictly inside the binade: the exact sum is within
// u / 2 of it. Returns how many samples from the start it handled, the last
// gain in `gain`; 0 where the gain or step does not allow it.
int32_t ramp_on_grid(const float* in, float* out, int32_t n, float& gain, float step,
                     float target, bool rising) {
  if (!std::isnormal(gain) || !(gain > 0.0f) || !std::isfinite(step)) return 0;
  const float lo = std::ldexp(1.0f, std::ilogb(gain));
  const float hi = 2.0f * lo;
  const float u = std::ldexp(lo, -23);
  const float q = step / u;  // exact: u is a power of two (or q is far below a half)
  // A step of more grid units than a float counts (a tiny gain, a large
  // step) leaves the binade at once; its count would be infinite, and
  // 0 * infinity a NaN start.
  if (!std::isfinite(q) || q - std::floor(q) == 0.5f) return 0;
  const float increment = std::nearbyint(q) * u;
  const float start = gain;
  // Sample k (from 1) takes start + k * increment when the gain before it,
  // start + (k - 1) * increment, is short of the target and its own sum
  // lands strictly inside the binade. Both sums move one way as k grows (k
  // and the rounding are monotonic), so the samples that qualify are a
  // prefix of the block: its length is found by bisection, and the run is
  // then written without a test per sample.
  const auto taken = [&](int32_t k) {
    const float before = start + static_cast<float>(k - 1) * increment;
    const float next = start + static_cast<float>(k) * increment;
    return rising ? (before < target && next < hi) : (before > target && next > lo);
  };
  int32_t run = 0;  // samples 1..run qualify; no later one past `last`
  int32_t last = n;
  if (taken(n)) {
    run = n;
  } else {
    last = n - 1;
    while (run < last) {
      const int32_t mid = run + (last - run + 1) / 2;
      if (taken(mid)) {
        run = mid;
      } else {
        last = mid - 1;
      }
    }
  }
  // The sample numbers count in integers, whose additions do not queue one
  // behind the other as float ones would, and convert exactly (a run stays
  // below 2^24 samples unless its increment is 0).
  using namespace lumo::simd;
  const f4 starts = splat(start), increments = splat(increment);
  i4 k = {1, 2, 3, 4};
  int32_t j = 0;
  for (; j + 2 * kLanes <= run; j += 2 * kLanes) {
    store(out + j, load(in + j) * (starts + to_float(k) * increments));
    store(out + j + kLanes, load(in + j + kLanes) * (starts + to_float(k + kLanes) * increments));
    k += 2 * kLanes;
  }
  for (; j < run; ++j) out[j] = in[j] * (start + static_cast<float>(j + 1) * increment);
  gain = start + static_cast<float>(run) * increment;
  return run;
}

// Steps the gain toward `target` by `step` before each sample; once the gain
// has reached or passed the target it sits on the target exactly.
float apply_ramp(const float* in, float* out, int32_t n, float gain, float step, float target) {
  return lumo::active_kernels() == lumo::kernel_set::reference
             ? lumo::dynamic_ramp_reference(in, out, n, gain, step, target)
             : lumo::dynamic_ramp(in, out, n, gain, step, target);
}

// A ramp shorter than one sample would step past the target by more than
// the whole difference; fed back block after block (one-sample blocks) that
// overshoot flips sign and grows without bound. Such a ramp lands on the
// target at its first sample instead.
float apply_instant_ramp(const float* in, float* out, int32_t n, float gain, float target) {
  if (n < 1) return gain;
  apply_gain(in, out, n, target);
  return target;
}

// The per-sample step of a ramp over `time_ms`, or 0 with `instant` set when
// the ramp is shorter than one sample (0, negative and NaN times included);
// the step then stands for the whole difference when a case is chosen.
float ramp_step(float d, float time_ms, bool* instant) {
  const float samples = time_ms * kSamplesPerMs;
  *instant = !(samples >= 1.0f);
  return *instant ? d : d / samples;
}

void clear_state(sa6_dynamic_processor_t* p) {
  p->envelope = 0.001f;
  p->current_gain = 1.0f;
  p->hold_count = 0;
  p->ramp_dir = kRampNone;
}

// The share of the remaining level step that one block closes, for an
// envelope that closes 100 dB in `blocks` blocks. A length of 0 jumps to the
// block level: -0.0 included, which the plain formula would turn into a
// coefficient of minus infinity (a division by -0.0) and a NaN envelope.
float envelope_coef(float blocks) {
  if (blocks == 0.0f) return 1.0f;
  return 1.0f - std::exp(-kEnvelopeLn / blocks);
}

}  // namespace

namespace lumo {

float sum_of_squares(const float* in, int32_t n) {
  float p[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int32_t j = 0; j < 8; ++j) p[j] = p[j] + in[i + j] * in[i + j];
  }
  for (int32_t j = 0; i < n; ++i, ++j) p[j] = p[j] + in[i] * in[i];
  return ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]));
}

float block_rms(const float* in, int32_t n) {
  return std::sqrt(sum_of_squares(in, n) / static_cast<float>(n));
}

}  // namespace lumo

namespace {

// Both channels' sums of squares in sum_of_squares's order, side by side, so
// that the partial sums of the two run as independent chains; with
// kScaled, each sample is first multiplied by `gain` and stored to the
// output (which may be the input), and the sums are of the products.
template <bool kScaled>
void paired_squares(const float* in_left, const float* in_right, float* out_left,
                    float* out_right, int32_t n, float gain, float sums[2]) {
  using namespace lumo::simd;
  // Partials 0-3 and 4-7 of each channel.
  f4 l0 = splat(0.0f), l1 = l0, r0 = l0, r1 = l0;
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    f4 a0 = load(in_left + i), a1 = load(in_left + i + 4);
    f4 b0 = load(in_right + i), b1 = load(in_right + i + 4);
    if constexpr (kScaled) {
      a0 = a0 * gain;
      a1 = a1 * gain;
      b0 = b0 * gain;
      b1 = b1 * gain;
      store(out_left + i, a0);
      store(out_left + i + 4, a1);
      store(out_right + i, b0);
      store(out_right + i + 4, b1);
    }
    l0 = l0 + a0 * a0;
    l1 = l1 + a1 * a1;
    r0 = r0 + b0 * b0;
    r1 = r1 + b1 * b1;
  }
  float pl[8] = {l0[0], l0[1], l0[2], l0[3], l1[0], l1[1], l1[2], l1[3]};
  float pr[8] = {r0[0], r0[1], r0[2], r0[3], r1[0], r1[1], r1[2], r1[3]};
  for (int32_t j = 0; i < n; ++i, ++j) {
    float a = in_left[i], b = in_right[i];
    if constexpr (kScaled) {
      a = a * gain;
      b = b * gain;
      out_left[i] = a;
      out_right[i] = b;
    }
    pl[j] = pl[j] + a * a;
    pr[j] = pr[j] + b * b;
  }
  sums[0] = ((pl[0] + pl[1]) + (pl[2] + pl[3])) + ((pl[4] + pl[5]) + (pl[6] + pl[7]));
  sums[1] = ((pr[0] + pr[1]) + (pr[2] + pr[3])) + ((pr[4] + pr[5]) + (pr[6] + pr[7]));
}

}  // namespace

namespace lumo {

void sums_of_squares(const float* left, const float* right, int32_t n, float sums[2]) {
  paired_squares<false>(left, right, nullptr, nullptr, n, 1.0f, sums);
}

void scale_and_sum_squares(float* left, float* right, int32_t n, float gain, float sums[2]) {
  paired_squares<true>(left, right, left, right, n, gain, sums);
}

float dynamic_ramp_reference(const float* in, float* out, int32_t n, float gain, float step,
                             float target) {
  const bool rising = step > 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    const bool short_of_target = rising ? gain < target : gain > target;
    gain = short_of_target ? gain + step : target;
    out[i] = in[i] * gain;
  }
  return gain;
}

float dynamic_ramp(const float* in, float* out, int32_t n, float gain, float step, float target) {
  const bool rising = step > 0.0f;
  int32_t i = 0;
  while (i < n) {
    const bool short_of_target = rising ? gain < target : gain > target;
    if (!short_of_target) {
      apply_gain(in + i, out + i, n - i, target);
      return target;
    }
    const int32_t run = ramp_on_grid(in + i, out + i, n - i, gain, step, target, rising);
    if (run > 0) {
      i += run;
      continue;
    }
    gain = gain + step;
    out[i] = in[i] * gain;
    ++i;
  }
  return gain;
}

float static_curve_gain_db(const sa6_dynamic_processor_t* processor, float level_db) {
  return static_curve_db(processor, level_db);
}

void dynamic_processor_process_measured(sa6_dynamic_processor_t* processor, const float* in,
                                        float* out, int32_t n, float squares) {
  sa6_dynamic_processor_t* p = processor;
  // A negative count is outside the contract; treat it as an empty block
  // rather than let it grow the hold.
  if (n < 0) n = 0;

  const float rms =
      clamp_level(n < 1 ? kLevelFloor : std::sqrt(squares / static_cast<float>(n)));
  const float coef = rms > p->envelope ? p->attack_coef : p->release_coef;
  p->envelope = std::fma(coef, rms - p->envelope, p->envelope);

  const float level_db = 20.0f * std::log10(p->envelope);
  float gain_db = std::fmin(static_curve_db(p, level_db), p->max_gain_db);
  gain_db = std::fmax(gain_db, p->min_gain_db);
  gain_db = gain_db + p->makeup_gain_db;
  const float target = std::exp2(gain_db * kDbToLog2);

  const float d = target - p->current_gain;
  float step = 0.0f;
  bool instant = false;
  if (d < 0.0f) {
    step = ramp_step(d, p->fall_time_ms, &instant);
    if (p->ramp_dir != kRampFalling) {
      p->ramp_dir = kRampFalling;
      p->hold_count = hold_samples(p->fall_hold_ms);
    }
  } else if (d > 0.0f) {
    step = ramp_step(d, p->rise_time_ms, &instant);
    if (p->ramp_dir != kRampRising) {
      p->ramp_dir = kRampRising;
      p->hold_count = hold_samples(p->rise_hold_ms);
    }
  } else {
    p->ramp_dir = kRampNone;
  }

  if (std::fabs(d) < kSnapDistance || step == 0.0f) {
    if (std::fabs(d) < kSnapDistance) p->current_gain = target;
    apply_block_gain(in, out, n, p->current_gain, squares);
    p->hold_count = p->hold_count > n ? p->hold_count - n : 0;
  } else if (p->hold_count >= n) {
    apply_block_gain(in, out, n, p->current_gain, squares);
    p->hold_count -= n;
  } else if (p->hold_count < 1) {
    p->current_gain = instant ? apply_instant_ramp(in, out, n, p->current_gain, target)
                              : apply_ramp(in, out, n, p->current_gain, step, target);
  } else {
    // The held part ends on a group of four, but never past the block.
    const int64_t rounded = (static_cast<int64_t>(p->hold_count) + 3) / 4 * 4;
    const int32_t held = rounded < n ? static_cast<int32_t>(rounded) : n;
    apply_block_gain(in, out, held, p->current_gain, squares);
    p->current_gain =
        instant ? apply_instant_ramp(in + held, out + held, n - held, p->current_gain, target)
                : apply_ramp(in + held, out + held, n - held, p->current_gain, step, target);
    p->hold_count = 0;
  }
}

}  // namespace lumo

extern "C" {

void sa6_dynamic_processor_init_f(sa6_dynamic_processor_t* processor) {
  const sa6_dynamic_processor_param_t defaults = {
      1,        // flag
      -15.0f,   // threshold_db
      2.0f,     // ratio
      100.0f,   // attack, blocks
      200.0f,   // release, blocks
      100.0f,   // fall_time_ms
      1.0f,     // fall_hold_ms
      100.0f,   // rise_time_ms
      1.0f,     // rise_hold_ms
      -6.0f,    // min_gain_db
      6.0f,     // max_gain_db
      0.0f,     // makeup_gain_db
      0.2f,     // knee_factor
  };
  sa6_dynamic_processor_set_param_f(processor, &defaults);
  clear_state(processor);
}

void sa6_dynamic_processor_set_param_f(sa6_dynamic_processor_t* processor,
                                       const sa6_dynamic_processor_param_t* param) {
  processor->flag = param->flag;
  processor->threshold_db = param->threshold_db;
  processor->ratio = param->ratio;
  processor->attack = param->attack;
  processor->release = param->release;
  processor->fall_time_ms = param->fall_time_ms;
  processor->fall_hold_ms = param->fall_hold_ms;
  processor->rise_time_ms = param->rise_time_ms;
  processor->rise_hold_ms = param->rise_hold_ms;
  processor->min_gain_db = param->min_gain_db;
  processor->max_gain_db = param->max_gain_db;
  processor->makeup_gain_db = param->makeup_gain_db;
  processor->knee_factor = param->knee_factor;

  processor->attack_coef = envelope_coef(param->attack);
  processor->release_coef = envelope_coef(param->release);
  // Double precision, as the knee width has always been derived.
  processor->knee_width_db = static_cast<float>(
      std::fabs(static_cast<double>(param->threshold_db)) * (2.0 * static_cast<double>(param->knee_factor)));
}

void sa6_dynamic_processor_get_param_f(const sa6_dynamic_processor_t* processor,
                                       sa6_dynamic_processor_param_t* param) {
  param->flag = processor->flag;
  param->threshold_db = processor->threshold_db;
  param->ratio = processor->ratio;
  param->attack = processor->attack;
  param->release = processor->release;
  param->fall_time_ms = processor->fall_time_ms;
  param->fall_hold_ms = processor->fall_hold_ms;
  param->rise_time_ms = processor->rise_time_ms;
  param->rise_hold_ms = processor->rise_hold_ms;
  param->min_gain_db = processor->min_gain_db;
  param->max_gain_db = processor->max_gain_db;
  param->makeup_gain_db = processor->makeup_gain_db;
  param->knee_factor = processor->knee_factor;
}

void sa6_dynamic_processor_reset_f(sa6_dynamic_processor_t* processor) {
  clear_state(processor);
}

void sa6_dynamic_processor_end_f(sa6_dynamic_processor_t* processor) {
  clear_state(processor);
}

void sa6_dynamic_processor_process_f(sa6_dynamic_processor_t* processor, const float* in,
                                     float* out, int32_t n) {
  lumo::dynamic_processor_process_measured(processor, in, out, n,
                                           n < 1 ? 0.0f : lumo::sum_of_squares(in, n));
}

void sa6_dynamic_processor_find_current_max_f(const float* in, float* peak, float* rms,
                                              int32_t n) {
  if (n < 1) {
    *peak = kLevelFloor;
    *rms = clamp_level(*rms);
    return;
  }
  float largest = 0.0f;
  for (int32_t i = 0; i < n; ++i) largest = std::fmax(largest, std::fabs(in[i]));
  *peak = clamp_level(largest);
  *rms = clamp_level(lumo::block_rms(in, n));
}

}  // extern "C"
