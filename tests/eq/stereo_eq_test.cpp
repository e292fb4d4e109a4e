// Stereo equalizer processing: pass-through while off, argument checks, the
// band filter's exact arithmetic, and the order of the output stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "eq/stereo_eq_internal.h"
#include "support/eq_signal.h"

namespace {

using lumo_test::same_bits;

struct Eq {
  explicit Eq(int rate) : handle(stereo_eq_init(rate)) {}
  ~Eq() { stereo_eq_deinit(handle); }
  stereo_eq_t* operator->() const { return static_cast<stereo_eq_t*>(handle); }
  void* handle;
};

std::vector<float> noise(size_t n, float amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

TEST(StereoEq, NewInstanceTouchesNothing) {
  Eq eq(48000);
  std::vector<float> l = noise(300, 1.5f, 1), r = noise(300, 1.5f, 2);
  std::vector<float> ol(300, 7.0f), orr(300, -7.0f);
  const std::vector<float> l0 = l, r0 = r, ol0 = ol, or0 = orr;
  stereo_eq_process(eq.handle, l.data(), r.data(), ol.data(), orr.data(), 300);
  EXPECT_TRUE(same_bits(l.data(), l0.data(), 300));
  EXPECT_TRUE(same_bits(r.data(), r0.data(), 300));
  EXPECT_TRUE(same_bits(ol.data(), ol0.data(), 300));
  EXPECT_TRUE(same_bits(orr.data(), or0.data(), 300));
}

TEST(StereoEq, BadArgumentsTouchNothing) {
  Eq eq(48000);
  const float gains[10] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6};
  stereo_eq_set_gains(eq.handle, gains);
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
      {nullptr, l, r, ol, orr, 64}, {eq.handle, nullptr, r, ol, orr, 64},
      {eq.handle, l, nullptr, ol, orr, 64}, {eq.handle, l, r, nullptr, orr, 64},
      {eq.handle, l, r, ol, nullptr, 64}, {eq.handle, l, r, ol, orr, 0},
      {eq.handle, l, r, ol, orr, -5},
  };
  for (const Row& row : rows) {
    stereo_eq_process(row.handle, row.l, row.r, row.ol, row.orr, row.frames);
  }
  EXPECT_TRUE(same_bits(buf.data(), before.data(), buf.size()));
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
  Eq designed(48000);
  stereo_eq_set_gains(designed.handle, gains);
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
  Eq eq(48000);
  stereo_eq_set_gains(eq.handle, gains);
  void* rms = eq->rms_limiter;
  void* peak = eq->peak_limiter;
  eq->rms_limiter = nullptr;
  eq->peak_limiter = nullptr;
  std::vector<float> l = left, r = right, ol(n, 2.0f), orr(n, 2.0f);
  size_t at = 0;
  for (size_t piece : pieces) {
    stereo_eq_process(eq.handle, l.data() + at, r.data() + at, ol.data() + at, orr.data() + at,
                      static_cast<int>(piece));
    at += piece;
  }
  eq->rms_limiter = rms;
  eq->peak_limiter = peak;
  ASSERT_EQ(at, n);
  EXPECT_TRUE(same_bits(l.data(), want_l.data(), n));
  EXPECT_TRUE(same_bits(r.data(), want_r.data(), n));
  EXPECT_TRUE(std::all_of(ol.begin(), ol.end(), [](float v) { return v == 2.0f; }));
  EXPECT_TRUE(std::all_of(orr.begin(), orr.end(), [](float v) { return v == 2.0f; }));
}

TEST(StereoEq, IdentityBandLeavesSamplesAndNullStagesDoNothing) {
  Eq eq(48000);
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
  stereo_eq_process(eq.handle, l.data(), r.data(), ol.data(), orr.data(), 128);
  eq->rms_limiter = rms;
  eq->peak_limiter = peak;
  EXPECT_TRUE(same_bits(l.data(), l0.data(), 128));
  EXPECT_TRUE(same_bits(r.data(), r0.data(), 128));
  // No peak limiter: nothing is written to the outputs.
  EXPECT_TRUE(std::all_of(ol.begin(), ol.end(), [](float v) { return v == 3.0f; }));
  EXPECT_TRUE(std::all_of(orr.begin(), orr.end(), [](float v) { return v == 3.0f; }));
}

}  // namespace
