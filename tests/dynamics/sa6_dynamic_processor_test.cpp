#include "dynamics/sa6_dynamic_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "support/dynamics_support.h"

namespace {

using lumo_test::float_bits;
using lumo_test::same_bits;

sa6_dynamic_processor_t make_default() {
  sa6_dynamic_processor_t p;
  sa6_dynamic_processor_init_f(&p);
  return p;
}

sa6_dynamic_processor_param_t params_of(const sa6_dynamic_processor_t& p) {
  sa6_dynamic_processor_param_t param;
  sa6_dynamic_processor_get_param_f(&p, &param);
  return param;
}

// Envelope jumps to each block's level (coefficient 1), no holds, and a
// falling ramp whose step is the whole difference, so one block settles the
// gain on the static curve's target.
sa6_dynamic_processor_t make_settling(float threshold_db, float knee_factor, float makeup_db) {
  sa6_dynamic_processor_t p = make_default();
  sa6_dynamic_processor_param_t param = params_of(p);
  param.threshold_db = threshold_db;
  param.knee_factor = knee_factor;
  param.makeup_gain_db = makeup_db;
  param.attack = 0.0f;
  param.release = 0.0f;
  param.fall_hold_ms = 0.0f;
  param.rise_hold_ms = 0.0f;
  param.fall_time_ms = 1.0f / 48.0f;
  param.rise_time_ms = 1.0f / 48.0f;
  sa6_dynamic_processor_set_param_f(&p, &param);
  return p;
}

void process(sa6_dynamic_processor_t* p, std::vector<float>* block) {
  sa6_dynamic_processor_process_f(p, block->data(), block->data(),
                                  static_cast<int32_t>(block->size()));
}

TEST(DynamicProcessor, InitWritesDefaultsAndClearedState) {
  sa6_dynamic_processor_t p;
  std::memset(&p, 0x7f, sizeof p);  // init must write every field
  sa6_dynamic_processor_init_f(&p);
  // flag, threshold, ratio, attack, release, fall time and hold, rise time
  // and hold, gain clamp, make-up, knee factor.
  const sa6_dynamic_processor_param_t defaults = {1,      -15.0f, 2.0f,  100.0f, 200.0f,
                                                  100.0f, 1.0f,   100.0f, 1.0f,  -6.0f,
                                                  6.0f,   0.0f,   0.2f};
  const sa6_dynamic_processor_param_t got = params_of(p);
  EXPECT_EQ(std::memcmp(&got, &defaults, sizeof got), 0);
  EXPECT_EQ(p.knee_width_db, 6.0f);
  // Coefficients close a 100 dB step in `attack` / `release` blocks; 1 - expf
  // cancels, so the float result is good to an ulp of a float near 1.
  EXPECT_NEAR(p.attack_coef, 1.0 - std::exp(-11.512912 / 100.0), 6e-8);
  EXPECT_NEAR(p.release_coef, 1.0 - std::exp(-11.512912 / 200.0), 6e-8);
  EXPECT_EQ(p.envelope, 0.001f);
  EXPECT_EQ(p.current_gain, 1.0f);
  EXPECT_EQ(p.hold_count, 0);
  EXPECT_EQ(p.ramp_dir, 0);
}

TEST(DynamicProcessor, SetParamRoundTripsAndKeepsRunningState) {
  sa6_dynamic_processor_t p = make_default();
  p.envelope = 0.25f;
  p.current_gain = 0.75f;
  p.hold_count = 12;
  p.ramp_dir = 2;
  const sa6_dynamic_processor_param_t in = {7,     -10.0f, 4.0f,  50.0f, 0.0f,  30.0f, 2.0f,
                                            40.0f, 3.0f,   -9.0f, 1.0f,  0.5f,  0.3f};
  sa6_dynamic_processor_set_param_f(&p, &in);
  const sa6_dynamic_processor_param_t out = params_of(p);
  EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
  EXPECT_NEAR(p.attack_coef, 1.0 - std::exp(-11.512912 / 50.0), 6e-8);
  EXPECT_EQ(p.release_coef, 1.0f);  // a release of 0 blocks jumps to the level
  EXPECT_NEAR(p.knee_width_db, 6.0, 1e-6);
  EXPECT_EQ(p.envelope, 0.25f);
  EXPECT_EQ(p.current_gain, 0.75f);
  EXPECT_EQ(p.hold_count, 12);
  EXPECT_EQ(p.ramp_dir, 2);
}

TEST(DynamicProcessor, ResetAndEndClearOnlyTheRunningState) {
  for (auto clear : {sa6_dynamic_processor_reset_f, sa6_dynamic_processor_end_f}) {
    sa6_dynamic_processor_t p = make_settling(-20.0f, 0.2f, 1.0f);
    std::vector<float> loud(256, 0.9f);
    process(&p, &loud);
    ASSERT_NE(p.current_gain, 1.0f);
    const sa6_dynamic_processor_t before = p;
    clear(&p);
    EXPECT_EQ(p.envelope, 0.001f);
    EXPECT_EQ(p.current_gain, 1.0f);
    EXPECT_EQ(p.hold_count, 0);
    EXPECT_EQ(p.ramp_dir, 0);
    // Parameters and derived values (the first 16 fields) are untouched.
    EXPECT_EQ(std::memcmp(&p, &before, 16 * 4), 0);
  }
}

// The static curve at the levels that pin down its regions: below, inside
// and at the edges of the knee, above it, and against the clamp. Expected
// gains are the curve's formulas worked by hand.
TEST(DynamicProcessor, StaticCurveAtKeyLevels) {
  struct Row {
    float threshold_db, knee_factor, makeup_db, level_db, expected_gain_db;
  };
  const Row rows[] = {
      // Defaults: threshold -15, ratio 2, knee 6 dB, clamp [-6, 6].
      {-15.0f, 0.2f, 0.0f, -30.0f, 0.0f},
      {-15.0f, 0.2f, 0.0f, -18.0f, 0.0f},     // lower knee edge
      {-15.0f, 0.2f, 0.0f, -15.0f, -0.375f},  // ((1/2 - 1) * 3^2) / 12
      {-15.0f, 0.2f, 0.0f, -12.0f, -1.5f},    // upper knee edge, both formulas
      {-15.0f, 0.2f, 0.0f, -6.0f, -4.5f},
      {-15.0f, 0.2f, 0.0f, 0.0f, -6.0f},      // -7.5 clamped to the minimum
      {-15.0f, 0.2f, 2.0f, -6.0f, -2.5f},     // make-up after the clamp
      // Hard knee: nothing at or below the threshold, the ratio line above.
      {-15.0f, 0.0f, 0.0f, -15.5f, 0.0f},
      {-15.0f, 0.0f, 0.0f, -15.0f, 0.0f},
      {-15.0f, 0.0f, 0.0f, -9.0f, -3.0f},
      {0.0f, 0.2f, 0.0f, -4.0f, 0.0f},        // threshold 0 also gives W = 0
      {0.0f, 0.2f, 0.0f, 0.0f, 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "threshold " << row.threshold_db << " knee "
                                      << row.knee_factor << " level " << row.level_db);
    sa6_dynamic_processor_t p = make_settling(row.threshold_db, row.knee_factor, row.makeup_db);
    const float amplitude = static_cast<float>(std::pow(10.0, row.level_db / 20.0));
    std::vector<float> block(64, amplitude);
    process(&p, &block);
    EXPECT_NEAR(20.0 * std::log10(p.envelope), row.level_db, 1e-4);
    // The tolerance covers the float log10f/exp2f and the RMS rounding.
    EXPECT_NEAR(20.0 * std::log10(p.current_gain), row.expected_gain_db, 2e-4);
  }
}

// Phase one drives the gain down and leaves the processor falling; phase two
// turns it round, which arms the 48-sample rise hold. The hold is counted in
// groups of four within a block, so odd block sizes hold a little longer.
TEST(DynamicProcessor, RiseHoldSpansBlocksAndRoundsToFours) {
  struct Row {
    int block;
    int expected_held;
  };
  const Row rows[] = {{3, 48}, {5, 49}, {6, 48}, {7, 49}, {10, 48}, {64, 48}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "block " << row.block);
    sa6_dynamic_processor_t p = make_settling(-20.0f, 0.0f, 0.0f);
    sa6_dynamic_processor_param_t param = params_of(p);
    param.ratio = 10.0f;
    param.min_gain_db = -20.0f;
    param.rise_hold_ms = 1.0f;
    param.rise_time_ms = 100.0f;
    sa6_dynamic_processor_set_param_f(&p, &param);

    std::vector<float> loud(64, 0.5f);
    process(&p, &loud);
    ASSERT_EQ(p.ramp_dir, 1);
    const float held_gain = p.current_gain;
    ASSERT_LT(held_gain, 0.5f);

    const float quiet = 0.01f;  // -40 dB: target 1.0
    std::vector<float> out;
    while (out.size() < 80) {
      std::vector<float> block(static_cast<size_t>(row.block), quiet);
      process(&p, &block);
      out.insert(out.end(), block.begin(), block.end());
    }
    EXPECT_EQ(p.ramp_dir, 2);
    int held = 0;
    while (held < static_cast<int>(out.size()) && out[held] == quiet * held_gain) ++held;
    EXPECT_EQ(held, row.expected_held);
    // The first ramped sample already carries one step, computed from the
    // difference at the start of its block (the gain was still held then).
    const float step = (1.0f - held_gain) / (100.0f * 48.0f);
    EXPECT_EQ(float_bits(out[held]), float_bits(quiet * (held_gain + step)));
  }
}

