/*
 * Pins down a stereo look-ahead limiter, from the outside through its outputs and from the inside
 * through its state record. Tests either feed whole signals through run(), or use prepared() to
 * plant a gain, step and write index, fill chosen ring slots and process one or two samples. The
 * order they expect is that the step is chosen from the rings as they stood, added to the gain,
 * applied to the sample read from the slot after the write index, and then guarded. Expected
 * values follow the same float arithmetic, because many comparisons are on bits and an equivalent
 * formula could round differently.
 */
#include "dynamics/limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dynamics/limiter_internal.h"
#include "support/dynamics_support.h"
#include "support/limiter_support.h"

namespace {

using lumo_test::float_bits;
using lumo_test::same_bits;
using lumo_test::LimiterPtr;
using lumo_test::record;

// A 48 kHz limiter put into a given gain state (L = 120, R = 288).
LimiterPtr prepared(float gain, float step, int write_index) {
  // The rings keep their initial contents, so a test plants just the slots it needs. A failed init
  // comes back as null for the caller to assert on.
  LimiterPtr h(limiter_init(48000));
  if (h != nullptr) {
    record(h)->gain = gain;
    record(h)->gain_step = step;
    record(h)->write_index = write_index;
  }
  return h;
}

// The nesting order matters for NaN: fmax returns its numeric operand, so NaN becomes -0.9999.
// With fmin innermost it would become +0.9999.
float ceiling(float x) { return std::fmin(std::fmax(x, -0.9999f), 0.9999f); }

struct Stereo {
  std::vector<float> left, right;
};

// Takes the signal by value and processes that copy in place, so the caller's input stays
// available for computing expectations. The frame count comes from the left channel, so the right
// one must be at least as long.
Stereo run(void* h, Stereo in) {
  limiter_process(h, in.left.data(), in.right.data(), in.left.data(), in.right.data(),
                  static_cast<int>(in.left.size()));
  return in;
}

TEST(Limiter, InitDerivesLengthsFromTheRate) {
  struct Row {
    int rate, l, r, capacity;
  };
  // L = rate * 0.0025f and R = rate * 0.006f truncated; capacity 3 * rate / 1000 + 2.
  const Row rows[] = {{48000, 120, 288, 146}, {44100, 110, 264, 134}, {96000, 240, 576, 290},
                      {8000, 20, 48, 26},     {400, 1, 2, 3},         {1000000, 2500, 6000, 3002}};
  // The 400 Hz row is the lower edge: 400 * 0.0025 gives L = 1, and 3 * 400 / 1000 truncates to 1
  // before the 2 is added. The 1000000 Hz row is the upper edge.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rate);
    LimiterPtr h(limiter_init(row.rate));
    ASSERT_NE(h, nullptr);
    const limiter_t* lim = record(h);
    EXPECT_EQ(lim->sample_rate, row.rate);
    EXPECT_EQ(lim->attack_samples, row.l);
    EXPECT_EQ(lim->release_samples, row.r);
    EXPECT_EQ(lim->capacity, row.capacity);
    EXPECT_EQ(lim->threshold, 1.0f);
    EXPECT_EQ(lim->attack_time, 0.0025f);
    EXPECT_EQ(lim->release_time, 0.006f);
    EXPECT_EQ(lim->gain, 1.0f);
    EXPECT_EQ(lim->gain_step, 0.0f);
    EXPECT_EQ(lim->write_index, 0);
    // Slope 0.0 and target 1.0 are the neutral entries: no fall in progress and no reduction
    // pending.
    for (int i = 0; i < row.capacity; ++i) {
      ASSERT_EQ(lim->delay_left[i], 0.0f);
      ASSERT_EQ(lim->delay_right[i], 0.0f);
      ASSERT_EQ(lim->slope_history[i], 0.0f);
      ASSERT_EQ(lim->target_history[i], 1.0f);
    }
  }
}

// Rates whose ring or release would be empty, or whose rings would be absurd.
TEST(Limiter, InitRefusesRatesOutsideItsRange) {
  // 399 and 1000001 sit just outside the accepted range; 399 * 0.0025 = 0.9975 would truncate to
  // an attack of 0 samples.
  for (int rate : {399, 167, 0, -1, -48000, INT_MIN, 1000001, INT_MAX}) {
    EXPECT_EQ(limiter_init(rate), nullptr) << rate;
  }
}

