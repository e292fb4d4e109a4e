// The peak limiter's fast loop against the plain reference loop, bit for bit:
// outputs, gain, step, write index and all four rings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>
#include <memory>
#include <vector>

#include "common/kernels.h"
#include "dynamics/limiter.h"
#include "dynamics/limiter_internal.h"
#include "support/dynamics_support.h"
#include "support/identity_support.h"
#include "support/limiter_support.h"

namespace {

using lumo_test::float_bits;
using lumo_test::same_samples;
using lumo_test::LimiterPtr;
using lumo_test::record;

std::vector<float> ring(const float* data, int32_t l) { return std::vector<float>(data, data + l); }

::testing::AssertionResult same_state(limiter_t* expected, limiter_t* actual) {
  const int32_t l = expected->attack_samples;
  if (float_bits(expected->gain) != float_bits(actual->gain) ||
      float_bits(expected->gain_step) != float_bits(actual->gain_step) ||
      expected->write_index != actual->write_index) {
    return ::testing::AssertionFailure()
           << "gain " << expected->gain << " vs " << actual->gain << ", step "
           << expected->gain_step << " vs " << actual->gain_step << ", index "
           << expected->write_index << " vs " << actual->write_index;
  }
  // The delay rings may hold input NaNs; those are copies, so their bits match too.
  const std::pair<const float*, const float*> rings[] = {
      {expected->delay_left, actual->delay_left},
      {expected->delay_right, actual->delay_right},
      {expected->slope_history, actual->slope_history},
      {expected->target_history, actual->target_history}};
  for (const auto& pair : rings) {
    auto same = same_samples(ring(pair.first, l), ring(pair.second, l), false);
    if (!same) return same << " in a ring";
  }
  return ::testing::AssertionSuccess();
}

// The reference run once, in one call with separate outputs.
struct Reference {
  LimiterPtr limiter;
  std::vector<float> left, right;
};

Reference reference_run(const lumo_test::StereoSignal& signal, int rate) {
  Reference ref{LimiterPtr(limiter_init(rate)), std::vector<float>(signal.left.size()),
                std::vector<float>(signal.left.size())};
  lumo::limiter_process_reference(record(ref.limiter), signal.left.data(), signal.right.data(),
                                  ref.left.data(), ref.right.data(),
                                  static_cast<int>(signal.left.size()));
  return ref;
}

// The fast loop in place, in blocks of `block` frames.
void expect_identical(const lumo_test::StereoSignal& signal, const Reference& ref, int rate,
                      int block) {
  LimiterPtr fast(limiter_init(rate));
  ASSERT_NE(fast, nullptr);
  const int frames = static_cast<int>(signal.left.size());
  std::vector<float> left = signal.left, right = signal.right;
  for (int i = 0; i < frames; i += block) {
    const int n = std::min(block, frames - i);
    limiter_process(fast.get(), left.data() + i, right.data() + i, left.data() + i,
                    right.data() + i, n);
  }
  EXPECT_TRUE(same_samples(ref.left, left, false)) << "left";
  EXPECT_TRUE(same_samples(ref.right, right, false)) << "right";
  EXPECT_TRUE(same_state(record(ref.limiter), record(fast)));
}

TEST(LimiterIdentity, EverySignalAtEveryBlockSize) {
  for (const auto& signal : lumo_test::adversarial_signals()) {
    const Reference ref = reference_run(signal, 48000);
    for (int block : lumo_test::block_sizes()) {
      SCOPED_TRACE(signal.name + ", block " + std::to_string(block));
      expect_identical(signal, ref, 48000, block);
      if (HasFailure()) return;
    }
  }
}

TEST(LimiterIdentity, OtherRates) {
  // L = 110, 240, 20, 1 and 2500: ring wraps and block edges fall elsewhere,
  // a ring of one slot has no delay, and one longer than a block.
  for (const auto& signal : lumo_test::adversarial_signals()) {
    for (int rate : {44100, 96000, 8000, 400, 1000000}) {
      const Reference ref = reference_run(signal, rate);
      for (int block : {1, 7, 128, 960}) {
        SCOPED_TRACE(signal.name + ", rate " + std::to_string(rate) + ", block " +
                     std::to_string(block));
        expect_identical(signal, ref, rate, block);
        if (HasFailure()) return;
      }
    }
  }
}

TEST(LimiterIdentity, FastScanFindsTheLowestSlotOfTheMinimum) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    std::vector<float> targets;
  };
  const Row rows[] = {
      {{1.0f, 1.0f, 1.0f}},                                  // nothing below: 1.0, -1
      {{2.0f, inf, nan, 1.0f}},                              // above 1.0 and NaN never count
      {{0.5f}},                                              //
      {{0.7f, 0.3f, 0.3f, 0.9f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f}},  // ties: the lowest slot
      {{0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f, 0.05f, 0.05f}},
      {{1.0f, 0.0f, -0.0f, 0.5f, 0.0f, 1.0f, 1.0f, 1.0f, -0.0f}},  // +0 first: +0
      {{1.0f, -0.0f, 0.0f, 0.5f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f}},   // -0 first: -0
      {{nan, nan, nan, nan, nan, nan, nan, nan, 0.25f, nan}},
      {{-1.0f, 0.5f, -inf, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
        0.0f, 0.0f, 0.0f, -inf}},
  };
  for (const Row& row : rows) {
    const auto n = static_cast<int32_t>(row.targets.size());
    for (int32_t length = 1; length <= n; ++length) {
      const lumo::ring_minimum expected = lumo::find_ring_minimum(row.targets.data(), length);
      const lumo::ring_minimum actual = lumo::find_ring_minimum_fast(row.targets.data(), length);
      EXPECT_EQ(float_bits(expected.value), float_bits(actual.value)) << length;
      EXPECT_EQ(expected.slot, actual.slot) << length;
    }
  }
  // Random rings of the lengths the limiter uses, drawn from few values so
  // that ties are common.
  for (int32_t length : {110, 120, 240}) {
    for (uint32_t seed = 0; seed < 200; ++seed) {
      const std::vector<float> draw = lumo_test::noise(length, 4.0f, seed);
      std::vector<float> targets(length);
      for (int32_t j = 0; j < length; ++j) targets[j] = std::round(draw[j]) / 4.0f + 0.5f;
      const lumo::ring_minimum expected = lumo::find_ring_minimum(targets.data(), length);
      const lumo::ring_minimum actual = lumo::find_ring_minimum_fast(targets.data(), length);
      ASSERT_EQ(float_bits(expected.value), float_bits(actual.value));
      ASSERT_EQ(expected.slot, actual.slot);
    }
  }
}