// The hold is 4 x trunc(12 x hold_ms) samples; one too long for the counter
// saturates at the largest multiple of four instead of overflowing.
TEST(DynamicProcessor, FallHoldLength) {
  struct Row {
    float hold_ms;
    int32_t expected;
  };
  const Row rows[] = {{1.0f, 48},          {100.0f, 4800},        {0.3f, 12},
                      {0.35f, 16},         {0.0f, 0},             {0.05f, 0},
                      {1e12f, 2147483644}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hold_ms);
    sa6_dynamic_processor_t p = make_default();
    sa6_dynamic_processor_param_t param = params_of(p);
    param.fall_hold_ms = row.hold_ms;
    sa6_dynamic_processor_set_param_f(&p, &param);
    float none = 0.0f;
    p.envelope = 1.0f;  // 0 dB: the target is well below the gain
    sa6_dynamic_processor_process_f(&p, &none, &none, 0);
    EXPECT_EQ(p.ramp_dir, 1);
    EXPECT_EQ(p.hold_count, row.expected);
  }
}

// A ramp of 10.5 steps passes its target on the eleventh sample by less than
// a step and sits exactly on it from the twelfth.
TEST(DynamicProcessor, RampOvershootsOnceThenLandsOnTarget) {
  sa6_dynamic_processor_t p = make_settling(-20.0f, 0.0f, 0.0f);
  sa6_dynamic_processor_param_t param = params_of(p);
  param.fall_time_ms = 10.5f / 48.0f;  // 10.5 samples, exact in binary
  sa6_dynamic_processor_set_param_f(&p, &param);

  // A block at 0.5 (-6.02 dB) with the envelope jumping to it: 14 dB over
  // the -20 dB threshold at ratio 2 asks for -7 dB, which the -6 dB clamp
  // limits; so the target is 10^(-6/20) as the processor forms it.
  const float amplitude = 0.5f;
  const double level_db = 20.0 * std::log10(0.5);
  ASSERT_LT((-20.0 - level_db) + (level_db + 20.0) / 2.0, -6.0 - 0.5);
  const float target = std::exp2(-6.0f * 0.1660964f);
  const float step = (target - 1.0f) / 10.5f;

  std::vector<float> block(32, amplitude);
  process(&p, &block);
  float gain = 1.0f;
  for (size_t i = 0; i < block.size(); ++i) {
    gain = gain > target ? gain + step : target;
    ASSERT_EQ(float_bits(block[i]), float_bits(amplitude * gain)) << "sample " << i;
  }
  EXPECT_EQ(p.current_gain, target);
  // The gains the output carries (x 0.5 is exact): sample 10 is past the
  // target by less than a step, sample 11 is on it.
  EXPECT_GT(block[9] / amplitude, target);
  EXPECT_LT(block[10] / amplitude, target);
  EXPECT_GT(block[10] / amplitude, target + step);
  EXPECT_EQ(block[11] / amplitude, target);
}