// Below the threshold the limiter is a pure L - 1 sample delay with the
// +-0.9999 ceiling; a new limiter first outputs the zeros of its rings.
TEST(Limiter, QuietInputIsDelayedByLMinusOne) {
  for (int rate : {48000, 44100, 96000, 400}) {
    SCOPED_TRACE(rate);
    LimiterPtr h(limiter_init(rate));
    ASSERT_NE(h, nullptr);
    // At 400 Hz L is 1, so the delay is 0 and each sample leaves in the call step that took it in.
    const int delay = record(h)->attack_samples - 1;
    Stereo in{lumo_test::noise(2000, 1.0f, 7), lumo_test::noise(2000, 0.5f, 8)};
    // These values separate the ceiling from the threshold. Magnitudes of 1.0 and 0.99995 are
    // clamped to 0.9999 on output, yet they do not exceed the threshold of 1.0, so the gain must
    // still be exactly 1.0 at the end.
    in.left[300] = 1.0f;
    in.left[301] = -1.0f;
    in.right[302] = 0.99995f;
    const Stereo out = run(h.get(), in);
    for (int i = 0; i < 2000; ++i) {
      const float l = i < delay ? 0.0f : ceiling(in.left[i - delay]);
      const float r = i < delay ? 0.0f : ceiling(in.right[i - delay]);
      ASSERT_EQ(float_bits(out.left[i]), float_bits(l)) << "sample " << i;
      ASSERT_EQ(float_bits(out.right[i]), float_bits(r)) << "sample " << i;
    }
    EXPECT_EQ(out.left[300 + delay], 0.9999f);
    EXPECT_EQ(out.left[301 + delay], -0.9999f);
    EXPECT_EQ(record(h)->gain, 1.0f);
  }
}

// One sample of 2.0 in a steady 0.25 at 48 kHz. The gain falls by
// (0.5 - 1) / 120 per sample from the spike on, is 0.5 when the spike leaves
// the delay 119 samples later, takes one more step while that negative step
// is still in the slope ring, then recovers by (1 - g) / 120 per sample.
TEST(Limiter, SingleSpikeAt48kHz) {
  LimiterPtr h(limiter_init(48000));
  ASSERT_NE(h, nullptr);
  const int total = 1200;
  const int spike = 400;
  Stereo in{std::vector<float>(total, 0.25f), std::vector<float>(total, 0.25f)};
  in.left[spike] = 2.0f;
  const Stereo out = run(h.get(), in);

  std::vector<float> gain(total);
  float g = 1.0f;
  float s = 0.0f;
  // Models the gain sample by sample. The spike's negative step sits in the slope ring until its
  // slot comes round again at spike + 120, where the ring is scanned before that slot is
  // overwritten; hence the strict comparison, with recovery starting at spike + 121. Recovery
  // recomputes the step from the current gain, so it slows down as the gain nears 1.0.
  for (int i = 0; i < total; ++i) {
    if (i == spike) s = (0.5f - 1.0f) * (1.0f / 120.0f);
    if (i > spike + 120) s = (1.0f - g) / 120.0f;
    g = g + s;
    gain[i] = g;
  }
  // Samples 400 to 519 apply 120 steps of -0.5 / 120, which takes 1.0 to 0.5 just as the spike is
  // output. The 121st step gives about 0.4958.
  EXPECT_NEAR(gain[spike + 119], 0.5f, 1e-6);
  EXPECT_NEAR(gain[spike + 120], 0.5f - 0.5f / 120.0f, 1e-6);
  EXPECT_LT(gain[spike + 121], 1.0f);
  for (int i = 0; i < total; ++i) {
    // Both channels are multiplied by the same gain, so the spike on the left also turns the right
    // channel down.
    const float x_left = i < 119 ? 0.0f : in.left[i - 119];
    const float x_right = i < 119 ? 0.0f : in.right[i - 119];
    ASSERT_EQ(float_bits(out.left[i]), float_bits(ceiling(x_left * gain[i]))) << "sample " << i;
    ASSERT_EQ(float_bits(out.right[i]), float_bits(ceiling(x_right * gain[i]))) << "sample " << i;
  }
  EXPECT_EQ(out.left[spike + 119], 0.9999f);  // 2.0 x 0.5, clamped
}