TEST(LimiterIdentity, PreparedStatesNearTheFixedPoint) {
  // Gains just below 1.0 (where a release settles), exactly 1.0, above 1.0,
  // and at zero, with steps of either sign, at every write index class.
  const float gains[] = {1.0f,
                         std::nextafter(1.0f, 0.0f),
                         1.0f - 60 * 5.9604645e-8f,
                         1.0f - 61 * 5.9604645e-8f,
                         0.999f,
                         std::nextafter(1.0f, 2.0f),
                         0.0f,
                         0.5f};
  const float steps[] = {0.0f, 1e-3f, -1e-3f, 5e-8f};
  const std::vector<float> quiet = lumo_test::noise(700, 0.9f, 3);
  for (float gain : gains) {
    for (float step : steps) {
      for (int w : {0, 1, 60, 118, 119}) {
        LimiterPtr reference(limiter_init(48000));
        LimiterPtr fast(limiter_init(48000));
        for (limiter_t* lim : {record(reference), record(fast)}) {
          lim->gain = gain;
          lim->gain_step = step;
          lim->write_index = w;
        }
        std::vector<float> ref_left(quiet.size()), ref_right(quiet.size());
        std::vector<float> left = quiet, right = quiet;
        lumo::limiter_process_reference(record(reference), quiet.data(), quiet.data(),
                                        ref_left.data(), ref_right.data(), 700);
        limiter_process(fast.get(), left.data(), right.data(), left.data(), right.data(), 700);
        SCOPED_TRACE(testing::Message() << "gain " << gain << " step " << step << " w " << w);
        ASSERT_TRUE(same_samples(ref_left, left, false));
        ASSERT_TRUE(same_state(record(reference), record(fast)));
      }
    }
  }
}

}  // namespace