TEST(DynamicProcessor, SnapTakesANearTargetAtOnceForTheWholeBlock) {
  sa6_dynamic_processor_t p = make_default();
  p.current_gain = 0.9985f;  // the target of a quiet block is 1.0
  p.ramp_dir = 2;            // already rising: no hold is re-armed
  p.hold_count = 100;
  std::vector<float> block = lumo_test::noise(37, 0.001f, 3);
  const std::vector<float> in = block;
  process(&p, &block);
  EXPECT_EQ(p.current_gain, 1.0f);
  EXPECT_EQ(p.hold_count, 63);
  EXPECT_TRUE(same_bits(in, block));
}

// The envelope step and the knee numerator are fused multiply-adds. Sweeps
// over the envelope make the unfused forms give other bits somewhere, so both
// sweeps tell the forms apart.
TEST(DynamicProcessor, EnvelopeStepIsFused) {
  int unfused_differs = 0;
  for (int k = 0; k < 300; ++k) {
    sa6_dynamic_processor_t p = make_default();
    const float e = 0.002f + 0.00317f * static_cast<float>(k);
    p.envelope = e;
    float none = 0.0f;
    sa6_dynamic_processor_process_f(&p, &none, &none, 0);  // level 1e-6: release
    const float fused = std::fma(p.release_coef, 1e-6f - e, e);
    ASSERT_EQ(float_bits(p.envelope), float_bits(fused)) << "envelope " << e;
    unfused_differs += float_bits(fused) != float_bits(e + p.release_coef * (1e-6f - e));
  }
  EXPECT_GT(unfused_differs, 0);
}

