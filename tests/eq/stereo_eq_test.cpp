// Stereo equalizer processing: pass-through while off, argument checks, the
// band filter's exact arithmetic, and the order of the output stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "eq/stereo_eq_internal.h"
#include "support/dynamics_support.h"
#include "support/eq_support.h"

namespace {

using lumo_test::EqInstance;
using lumo_test::noise;
using lumo_test::same_bits;

TEST(StereoEq, NewInstanceTouchesNothing) {
  EqInstance eq(48000);
  std::vector<float> l = noise(300, 1.5f, 1), r = noise(300, 1.5f, 2);
  std::vector<float> ol(300, 7.0f), orr(300, -7.0f);
  const std::vector<float> l0 = l, r0 = r, ol0 = ol, or0 = orr;
  stereo_eq_process(eq.handle(), l.data(), r.data(), ol.data(), orr.data(), 300);
  EXPECT_TRUE(same_bits(l0, l));
  EXPECT_TRUE(same_bits(r0, r));
  EXPECT_TRUE(same_bits(ol0, ol));
  EXPECT_TRUE(same_bits(or0, orr));
}

TEST(StereoEq, BadArgumentsTouchNothing) {
  EqInstance eq(48000);
  const float gains[10] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6};
  stereo_eq_set_gains(eq.handle(), gains);
  float state[sizeof eq->filter_state / sizeof(float)];
  std::memcpy(state, eq->filter_state, sizeof state);

  std::vector<float> buf = noise(4 * 64, 0.5f, 3);
  const std::vector<float> before = buf;
  float* l = buf.data();
  float* r = l + 64;
  float* ol = r + 64;
  float* orr = ol + 64;
  struct Row {
    void* handle;
    float *l, *r, *ol, *orr;
    int frames;
  };
  const Row rows[] = {
      {nullptr, l, r, ol, orr, 64}, {eq.handle(), nullptr, r, ol, orr, 64},
      {eq.handle(), l, nullptr, ol, orr, 64}, {eq.handle(), l, r, nullptr, orr, 64},
      {eq.handle(), l, r, ol, nullptr, 64}, {eq.handle(), l, r, ol, orr, 0},
      {eq.handle(), l, r, ol, orr, -5},
  };
  for (const Row& row : rows) {
    stereo_eq_process(row.handle, row.l, row.r, row.ol, row.orr, row.frames);
  }
  EXPECT_TRUE(same_bits(before, buf));
  EXPECT_EQ(std::memcmp(state, eq->filter_state, sizeof state), 0);
}

// The band filter exactly as the arithmetic is specified: single precision,
// fused where named.
void reference_band(const float* c, float* s, float* x, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    float ff = c[0] * x[i];
    ff = std::fma(c[1], s[0], ff);
    ff = std::fma(c[2], s[1], ff);
    float fb = c[3] * s[2];
    fb = std::fma(c[4], s[3], fb);
    const float y = ff - fb;
    s[1] = s[0];
    s[0] = x[i];
    s[3] = s[2];
    s[2] = y;
    x[i] = y;
  }
}