namespace {

// Rings filled with a few values, so that the minimum ties across slots on
// both sides of the write index, and input of short runs at a few levels
// that keeps writing the same targets again.
TEST(LimiterIdentity, RandomRingsWithTies) {
  const float targets[] = {1.0f, 1.0f, 1.0f, 0.8f, 0.8f, 0.5f, 0.25f};
  const float slopes[] = {0.0f, 0.0f, 0.0f, 1e-3f, -1e-3f};
  const float gains[] = {0.3f, 0.5f, 0.8f, 0.9f, 1.0f};
  const float steps[] = {0.0f, -1e-3f, 1e-3f};
  const float levels[] = {0.2f, 0.9f, 1.25f, 2.0f, 4.0f, 5.0f};
  uint32_t state = 5;
  auto pick = [&state](uint32_t range) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % range;
  };
  for (int trial = 0; trial < 400; ++trial) {
    LimiterPtr reference(limiter_init(48000));
    LimiterPtr fast(limiter_init(48000));
    const float gain = gains[pick(5)], step = steps[pick(3)];
    const int32_t w = static_cast<int32_t>(pick(120));
    const bool no_negatives = pick(2) == 0;
    for (int32_t j = 0; j < 120; ++j) {
      const float target = targets[pick(7)];
      float slope = slopes[pick(5)];
      if (no_negatives && slope < 0.0f) slope = 0.0f;
      for (limiter_t* lim : {record(reference), record(fast)}) {
        lim->target_history[j] = target;
        lim->slope_history[j] = slope;
      }
    }
    for (limiter_t* lim : {record(reference), record(fast)}) {
      lim->gain = gain;
      lim->gain_step = step;
      lim->write_index = w;
    }
    std::vector<float> input(400);
    for (size_t i = 0; i < input.size();) {
      const size_t run = 1 + pick(20);
      const float level = levels[pick(6)];
      for (size_t j = 0; j < run && i < input.size(); ++j) input[i++] = level;
    }
    std::vector<float> ref_left(input.size()), ref_right(input.size());
    std::vector<float> left = input, right = input;
    lumo::limiter_process_reference(record(reference), input.data(), input.data(),
                                    ref_left.data(), ref_right.data(), 400);
    for (int i = 0; i < 400; i += 50) {
      limiter_process(fast.get(), left.data() + i, right.data() + i, left.data() + i,
                      right.data() + i, 50);
    }
    SCOPED_TRACE(trial);
    ASSERT_TRUE(same_samples(ref_left, left, false));
    ASSERT_TRUE(same_state(record(reference), record(fast)));
  }
}

}  // namespace

namespace {

// A run at 1.25 pulls the gain toward 0.8 and leaves an older step behind
// it; a louder run then writes equal targets on both sides of the ring's
// wrap while the gain is still above them, and the quiet samples after it
// ramp toward the lowest slot that holds them.
TEST(LimiterIdentity, EqualTargetsAcrossTheRingWrap) {
  for (int first = 100; first < 260; first += 9) {
    for (int second = 1; second < 200; second += 6) {
      for (float level : {1.3f, 1.3333f, 1.4f}) {
        std::vector<float> input(first, 1.25f);
        input.insert(input.end(), second, level);
        input.insert(input.end(), 300, 0.1f);
        const int n = static_cast<int>(input.size());
        LimiterPtr reference(limiter_init(48000));
        LimiterPtr fast(limiter_init(48000));
        std::vector<float> expected(n), dummy(n), actual = input, other = input;
        lumo::limiter_process_reference(record(reference), input.data(), input.data(),
                                        expected.data(), dummy.data(), n);
        limiter_process(fast.get(), actual.data(), other.data(), actual.data(), other.data(), n);
        SCOPED_TRACE(testing::Message() << first << " at 1.25, " << second << " at " << level);
        ASSERT_TRUE(same_samples(expected, actual, false));
        ASSERT_TRUE(same_state(record(reference), record(fast)));
      }
    }
  }
}

}  // namespace