// Target gains inside the knee, formed step by step as the curve defines
// them, match the processor to the bit.
TEST(DynamicProcessor, KneeGainIsFusedAndBitExact) {
  int unfused_differs = 0;
  for (int k = 0; k < 200; ++k) {
    sa6_dynamic_processor_t p = make_settling(-15.0f, 0.2f, 0.0f);
    sa6_dynamic_processor_param_t param = params_of(p);
    param.ratio = 3.0f;        // 1/3 is inexact, so fusing matters
    param.release = 1e12f;     // coefficient 0: silence leaves the envelope
    sa6_dynamic_processor_set_param_f(&p, &param);
    ASSERT_EQ(p.release_coef, 0.0f);
    const float envelope = static_cast<float>(std::pow(10.0, (-17.9 + 0.029 * k) / 20.0));
    p.envelope = envelope;
    std::vector<float> block(64, 0.0f);
    process(&p, &block);
    ASSERT_EQ(p.envelope, envelope);

    const float level = 20.0f * std::log10(envelope);
    const float x = (level - -15.0f) + 0.5f * 6.0f;
    const float x2 = x * x;
    auto target_of = [](float gain_db) {
      return std::exp2(std::fmax(std::fmin(gain_db, 6.0f), -6.0f) * 0.1660964f);
    };
    const float fused = target_of(std::fma(1.0f / 3.0f, x2, -x2) / 12.0f);
    const float unfused = target_of(((1.0f / 3.0f) * x2 - x2) / 12.0f);
    ASSERT_EQ(float_bits(p.current_gain), float_bits(fused)) << "level " << level;
    unfused_differs += float_bits(fused) != float_bits(unfused);
  }
  EXPECT_GT(unfused_differs, 0);
}

