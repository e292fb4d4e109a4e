/*
 * Builds the stereo inputs, buffer lengths and kernel choices for bit-exact comparisons, and does
 * the comparing. Signals start from seeded noise, sines or flat levels and are then edited in
 * place, so later edits overwrite earlier ones. Both channels of a signal have kFrames samples,
 * which lets one index address the pair. The functions share no mutable state and can be called in
 * any order.
 */
#include "support/identity_support.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "support/dynamics_support.h"

namespace lumo_test {

namespace {

constexpr size_t kFrames = 24000;
constexpr double kPi = 3.14159265358979323846;

// The right channel takes seed + 1, so callers space their seeds to keep noise from repeating
// between signals.
StereoSignal noise_pair(const std::string& name, float amplitude, uint32_t seed) {
  return {name, noise(kFrames, amplitude, seed), noise(kFrames, amplitude, seed + 1)};
}

std::vector<float> sine(double cycles_per_sample, double amplitude) {
  std::vector<float> out(kFrames);
  for (size_t i = 0; i < kFrames; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * cycles_per_sample * i));
  }
  return out;
}

}  // namespace

std::vector<StereoSignal> adversarial_signals() {
  std::vector<StereoSignal> signals;
  signals.push_back(noise_pair("noise", 0.3f, 11));
  signals.push_back({"sines", sine(440.0 / 48000.0, 0.7), sine(997.0 / 48000.0, 0.99)});
  signals.push_back(noise_pair("full_scale_noise", 1.0f, 21));
  signals.push_back(noise_pair("noise_plus_10_db", 3.1622777f, 31));

  // 2000 quiet frames, then 300 loud ones, over and over; the loud ones on
  // one channel, then the other, then both.
  StereoSignal bursts = noise_pair("bursts", 0.25f, 41);
  const std::vector<float> loud = noise(kFrames, 4.0f, 43);
  for (size_t i = 0; i < kFrames; ++i) {
    // 24000 frames hold ten whole periods of 2300 and a quiet remainder. Period 0 is loud on the
    // left (frames 2000 to 2299), period 1 on the right, period 2 on both.
    const size_t period = i / 2300;
    if (i % 2300 < 2000) continue;
    if (period % 3 != 1) bursts.left[i] = loud[i];
    // The stride of 7 gives the right channel other samples than the left when both are loud:
    // frame 6600 reads loud[6600] and loud[22200].
    if (period % 3 != 0) bursts.right[i] = loud[(i * 7) % kFrames];
  }
  signals.push_back(bursts);

  // A sine driven into a hard clip at 1.25, with quiet gaps: runs of equal
  // peaks, so equal targets tie in the look-ahead.
  StereoSignal clipped{"clipped_sine", sine(300.0 / 48000.0, 3.0), sine(1200.0 / 48000.0, 2.0)};
  for (size_t i = 0; i < kFrames; ++i) {
    for (float* x : {&clipped.left[i], &clipped.right[i]}) {
      *x = std::fmin(std::fmax(*x, -1.25f), 1.25f);
      // Scaling after the clip keeps the flat tops flat, at 0.3125 instead of 1.25.
      if (i % 3000 > 2200) *x *= 0.25f;
    }
  }
  signals.push_back(clipped);

  // Runs of 1 to 200 frames at levels drawn from a few values: peaks tie
  // all the time, and every branch of the limiter's step meets every other.
  StereoSignal levels{"stepped_levels", std::vector<float>(kFrames), std::vector<float>(kFrames)};
  const float choices[] = {0.2f, 0.9f, 1.25f, 1.25f, 2.0f, 4.0f, -1.25f, -0.5f};
  uint32_t state = 71;
  auto next = [&state](uint32_t range) {
    // The low bits of a power-of-two congruential generator repeat quickly, so the result drops
    // eight of them.
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % range;
  };
  // The inner loop advances i; a run is at least 1, so this ends, and the last run is cut at
  // kFrames.
  for (size_t i = 0; i < kFrames;) {
    const size_t run = 1 + next(200);
    const float left = choices[next(8)], right = choices[next(8)];
    for (size_t j = 0; j < run && i < kFrames; ++j, ++i) {
      levels.left[i] = left;
      levels.right[i] = right;
    }
  }
  signals.push_back(levels);

  StereoSignal specials = noise_pair("nan_inf_zero", 1.5f, 51);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < kFrames; i += 97) specials.left[i] = nan;
  for (size_t i = 5; i < kFrames; i += 211) specials.right[i] = nan;
  for (size_t i = 3000; i < kFrames; i += 1009) specials.left[i] = specials.right[i] = nan;
  for (size_t i = 41; i < kFrames; i += 503) specials.right[i] = inf;
  for (size_t i = 77; i < kFrames; i += 701) specials.left[i] = -inf;
  // Comes after the strided writes so that it erases their NaNs and infinities, leaving 1000
  // frames of true silence.
  for (size_t i = 8000; i < 9000; ++i) specials.left[i] = specials.right[i] = 0.0f;
  for (size_t i = 15000; i < 15200; ++i) specials.left[i] = nan;
  signals.push_back(specials);

  // A burst, then a tail that decays by 0.99 a sample through the subnormal
  // range to zero, then exact zeros: filter memory that decays with it.
  StereoSignal tail = noise_pair("subnormal_tail", 0.9f, 61);
  float level = 1.0f;
  // On the left, level falls below the smallest normal float near frame 10700; the factor 1e-30
  // brings the right there near frame 3800. The cut at 12000 makes the rest exactly zero.
  for (size_t i = 2000; i < kFrames; ++i) {
    level *= 0.99f;
    tail.left[i] = i < 12000 ? tail.left[i] * level : 0.0f;
    tail.right[i] = i < 12000 ? tail.right[i] * level * 1e-30f : 0.0f;
  }
  signals.push_back(tail);
  return signals;
}

std::vector<int> block_sizes() {
  std::vector<int> sizes;
  // Covers each possible remainder after whole vectors of up to 64 samples.
  for (int n = 1; n <= 64; ++n) sizes.push_back(n);
  for (int n : {127, 128, 255, 256, 257, 480, 960, 1023, 1024, 4096}) sizes.push_back(n);
  return sizes;
}

std::vector<lumo::kernel_set> fast_kernel_sets() {
  std::vector<lumo::kernel_set> sets;
  for (lumo::kernel_set set : {lumo::kernel_set::baseline, lumo::kernel_set::x86_64_v3,
                               lumo::kernel_set::x86_64_v4, lumo::kernel_set::neon}) {
    if (lumo::kernels_supported(set)) sets.push_back(set);
  }
  return sets;
}

::testing::AssertionResult same_samples(const std::vector<float>& expected,
                                        const std::vector<float>& actual, bool any_nan) {
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure()
           << "sizes differ: " << expected.size() << " vs " << actual.size();
  }
  for (size_t i = 0; i < expected.size(); ++i) {
    // A NaN on one side only still falls through to the bit test and fails.
    if (any_nan && std::isnan(expected[i]) && std::isnan(actual[i])) continue;
    // Comparing bits tells 0.0 from -0.0, which == would not, and accepts identical NaNs, which ==
    // would reject.
    if (float_bits(expected[i]) != float_bits(actual[i])) {
      return ::testing::AssertionFailure()
             << "first difference at index " << i << ": expected " << expected[i] << " (0x"
             << std::hex << float_bits(expected[i]) << "), got " << std::dec << actual[i]
             << " (0x" << std::hex << float_bits(actual[i]) << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace lumo_test