TEST(Limiter, NanChannelIsIgnoredAndLeavesAsTheLowerCeiling) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    float left, right;
    bool limits;
  };
  const Row rows[] = {{nan, 0.5f, false}, {nan, 2.0f, true}, {2.0f, nan, true}, {nan, nan, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.left << " / " << row.right);
    LimiterPtr h(limiter_init(48000));
    ASSERT_NE(h, nullptr);
    Stereo in{std::vector<float>(600, 0.5f), std::vector<float>(600, 0.5f)};
    in.left[200] = row.left;
    in.right[200] = row.right;
    const Stereo out = run(h.get(), in);
    // Halfway through the attack the gain is visibly down only if the other
    // channel's magnitude was above the threshold.
    if (row.limits) {
      // Output 260 carries the steady 0.5 from input 141. After 61 attack steps the gain is about
      // 1 - 61 * 0.5 / 120 = 0.746, so the output is about 0.373.
      EXPECT_LT(out.left[260], 0.5f);
    } else {
      EXPECT_EQ(out.left[260], 0.5f);
    }
    EXPECT_EQ(out.left[200 + 119], std::isnan(row.left) ? -0.9999f : 0.9999f);
    EXPECT_EQ(out.right[200 + 119], std::isnan(row.right) ? -0.9999f : (row.limits ? 0.9999f : 0.5f));
  }
}