TEST(DynamicProcessor, EmptyBlockStepsTheEnvelopeAndTouchesNoSample) {
  sa6_dynamic_processor_t p = make_default();
  const float before = p.envelope;
  float sentinel[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  sa6_dynamic_processor_process_f(&p, sentinel, sentinel, 0);
  EXPECT_EQ(sentinel[0], 1.0f);
  EXPECT_EQ(sentinel[3], 4.0f);
  // Level 1e-6 is below the envelope: the release coefficient, one rounding.
  EXPECT_EQ(p.envelope, std::fma(p.release_coef, 1e-6f - before, before));
  // A negative count is outside the contract and behaves as an empty block:
  // the hold does not grow.
  sa6_dynamic_processor_t q = make_default();
  q.hold_count = 40;
  sa6_dynamic_processor_process_f(&q, sentinel, sentinel, -5);
  EXPECT_EQ(q.hold_count, 40);
  EXPECT_EQ(sentinel[0], 1.0f);
}

// A NaN makes the block level NaN, which counts as the floor: the state moves
// exactly as for a silent block, and the NaN itself passes as NaN.
TEST(DynamicProcessor, NanBlockCountsAsSilence) {
  sa6_dynamic_processor_t with_nan = make_default();
  sa6_dynamic_processor_t silent = make_default();
  std::vector<float> a(16, 0.0f);
  std::vector<float> b(16, 0.0f);
  a[5] = std::numeric_limits<float>::quiet_NaN();
  for (int k = 0; k < 3; ++k) {
    process(&with_nan, &a);
    process(&silent, &b);
  }
  EXPECT_EQ(std::memcmp(&with_nan, &silent, sizeof silent), 0);
  EXPECT_TRUE(std::isnan(a[5]));
}

TEST(DynamicProcessor, InPlaceEqualsSeparateBuffers) {
  sa6_dynamic_processor_t a = make_default();
  sa6_dynamic_processor_t b = make_default();
  const std::vector<float> signal = lumo_test::noise(48 * 1000, 1.5f, 11);
  std::vector<float> separate(signal.size());
  std::vector<float> in_place = signal;
  const int sizes[] = {256, 13, 1, 96, 250, 7};
  size_t pos = 0;
  for (int k = 0; pos < signal.size(); ++k) {
    const int n = std::min<int>(sizes[k % 6], static_cast<int>(signal.size() - pos));
    sa6_dynamic_processor_process_f(&a, signal.data() + pos, separate.data() + pos, n);
    sa6_dynamic_processor_process_f(&b, in_place.data() + pos, in_place.data() + pos, n);
    pos += static_cast<size_t>(n);
  }
  EXPECT_TRUE(same_bits(separate, in_place));
  EXPECT_LT(a.current_gain, 1.0f);  // the signal was loud enough to compress
}

// The block sum has one fixed order: eight partials, sample i into partial
// i mod 8, combined pairwise. The test forms the sum in that order itself.
float fixed_order_rms(const std::vector<float>& x) {
  float part[8] = {};
  for (size_t i = 0; i < x.size(); ++i) part[i % 8] = part[i % 8] + x[i] * x[i];
  const float sum = ((part[0] + part[1]) + (part[2] + part[3])) +
                    ((part[4] + part[5]) + (part[6] + part[7]));
  return std::sqrt(sum / static_cast<float>(x.size()));
}

TEST(DynamicProcessor, MeasurementFollowsTheFixedSummationOrder) {
  // A large first sample swamps small ones in a single running sum, but not
  // in the other seven partials: the two orders give different bits.
  std::vector<float> x(1003, 3e-4f);
  x[0] = 4.0f;
  float naive = 0.0f;
  for (float v : x) naive = naive + v * v;
  ASSERT_NE(std::sqrt(naive / 1003.0f), fixed_order_rms(x));

  std::vector<std::vector<float>> signals = {x, lumo_test::noise(517, 0.8f, 5)};
  // Every tail length, with magnitudes spread over decades so that the
  // partials differ in size.
  for (int n = 1; n <= 40; ++n) {
    std::vector<float> v = lumo_test::noise(static_cast<size_t>(n), 1.0f, 100 + n);
    for (int i = 0; i < n; ++i) v[i] *= static_cast<float>(std::pow(10.0, -(i % 5)));
    signals.push_back(v);
  }
  for (const std::vector<float>& signal : signals) {
    float peak = 0.0f;
    float rms = 0.0f;
    sa6_dynamic_processor_find_current_max_f(signal.data(), &peak, &rms,
                                             static_cast<int32_t>(signal.size()));
    EXPECT_EQ(float_bits(rms), float_bits(fixed_order_rms(signal)));
    // The processor measures its block the same way: with a coefficient of 1
    // the envelope becomes the level (rms - e + e, one rounding).
    sa6_dynamic_processor_t p = make_settling(-15.0f, 0.2f, 0.0f);
    std::vector<float> block = signal;
    process(&p, &block);
    EXPECT_EQ(float_bits(p.envelope), float_bits(std::fma(1.0f, rms - 0.001f, 0.001f)));
  }
}

TEST(DynamicProcessor, FindCurrentMaxClampsBothResults) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    std::vector<float> in;
    float rms_before;
    float expected_peak;
    double expected_rms;
  };
  const Row rows[] = {
      {{0.1f, -0.4f, 0.2f}, 0.0f, 0.4f, std::sqrt((0.01 + 0.16 + 0.04) / 3.0)},
      {{0.0f, 0.0f}, 0.0f, 1e-6f, 1e-6},               // silence: both floors
      {{30.0f, -25.0f}, 0.0f, 20.0f, 20.0},            // both ceilings
      {{0.5f, nan, -0.25f}, 0.0f, 0.5f, 1e-6},         // NaN: peak skips it, rms floors
      {{}, 50.0f, 1e-6f, 20.0},                        // n = 0 only clamps the rms
      {{}, nan, 1e-6f, 1e-6},
      {{}, 0.3f, 1e-6f, 0.3f},
  };
  for (const Row& row : rows) {
    float peak = -1.0f;
    float rms = row.rms_before;
    sa6_dynamic_processor_find_current_max_f(row.in.data(), &peak, &rms,
                                             static_cast<int32_t>(row.in.size()));
    EXPECT_EQ(peak, row.expected_peak);
    EXPECT_NEAR(rms, row.expected_rms, 1e-6 * row.expected_rms);
  }
}