namespace {

// What the fast loop keeps about the rings between calls must never outlive
// the rings it describes: a reset, a run of the plain loop (the reference
// kernels chosen for a call) or a direct write of the rings between two
// calls, each at a moment when the write index is back where the kept facts
// were taken, so that only forgetting them keeps the bits.
struct Pair {
  LimiterPtr reference{limiter_init(48000)}, fast{limiter_init(48000)};
  // Both limiters through the same frames: the fast one in place.
  ::testing::AssertionResult run(const std::vector<float>& left, const std::vector<float>& right) {
    const int n = static_cast<int>(left.size());
    std::vector<float> ref_left(n), ref_right(n), fast_left = left, fast_right = right;
    lumo::limiter_process_reference(record(reference), left.data(), right.data(),
                                    ref_left.data(), ref_right.data(), n);
    limiter_process(fast.get(), fast_left.data(), fast_right.data(), fast_left.data(),
                    fast_right.data(), n);
    auto same = same_samples(ref_left, fast_left, false);
    if (!same) return same << " (left)";
    same = same_samples(ref_right, fast_right, false);
    if (!same) return same << " (right)";
    return same_state(record(reference), record(fast));
  }
  // The same frames in calls of `block` frames.
  ::testing::AssertionResult run_in_blocks(const std::vector<float>& left,
                                           const std::vector<float>& right, size_t block) {
    for (size_t i = 0; i < left.size(); i += block) {
      const size_t end = std::min(left.size(), i + block);
      auto same = run(std::vector<float>(left.begin() + i, left.begin() + end),
                      std::vector<float>(right.begin() + i, right.begin() + end));
      if (!same) return same << " in the call from frame " << i;
    }
    return ::testing::AssertionSuccess();
  }
  // Both records given a gain, a step and a write index.
  void start_at(float gain, float step, int32_t w) {
    for (limiter_t* lim : {record(reference), record(fast)}) {
      lim->gain = gain;
      lim->gain_step = step;
      lim->write_index = w;
    }
  }
};

// 960 frames: eight times round the ring, so the write index ends at 0.
const std::vector<float> kLoud = lumo_test::noise(960, 3.0f, 41);
const std::vector<float> kLoudRight = lumo_test::noise(960, 3.0f, 42);
const std::vector<float> kQuiet = lumo_test::noise(960, 0.2f, 43);

TEST(LimiterIdentity, ResetForgetsWhatTheFastLoopKnowsOfTheRings) {
  Pair pair;
  ASSERT_TRUE(pair.run(kLoud, kLoudRight));
  ASSERT_EQ(record(pair.fast)->write_index, 0);
  ASSERT_LT(record(pair.fast)->gain, 1.0f);  // pending steps and targets in the rings
  limiter_reset(pair.reference.get());
  limiter_reset(pair.fast.get());
  EXPECT_TRUE(pair.run(kQuiet, kQuiet));
  EXPECT_TRUE(pair.run(kLoud, kLoudRight));
}

TEST(LimiterIdentity, ThePlainLoopBetweenFastCallsLeavesNothingStale) {
  Pair pair;
  ASSERT_TRUE(pair.run(kLoud, kLoudRight));  // facts kept at write index 0, limiting
  {
    // One call through the plain loop: quiet frames that clear the rings,
    // again eight times round.
    ASSERT_TRUE(lumo::use_kernels(lumo::kernel_set::reference));
    const ::testing::AssertionResult plain = pair.run(kQuiet, kQuiet);
    lumo::use_kernels(lumo::best_kernels());
    ASSERT_TRUE(plain);
  }
  EXPECT_TRUE(pair.run(kQuiet, kQuiet));
  EXPECT_TRUE(pair.run(kLoud, kLoudRight));
}

TEST(LimiterIdentity, DirectWritesOfTheRingsBetweenCalls) {
  struct Row {
    const char* name;
    int32_t slot;
    float slope, target;
  };
  // After quiet input the kept facts say the rings are clean; after loud
  // input they hold a minimum and a negative step somewhere.
  const Row rows[] = {
      {"a pending target", 30, 0.0f, 0.5f},
      {"a negative step", 7, -1e-3f, 1.0f},
      {"a target at the write index", 0, 0.0f, 0.25f},
      {"a lower minimum at the last slot", 119, 0.0f, 0.01f},
  };
  for (const Row& row : rows) {
    for (const auto* before : {&kQuiet, &kLoud}) {
      SCOPED_TRACE(testing::Message() << row.name << (before == &kLoud ? ", loud" : ", quiet"));
      Pair pair;
      ASSERT_TRUE(pair.run(*before, *before));
      for (limiter_t* lim : {record(pair.reference), record(pair.fast)}) {
        lim->slope_history[row.slot] = row.slope;
        lim->target_history[row.slot] = row.target;
      }
      lumo::limiter_forget_rings(record(pair.fast));
      ASSERT_TRUE(pair.run(kQuiet, kQuiet));
      ASSERT_TRUE(pair.run(kLoud, kLoudRight));
    }
  }
}

TEST(LimiterIdentity, ANewWriteIndexIsNoticedWithoutBeingTold) {
  // One peak leaves a negative step in slot 0, 59 quiet samples behind the
  // write index. Moved to slot 1, the step is right behind it instead, and
  // holds the release for a whole ring's length more.
  std::vector<float> input(60, 0.1f);
  input[0] = 2.0f;
  Pair pair;
  ASSERT_TRUE(pair.run(input, input));
  ASSERT_LT(record(pair.fast)->slope_history[0], 0.0f);
  for (limiter_t* lim : {record(pair.reference), record(pair.fast)}) lim->write_index = 1;
  EXPECT_TRUE(pair.run(std::vector<float>(300, 0.1f), std::vector<float>(300, 0.1f)));
}

}  // namespace