// One sample from a prepared state: the branch of the step decision, the
// ramp length from the minimum's slot (lowest slot wins on a tie), and what
// is recorded in slot w.
TEST(Limiter, StepDecisionFromPreparedState) {
  const float inv_l = 1.0f / 120.0f;
  const float inv_r = 1.0f / 288.0f;
  struct Slot {
    int index;
    float value;
  };
  // Targets and slopes list just the slots that differ from the neutral 1.0 and 0.0. A held step
  // is recorded as slope 0.0, while a newly computed one is recorded as it is.
  struct Row {
    const char* name;
    float peak, gain, step;
    int w;
    std::vector<Slot> targets, slopes;
    float expected_step, expected_slope, expected_target;
  };
  // The ramp length is the distance from w forward to the minimum's slot, wrapping at L = 120:
  // from 5 to 10 is 5, from 5 to 3 is 3 - 5 + 120 = 118, and from 50 to 10 is 80. Slot 10 is read
  // out while slot 9 is written, the fifth step counting this one, so the gain arrives with its
  // sample. In the rising rows the attack step (0.8 - 0.5) / 120 = 0.0025 is no steeper than
  // 0.001, so the step is re-aimed over R instead.
  const Row rows[] = {
      {"nothing pending: toward 1.0 over L", 0.25f, 0.6f, 0.0f, 5, {}, {},
       (1.0f - 0.6f) / 120.0f, (1.0f - 0.6f) / 120.0f, 1.0f},
      {"minimum in slot w: L", 0.25f, 0.6f, 0.0f, 5, {{5, 0.5f}}, {},
       (0.5f - 0.6f) / 120.0f, (0.5f - 0.6f) / 120.0f, 1.0f},
      {"minimum ahead of w", 0.25f, 0.6f, 0.0f, 5, {{10, 0.5f}}, {},
       (0.5f - 0.6f) / 5.0f, (0.5f - 0.6f) / 5.0f, 1.0f},
      {"minimum behind w", 0.25f, 0.6f, 0.0f, 5, {{3, 0.5f}}, {},
       (0.5f - 0.6f) / 118.0f, (0.5f - 0.6f) / 118.0f, 1.0f},
      {"tie: lowest slot wins", 0.25f, 0.6f, 0.0f, 5, {{10, 0.5f}, {3, 0.5f}}, {},
       (0.5f - 0.6f) / 118.0f, (0.5f - 0.6f) / 118.0f, 1.0f},
      {"tie across w: lowest slot wins", 0.25f, 0.6f, 0.0f, 50, {{100, 0.5f}, {10, 0.5f}}, {},
       (0.5f - 0.6f) / 80.0f, (0.5f - 0.6f) / 80.0f, 1.0f},
      {"smaller value beats lower slot", 0.25f, 0.6f, 0.0f, 5, {{3, 0.5f}, {10, 0.45f}}, {},
       (0.45f - 0.6f) / 5.0f, (0.45f - 0.6f) / 5.0f, 1.0f},
      {"pending target above gain: R", 0.25f, 0.4f, 0.0f, 5, {{10, 0.5f}}, {},
       (0.5f - 0.4f) / 288.0f, (0.5f - 0.4f) / 288.0f, 1.0f},
      {"negative step in the ring holds", 0.25f, 0.6f, -0.002f, 5, {{10, 0.5f}}, {{119, -0.01f}},
       -0.002f, 0.0f, 1.0f},
      {"negative step in slot w holds", 0.25f, 0.6f, -0.002f, 5, {}, {{5, -0.01f}},
       -0.002f, 0.0f, 1.0f},
      {"attack equal to the step: taken and recorded", 1.25f, 0.5f,
       (1.0f / 1.25f - 0.5f) * inv_l, 5, {}, {},
       (1.0f / 1.25f - 0.5f) * inv_l, (1.0f / 1.25f - 0.5f) * inv_l, 1.0f / 1.25f},
      {"attack steeper than the step", 1.25f, 1.0f, 0.0f, 5, {}, {},
       (1.0f / 1.25f - 1.0f) * inv_l, (1.0f / 1.25f - 1.0f) * inv_l, 1.0f / 1.25f},
      {"falling faster already: left alone", 1.25f, 0.5f, -0.001f, 5, {}, {},
       -0.001f, 0.0f, 1.0f / 1.25f},
      {"rising: aim at the lowest pending target", 1.25f, 0.5f, 0.001f, 5, {{7, 0.6f}}, {},
       (0.6f - 0.5f) * inv_r, (0.6f - 0.5f) * inv_r, 1.0f / 1.25f},
      {"rising: slot w is still among them", 1.25f, 0.5f, 0.001f, 5, {{7, 0.6f}, {5, 0.55f}}, {},
       (0.55f - 0.5f) * inv_r, (0.55f - 0.5f) * inv_r, 1.0f / 1.25f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LimiterPtr h = prepared(row.gain, row.step, row.w);
    ASSERT_NE(h, nullptr);
    limiter_t* lim = record(h);
    for (const Slot& t : row.targets) lim->target_history[t.index] = t.value;
    for (const Slot& t : row.slopes) lim->slope_history[t.index] = t.value;
    float left = row.peak;
    // Smaller in magnitude than each row's left sample, so the left one decides the peak; the
    // negative sign also shows that the delay ring stores the signed sample.
    float right = -0.1f;
    limiter_process(h.get(), &left, &right, &left, &right, 1);
    EXPECT_EQ(float_bits(lim->gain_step), float_bits(row.expected_step));
    EXPECT_EQ(float_bits(lim->gain), float_bits(row.gain + row.expected_step));
    EXPECT_EQ(float_bits(lim->slope_history[row.w]), float_bits(row.expected_slope));
    EXPECT_EQ(float_bits(lim->target_history[row.w]), float_bits(row.expected_target));
    EXPECT_EQ(lim->write_index, row.w + 1);
    // Compared with row.peak and not with left, because the call ran in place and left now holds
    // the output.
    EXPECT_EQ(lim->delay_left[row.w], row.peak);
    EXPECT_EQ(lim->delay_right[row.w], -0.1f);
  }
}

// The guards act after the sample's outputs: a gain above 1.0 or at 0 and
// below is applied once, then reset; a vanishing step is dropped. A negative
// step kept in the slope ring keeps the step from being recomputed.
TEST(Limiter, GainGuards) {
  // A gain reset to 1e-7 climbs toward 1.0 over R = 288 samples, which is a step of about 0.00347.
  const float recover = 0.9999999f / 288.0f;
  struct Row {
    const char* name;
    float gain, step;
    float first_gain;    // applied to the first output
    float second_gain;   // applied to the second output
    float step_after;    // after the second sample
  };
  const Row rows[] = {
      {"above 1.0", 0.9f, 0.5f, 0.9f + 0.5f, 1.0f, 0.0f},
      {"below 0", 0.1f, -0.3f, 0.1f + -0.3f, 1e-7f + recover, recover},
      {"exactly 0", 0.25f, -0.25f, 0.0f, 1e-7f + recover, recover},
      {"tiny rising step", 0.5f, 5e-8f, 0.5f + 5e-8f, 0.5f + 5e-8f, 0.0f},
      {"tiny falling step", 0.5f, -5e-8f, 0.5f + -5e-8f, 0.5f + -5e-8f, 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LimiterPtr h = prepared(row.gain, row.step, 0);
    ASSERT_NE(h, nullptr);
    limiter_t* lim = record(h);
    // Two samples from w = 0 write slots 0 and 1, so the entry in slot 100 survives both and the
    // guards alone can change the step.
    lim->slope_history[100] = -0.01f;
    // Slots 1 and 2 are what the two samples read out, so each output shows its gain. In the first
    // row they are 0.25 * 1.4 = 0.35 and then 0.25 * 1.0.
    lim->delay_left[1] = 0.25f;
    lim->delay_left[2] = 0.25f;
    Stereo out = run(h.get(), {{0.1f, 0.1f}, {0.0f, 0.0f}});
    EXPECT_EQ(float_bits(out.left[0]), float_bits(ceiling(0.25f * row.first_gain)));
    EXPECT_EQ(float_bits(out.left[1]), float_bits(ceiling(0.25f * row.second_gain)));
    EXPECT_EQ(float_bits(lim->gain_step), float_bits(row.step_after));
  }
}

// The three step formulas round as written: the attack and the rising re-aim
// multiply by a reciprocal, the release divides by the ramp length. Over a
// sweep of gains the other rounding gives different bits somewhere, so the
// sweep tells the forms apart.
TEST(Limiter, StepFormulasRoundAsWritten) {
  const float inv_l = 1.0f / 120.0f;
  const float inv_r = 1.0f / 288.0f;
  int attack_differs = 0, rise_differs = 0, release_differs = 0;
  for (int k = 0; k < 200; ++k) {
    const float g = 0.3f + 0.002f * static_cast<float>(k);  // 0.3 to 0.7
    struct Case {
      float peak, step, min_target;
      int min_slot;
      float expected, other;
      int* differs;
    };
    // Each case must reach its own formula for the whole sweep. Peak 4.0 gives target 0.25, below
    // each g, so the attack is taken. Peak 1.01 gives about 0.99, whose attack step stays above
    // 0.0024 and so never undercuts the rising 0.001. In the last, slot 40 lies 35 ahead of w = 5.
    // A min_slot of -1 plants nothing.
    const Case cases[] = {
        {4.0f, 0.0f, 1.0f, -1, (0.25f - g) * inv_l, (0.25f - g) / 120.0f, &attack_differs},
        {1.01f, 1e-3f, 0.95f, 7, (0.95f - g) * inv_r, (0.95f - g) / 288.0f, &rise_differs},
        {0.25f, 0.0f, 0.2f, 40, (0.2f - g) / 35.0f, (0.2f - g) * (1.0f / 35.0f), &release_differs},
    };
    for (const Case& c : cases) {
      LimiterPtr h = prepared(g, c.step, 5);
      ASSERT_NE(h, nullptr);
      limiter_t* lim = record(h);
      if (c.min_slot >= 0) lim->target_history[c.min_slot] = c.min_target;
      float left = c.peak;
      float right = 0.0f;
      limiter_process(h.get(), &left, &right, &left, &right, 1);
      ASSERT_EQ(float_bits(lim->gain_step), float_bits(c.expected)) << "gain " << g;
      *c.differs += float_bits(c.expected) != float_bits(c.other);
    }
  }
  EXPECT_GT(attack_differs, 0);
  EXPECT_GT(rise_differs, 0);
  EXPECT_GT(release_differs, 0);
}

TEST(Limiter, ResetKeepsTheDelayRings) {
  LimiterPtr h(limiter_init(44100));
  ASSERT_NE(h, nullptr);
  limiter_t* lim = record(h);
  run(h.get(), {lumo_test::noise(1000, 3.0f, 21), lumo_test::noise(1000, 3.0f, 22)});
  ASSERT_LT(lim->gain, 1.0f);
  const int l = lim->attack_samples;
  // Copied before the reset because the later run overwrites the slots with new input.
  const std::vector<float> ring_l(lim->delay_left, lim->delay_left + lim->capacity);
  const std::vector<float> ring_r(lim->delay_right, lim->delay_right + lim->capacity);

  limiter_reset(h.get());
  EXPECT_EQ(lim->gain, 1.0f);
  EXPECT_EQ(lim->gain_step, 0.0f);
  EXPECT_EQ(lim->write_index, 0);
  for (int i = 0; i < lim->capacity; ++i) {
    ASSERT_EQ(lim->slope_history[i], 0.0f);
    ASSERT_EQ(lim->target_history[i], 1.0f);
  }
  EXPECT_TRUE(same_bits(ring_l, std::vector<float>(lim->delay_left, lim->delay_left + lim->capacity)));

  const Stereo out = run(h.get(), {std::vector<float>(l, 0.1f), std::vector<float>(l, 0.1f)});
  // Writing restarts at slot 0, so the old contents come out from slot 1 onward at gain 1.0,
  // bounded by the ceiling alone. Old slot 0 is overwritten by the first new sample and is not
  // heard; that new sample appears at output l - 1, when reading wraps to slot 0.
  for (int i = 0; i < l - 1; ++i) {
    ASSERT_EQ(float_bits(out.left[i]), float_bits(ceiling(ring_l[i + 1]))) << i;
    ASSERT_EQ(float_bits(out.right[i]), float_bits(ceiling(ring_r[i + 1]))) << i;
  }
  EXPECT_EQ(out.left[l - 1], 0.1f);
}

TEST(Limiter, NullHandleOrNoFramesTouchesNothing) {
  LimiterPtr h(limiter_init(48000));
  ASSERT_NE(h, nullptr);
  // Moves the state away from its initial values, so that an unwanted reset would show up too.
  run(h.get(), {lumo_test::noise(300, 2.0f, 4), lumo_test::noise(300, 2.0f, 5)});
  // This copies the ring pointers, not the rings. The memcmp below therefore covers the scalar
  // fields and the pointers, and the slope ring needs its own copy to be compared.
  const limiter_t before = *record(h);
  const std::vector<float> slopes(before.slope_history, before.slope_history + before.capacity);
  float in[2] = {3.0f, 3.0f};
  // The limiter cannot output 9.0, as its ceiling is 0.9999, so any write to the outputs would be
  // visible.
  float out[2] = {9.0f, 9.0f};
  for (int frames : {0, -1, INT_MIN}) {
    limiter_process(h.get(), in, in, out, out, frames);
  }
  limiter_process(nullptr, in, in, out, out, 2);
  EXPECT_EQ(out[0], 9.0f);
  EXPECT_EQ(out[1], 9.0f);
  EXPECT_EQ(std::memcmp(record(h), &before, sizeof before), 0);
  EXPECT_TRUE(same_bits(slopes, std::vector<float>(before.slope_history,
                                                   before.slope_history + before.capacity)));
  limiter_reset(nullptr);
  limiter_deinit(nullptr);
}

// One stream, cut into buffers of any size and processed in place or into
// separate outputs, gives the same bits.
TEST(Limiter, PiecesAndInPlaceMatchOneCall) {
  const int total = 6000;
  const Stereo in{lumo_test::noise(total, 3.0f, 31), lumo_test::noise(total, 1.2f, 32)};
  LimiterPtr whole(limiter_init(44100));
  LimiterPtr pieces(limiter_init(44100));
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(pieces, nullptr);
  Stereo separate{std::vector<float>(total), std::vector<float>(total)};
  Stereo input_copy = in;
  limiter_process(whole.get(), input_copy.left.data(), input_copy.right.data(),
                  separate.left.data(), separate.right.data(), total);
  EXPECT_TRUE(same_bits(in.left, input_copy.left));  // inputs are only read

  Stereo in_place = in;
  // Sizes 109, 110 and 111 straddle L = 110 at 44.1 kHz, so cuts fall around a full turn of the
  // ring. The list adds up to 905, so it repeats, and the last piece is shortened from 500 to 229
  // to end exactly at 6000.
  const int sizes[] = {1, 2, 3, 5, 109, 110, 111, 500, 64};
  for (int pos = 0, k = 0; pos < total; ++k) {
    const int n = std::min(sizes[k % 9], total - pos);
    limiter_process(pieces.get(), &in_place.left[pos], &in_place.right[pos], &in_place.left[pos],
                    &in_place.right[pos], n);
    pos += n;
  }
  EXPECT_TRUE(same_bits(separate.left, in_place.left));
  EXPECT_TRUE(same_bits(separate.right, in_place.right));
  for (float x : separate.left) ASSERT_LE(std::fabs(x), 0.9999f);
}

}  // namespace