TEST(DynamicProcessor, SilenceSettlesOnUnitGain) {
  sa6_dynamic_processor_t p = make_default();
  p.current_gain = 0.6f;
  std::vector<float> block(64, 0.0f);
  for (int k = 0; k < 400; ++k) process(&p, &block);
  EXPECT_EQ(p.current_gain, 1.0f);
  EXPECT_LT(p.envelope, 1e-5f);
}

}  // namespace

// Ramps shorter than one sample, and the shortest ones the arithmetic keeps.
// The static curve is pinned to 0 dB (minimum = maximum = 0) so the target
// is the make-up gain alone: -20 dB gives exactly 0.1f.
sa6_dynamic_processor_t make_pinned_target(float time_ms, float makeup_db) {
  sa6_dynamic_processor_t p = make_settling(-20.0f, 0.0f, makeup_db);
  sa6_dynamic_processor_param_t param = params_of(p);
  param.min_gain_db = 0.0f;
  param.max_gain_db = 0.0f;
  param.fall_time_ms = time_ms;
  param.rise_time_ms = time_ms;
  sa6_dynamic_processor_set_param_f(&p, &param);
  return p;
}

// The gains the ramp gives sample by sample from `start`, as the arithmetic
// reads: step before the test, land on the target once reached or passed.
std::vector<float> model_ramp(float start, float target, float samples, size_t n) {
  const float step = (target - start) / samples;
  std::vector<float> gains;
  float gain = start;
  for (size_t i = 0; i < n; ++i) {
    const bool short_of_target = step > 0.0f ? gain < target : gain > target;
    gain = short_of_target ? gain + step : target;
    gains.push_back(gain);
  }
  return gains;
}

const float kSubSampleTimes[] = {0.001f, 0.0f, -0.0f, -3.0f,
                                 std::numeric_limits<float>::quiet_NaN(), 0.999f / 48.0f};