namespace {

// States set up by hand under a negative step still in the slope ring, where
// every sample leaves the step alone unless it asks for a steeper attack:
// an attack exactly equal to the held step (taken, and recorded as one), a
// gain of 1.0 with no step (where a sample at or below the threshold asks
// for an attack of zero, equal to the step, but is no attack), a gain just
// above 1.0 whose step toward 1.0 is negative (not an attack: the
// sample is at or below the threshold), and a gain that the held step takes
// through zero. The negative step sits where it leaves the ring at the next
// sample or L - 1 samples later; the frames go through in calls of several
// lengths, so that the held case meets block edges and the ring's wrap.
TEST(LimiterIdentity, HeldStepEdges) {
  const float inv_l = 1.0f / 120.0f;  // the limiter's own single-precision 1 / L at 48 kHz
  struct Row {
    const char* name;
    float gain, step;
    float first;  // the first sample of both channels; noise follows
    float level;  // the noise's amplitude
  };
  const Row rows[] = {
      {"an attack equal to the held step", 0.9f, (0.5f - 0.9f) * inv_l, 2.0f, 3.0f},
      {"the same at a gain of 0.25", 0.25f, (0.125f - 0.25f) * inv_l, 8.0f, 0.9f},
      {"a gain of 1.0, no step", 1.0f, 0.0f, 0.5f, 0.9f},
      {"a gain of 1.0, a negative zero step", 1.0f, -0.0f, 0.5f, 0.9f},
      {"a gain above 1.0, no step", std::nextafter(1.0f, 2.0f), 0.0f, 0.5f, 0.9f},
      {"a gain above 1.0, a negative zero step", std::nextafter(1.0f, 2.0f), -0.0f, 0.5f, 0.9f},
      {"a gain above 1.0, a held step", 1.25f, -1e-3f, 0.5f, 0.9f},
      {"a gain above 1.0 and loud input", 1.25f, -1e-3f, 3.0f, 3.0f},
      {"a held step through zero", 0.01f, -0.004f, 0.5f, 0.9f},
      {"a held step through zero, loud", 0.01f, -0.004f, 1.5f, 3.0f},
  };
  for (const Row& row : rows) {
    for (int32_t behind : {0, 1, 60}) {  // how many slots behind w the negative step is
      for (int w : {0, 5, 119}) {
        for (int block : {1, 7, 64, 300}) {
          SCOPED_TRACE(testing::Message() << row.name << ", negative step " << behind
                                          << " behind slot " << w << ", block " << block);
          Pair pair;
          pair.start_at(row.gain, row.step, w);
          for (limiter_t* lim : {record(pair.reference), record(pair.fast)}) {
            lim->slope_history[(w + 120 - behind) % 120] = -1e-3f;
          }
          lumo::limiter_forget_rings(record(pair.fast));
          std::vector<float> left = lumo_test::noise(600, row.level, 51);
          std::vector<float> right = lumo_test::noise(600, row.level, 52);
          left[0] = right[0] = row.first;
          ASSERT_TRUE(pair.run_in_blocks(left, right, block));
        }
      }
    }
  }
}

}  // namespace