TEST(StereoEq, FilterCascadeBitExactInAnyBlocking) {
  const float gains[10] = {5, -4, 3, -2, 1, 12, -12, 6, -6, 9};
  const size_t n = 2000;
  const std::vector<float> left = noise(n, 0.3f, 4), right = noise(n, 0.3f, 5);

  // Reference: every band in turn over the whole signal, then the preamp.
  EqInstance designed(48000);
  stereo_eq_set_gains(designed.handle(), gains);
  std::vector<float> want_l = left, want_r = right;
  float state[2][10][4] = {};
  for (int band = 0; band < 10; ++band) {
    ASSERT_EQ(designed->band_active[band], 1);
    reference_band(designed->coeffs[band], state[0][band], want_l.data(), n);
    reference_band(designed->coeffs[band], state[1][band], want_r.data(), n);
  }
  for (size_t i = 0; i < n; ++i) {
    want_l[i] *= designed->preamp_gain;
    want_r[i] *= designed->preamp_gain;
  }

  // The instance with its limiter stages taken out (a null stage does
  // nothing), fed in odd pieces: the input buffers hold the filtered,
  // preamplified signal and the outputs are left alone.
  const size_t pieces[] = {1, 7, 64, 333, 2, n - 407};
  EqInstance eq(48000);
  stereo_eq_set_gains(eq.handle(), gains);
  void* rms = eq->rms_limiter;
  void* peak = eq->peak_limiter;
  eq->rms_limiter = nullptr;
  eq->peak_limiter = nullptr;
  std::vector<float> l = left, r = right, ol(n, 2.0f), orr(n, 2.0f);
  size_t at = 0;
  for (size_t piece : pieces) {
    stereo_eq_process(eq.handle(), l.data() + at, r.data() + at, ol.data() + at, orr.data() + at,
                      static_cast<int>(piece));
    at += piece;
  }
  eq->rms_limiter = rms;
  eq->peak_limiter = peak;
  ASSERT_EQ(at, n);
  EXPECT_TRUE(same_bits(want_l, l));
  EXPECT_TRUE(same_bits(want_r, r));
  EXPECT_TRUE(std::all_of(ol.begin(), ol.end(), [](float v) { return v == 2.0f; }));
  EXPECT_TRUE(std::all_of(orr.begin(), orr.end(), [](float v) { return v == 2.0f; }));
}

TEST(StereoEq, IdentityBandLeavesSamplesAndNullStagesDoNothing) {
  EqInstance eq(48000);
  void* rms = eq->rms_limiter;
  void* peak = eq->peak_limiter;
  eq->rms_limiter = nullptr;
  eq->peak_limiter = nullptr;
  eq->eq_active = 1;
  eq->band_active[4] = 1;
  const float identity[5] = {1, 0, 0, 0, 0};
  std::memcpy(eq->coeffs[4], identity, sizeof identity);
  std::vector<float> l = noise(128, 1.0f, 6), r = noise(128, 1.0f, 7);
  std::vector<float> ol(128, 3.0f), orr(128, 3.0f);
  const std::vector<float> l0 = l, r0 = r;
  stereo_eq_process(eq.handle(), l.data(), r.data(), ol.data(), orr.data(), 128);
  eq->rms_limiter = rms;
  eq->peak_limiter = peak;
  EXPECT_TRUE(same_bits(l0, l));
  EXPECT_TRUE(same_bits(r0, r));
  // No peak limiter: nothing is written to the outputs.
  EXPECT_TRUE(std::all_of(ol.begin(), ol.end(), [](float v) { return v == 3.0f; }));
  EXPECT_TRUE(std::all_of(orr.begin(), orr.end(), [](float v) { return v == 3.0f; }));
}

TEST(StereoEq, SeparateOutputsHoldThePeakLimitedDelayedSignal) {
  // At a low level both limiters are transparent (gain exactly 1.0), so the
  // outputs are the modified inputs delayed by the look-ahead, L - 1 = 119
  // samples at 48 kHz, after 119 zeros from the new delay rings.
  const int n = 1000, delay = 119;
  EqInstance eq(48000);
  const float gains[10] = {0, 0, 0, 0, 6, -6, 0, 0, 0, 0};
  stereo_eq_set_gains(eq.handle(), gains);
  const std::vector<float> l0 = noise(n, 0.05f, 8), r0 = noise(n, 0.05f, 9);
  std::vector<float> l = l0, r = r0, ol(n, 5.0f), orr(n, 5.0f);
  stereo_eq_process(eq.handle(), l.data(), r.data(), ol.data(), orr.data(), n);
  EXPECT_FALSE(same_bits(l0, l));  // the inputs were equalized in place
  for (int i = 0; i < n; ++i) {
    const float want_l = i < delay ? 0.0f : l[i - delay];
    const float want_r = i < delay ? 0.0f : r[i - delay];
    ASSERT_EQ(ol[i], want_l) << i;
    ASSERT_EQ(orr[i], want_r) << i;
  }
}

}  // namespace