// Without a hold the whole block lands on the target; after a hold of
// 0.25 ms (4 x trunc(12 x 0.25) = 12 samples, shorter than the block) the
// held samples keep the old gain and the rest land on the target.
TEST(DynamicProcessor, RampShorterThanOneSampleLandsOnTheTargetAtOnce) {
  const float amplitude = 1e-4f;
  for (float hold_ms : {0.0f, 0.25f}) {
    const size_t held = static_cast<size_t>(4 * std::trunc(12.0f * hold_ms));
    for (float time_ms : kSubSampleTimes) {
      SCOPED_TRACE(testing::Message() << "hold " << hold_ms << " ms, ramp " << time_ms << " ms");
      // Falling from 1 to 0.1, then rising from 0.01 to 0.1.
      for (float start : {1.0f, 0.01f}) {
        sa6_dynamic_processor_t p = make_pinned_target(time_ms, -20.0f);
        sa6_dynamic_processor_param_t param = params_of(p);
        param.fall_hold_ms = hold_ms;
        param.rise_hold_ms = hold_ms;
        sa6_dynamic_processor_set_param_f(&p, &param);
        p.current_gain = start;
        std::vector<float> block(33, amplitude);
        process(&p, &block);
        EXPECT_EQ(float_bits(p.current_gain), float_bits(0.1f));
        EXPECT_EQ(p.hold_count, 0);
        for (size_t i = 0; i < block.size(); ++i) {
          const float gain = i < held ? start : 0.1f;
          ASSERT_EQ(float_bits(block[i]), float_bits(amplitude * gain)) << "sample " << i;
        }
      }
    }
  }
}

// One-sample blocks alternating loud and quiet move the target every block.
// A sub-sample ramp used to carry its overshoot into the next block, where
// the difference grew and changed sign: the gain reached infinity.
TEST(DynamicProcessor, SubSampleRampsInOneSampleBlocksStayOnTheirTargets) {
  for (float time_ms : kSubSampleTimes) {
    SCOPED_TRACE(time_ms);
    sa6_dynamic_processor_t p = make_settling(-30.0f, 0.5f, 0.0f);
    sa6_dynamic_processor_param_t param = params_of(p);
    param.fall_time_ms = time_ms;
    param.rise_time_ms = time_ms;
    sa6_dynamic_processor_set_param_f(&p, &param);
    for (int block = 0; block < 4000; ++block) {
      const float in = block % 2 == 0 ? 0.9f : -1e-4f;
      float out = 0.0f;
      sa6_dynamic_processor_process_f(&p, &in, &out, 1);
      // The target lies within the gain limits, -6 to +6 dB.
      ASSERT_GE(p.current_gain, 0.5f) << "block " << block;
      ASSERT_LE(p.current_gain, 2.0f) << "block " << block;
      ASSERT_EQ(float_bits(out), float_bits(in * p.current_gain)) << "block " << block;
    }
  }
}

// Ramps of one sample and more keep their one-sample overshoot: it does not
// grow, and the bits are the arithmetic's own.
TEST(DynamicProcessor, ShortestKeptRampsOvershootOnceAndLand) {
  const float amplitude = 1e-4f;
  struct Case {
    float samples;
    float makeup_db;
  };
  for (const Case& c : {Case{1.0f, -20.0f}, Case{1.5f, -40.0f}, Case{1.0f, 6.0f}}) {
    SCOPED_TRACE(c.samples);
    sa6_dynamic_processor_t p = make_pinned_target(c.samples / 48.0f, c.makeup_db);
    std::vector<float> block(8, amplitude);
    process(&p, &block);
    const float target = p.current_gain;
    const std::vector<float> gains = model_ramp(1.0f, target, c.samples, block.size());
    for (size_t i = 0; i < block.size(); ++i) {
      ASSERT_EQ(float_bits(block[i]), float_bits(amplitude * gains[i])) << "sample " << i;
    }
    EXPECT_EQ(float_bits(gains.back()), float_bits(target));
  }
  // The two falling cases pass zero on their way: 1, then 0.1, -0.8, 0.1;
  // and 0.34, -0.32, 0.01.
  const std::vector<float> one = model_ramp(1.0f, 0.1f, 1.0f, 3);
  EXPECT_NEAR(one[1], -0.8f, 1e-6f);
  EXPECT_EQ(float_bits(one[2]), float_bits(0.1f));
  const std::vector<float> one_and_half = model_ramp(1.0f, 0.01f, 1.5f, 3);
  EXPECT_NEAR(one_and_half[0], 0.34f, 1e-6f);
  EXPECT_NEAR(one_and_half[1], -0.32f, 1e-6f);
}