namespace {

// States set up by hand with the gain rising, and input above the threshold
// that keeps aiming it at the lowest target in the ring: gains at or below
// zero (where the rise would still leave the gain at or below zero, so a
// guard fires), a gain so close to that target that the step toward it is
// dropped, a minimum in the slot about to be overwritten (searched again),
// and input with NaN and infinite samples on one channel or both. The
// frames go through in calls of several lengths from several write indices,
// so that runs of rising samples meet block edges and the ring's wrap.
TEST(LimiterIdentity, RisingStepEdges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    const char* name;
    float gain, step;
    float minimum;  // one target below 1.0, at the write index or 40 slots ahead
    float level;    // the noise's amplitude, offset to stay above the threshold
  };
  const Row rows[] = {
      {"rising toward a lower minimum", 0.3f, 1e-3f, 0.5f, 2.0f},
      {"from a gain of zero", 0.0f, 1e-3f, 0.5f, 2.0f},
      {"from a negative gain", -0.5f, 1e-3f, 0.5f, 2.0f},
      {"from a NaN gain", nan, 1e-3f, 0.5f, 2.0f},
      {"from a gain far below zero", -1e6f, 1e-3f, 0.5f, 2.0f},
      {"a step toward the minimum too small to keep", 0.5f - 1e-5f, 2e-7f, 0.5f, 0.9f},
      {"a minimum above the gain, loud input", 0.45f, 1e-4f, 0.5f, 8.0f},
      {"a minimum below the gain", 0.6f, 1e-4f, 0.5f, 0.9f},
  };
  for (const Row& row : rows) {
    for (int32_t ahead : {0, 40}) {
      for (int w : {0, 70, 119}) {
        for (int block : {1, 7, 64, 300}) {
          SCOPED_TRACE(testing::Message() << row.name << ", minimum " << ahead
                                          << " ahead of slot " << w << ", block " << block);
          Pair pair;
          pair.start_at(row.gain, row.step, w);
          for (limiter_t* lim : {record(pair.reference), record(pair.fast)}) {
            lim->target_history[(w + ahead) % 120] = row.minimum;
          }
          lumo::limiter_forget_rings(record(pair.fast));
          std::vector<float> left = lumo_test::noise(600, row.level, 61);
          std::vector<float> right = lumo_test::noise(600, row.level, 62);
          for (size_t i = 0; i < left.size(); ++i) {
            // Above the threshold on at least one channel, either sign.
            left[i] += left[i] < 0.0f ? -1.05f : 1.05f;
          }
          left[150] = nan;
          right[151] = nan;
          left[152] = right[152] = nan;
          left[200] = inf;
          right[201] = -inf;
          left[202] = right[202] = inf;
          ASSERT_TRUE(pair.run_in_blocks(left, right, block));
        }
      }
    }
  }
}

}  // namespace
