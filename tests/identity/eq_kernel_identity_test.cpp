// The equalizer's kernels against their plain versions: the band cascade
// (outputs and filter memory) and the cross-fade, at every block size, for
// every kernel set this machine runs. A NaN matches any NaN: its sign and payload depend on the processor
// and on the operand order, which the vector lanes are free to choose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/kernels.h"
#include "eq/kernels.h"
#include "eq/stereo_eq.h"
#include "eq/stereo_eq_internal.h"
#include "support/identity_support.h"

namespace {

using lumo::kernel_set;
using lumo_test::same_samples;

// The sets with a cascade kernel of their own (the baseline set runs the
// plain loop: without fused multiply-add instructions nothing is gained).
std::vector<kernel_set> fast_sets() {
  std::vector<kernel_set> sets;
  for (kernel_set set : {kernel_set::x86_64_v3, kernel_set::x86_64_v4, kernel_set::neon}) {
    if (lumo::kernels_supported(set)) sets.push_back(set);
  }
  return sets;
}

// A designed instance, with the bands not in `active` switched off.
struct Designed {
  explicit Designed(int rate, const std::vector<float>& gains) {
    std::memset(&eq, 0, sizeof eq);
    void* h = stereo_eq_init(rate);
    stereo_eq_set_gains(h, const_cast<float*>(gains.data()));
    eq = *static_cast<stereo_eq_t*>(h);
    eq.peak_limiter = eq.rms_limiter = nullptr;
    stereo_eq_deinit(h);
  }
  stereo_eq_t eq;
};

std::vector<float> state_of(const stereo_eq_t& eq) {
  const float* s = &eq.filter_state[0][0][0];
  return std::vector<float>(s, s + sizeof eq.filter_state / sizeof(float));
}

struct Case {
  const char* name;
  int rate;
  std::vector<float> gains;
};

const Case kCases[] = {
    {"all ten bands", 48000, {6, -4, 3, -2, 5, -6, 4, -3, 2, 7}},
    {"extremes", 48000, {15, -15, 15, -15, 15, -15, 15, -15, 15, -15}},
    {"three bands", 44100, {0, 9, 0, 0, -12, 0, 0, 0, 0, 3}},
    {"lowest band alone", 96000, {12, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"highest band alone", 48000, {0, 0, 0, 0, 0, 0, 0, 0, 0, -9}},
    {"nine bands", 96000, {1, 2, 3, 4, 5, 0, -5, -4, -3, -2}},
};

// Every block size for the full cascades; a spread of them for the rest,
// which keeps the suite quick under an emulator.
std::vector<int> sizes_for(const Case& c) {
  if (&c == &kCases[0] || &c == &kCases[1]) return lumo_test::block_sizes();
  return {1, 2, 3, 7, 17, 64, 127, 257, 960, 4096};
}

TEST(CascadeIdentity, EveryKernelSetAtEveryBlockSize) {
  const auto signals = lumo_test::adversarial_signals();
  for (const Case& c : kCases) {
    const Designed designed(c.rate, c.gains);
    for (const auto& signal : signals) {
      stereo_eq_t ref_eq = designed.eq;
      std::vector<float> ref_left = signal.left, ref_right = signal.right;
      lumo::band_cascade_reference(&ref_eq, ref_left.data(), ref_right.data(),
                                   static_cast<int>(ref_left.size()));
      for (kernel_set set : fast_sets()) {
        for (int block : sizes_for(c)) {
          SCOPED_TRACE(std::string(c.name) + ", " + signal.name + ", " +
                       lumo::kernel_name(set) + ", block " + std::to_string(block));
          stereo_eq_t eq = designed.eq;
          std::vector<float> left = signal.left, right = signal.right;
          const int frames = static_cast<int>(left.size());
          for (int i = 0; i < frames; i += block) {
            lumo::band_cascade(set, &eq, left.data() + i, right.data() + i,
                               std::min(block, frames - i));
          }
          ASSERT_TRUE(same_samples(ref_left, left, true)) << "left";
          ASSERT_TRUE(same_samples(ref_right, right, true)) << "right";
          ASSERT_TRUE(same_samples(state_of(ref_eq), state_of(eq), true)) << "filter memory";
        }
      }
    }
  }
}

TEST(CascadeIdentity, EveryNumberOfActiveBands) {
  // Each count of active bands lays the lanes out its own way (how many
  // vectors, where the last band sits, how long the block edges are), so
  // every count runs, alone and as a pair of instances, at block sizes
  // around its edges. The bands are spread, not the first k.
  const int order[STEREO_EQ_BANDS] = {4, 9, 0, 7, 2, 5, 8, 1, 6, 3};
  const auto all = lumo_test::adversarial_signals();
  std::vector<const lumo_test::StereoSignal*> signals;
  for (const auto& signal : all) {
    if (signal.name == "noise" || signal.name == "nan_inf_zero" || signal.name == "subnormal_tail") {
      signals.push_back(&signal);
    }
  }
  ASSERT_EQ(signals.size(), 3u);
  for (int k = 1; k <= STEREO_EQ_BANDS; ++k) {
    std::vector<float> gains_a(STEREO_EQ_BANDS, 0.0f), gains_b(STEREO_EQ_BANDS, 0.0f);
    for (int i = 0; i < k; ++i) {
      gains_a[order[i]] = (i % 2 ? -1.0f : 1.0f) * static_cast<float>(3 + i);
      gains_b[order[i]] = (i % 2 ? 1.0f : -1.0f) * static_cast<float>(12 - i);
    }
    const Designed a(48000, gains_a), b(44100, gains_b);
    const int lag = 2 * (k - 1);
    const int blocks[] = {1, 2, 3, lag + 1, lag + 2, 2 * lag + 1, 2 * lag + 2, 2 * lag + 3, 61, 256, 960};
    for (size_t s = 0; s < 3; ++s) {
      const auto& sa = *signals[s];
      const auto& sb = *signals[(s + 1) % 3];
      const int frames = static_cast<int>(sa.left.size());
      stereo_eq_t ref_a = a.eq, ref_b = b.eq;
      std::vector<float> ref_al = sa.left, ref_ar = sa.right, ref_bl = sb.left, ref_br = sb.right;
      lumo::band_cascade_reference(&ref_a, ref_al.data(), ref_ar.data(), frames);
      lumo::band_cascade_reference(&ref_b, ref_bl.data(), ref_br.data(), frames);
      for (kernel_set set : fast_sets()) {
        for (int block : blocks) {
          SCOPED_TRACE(std::to_string(k) + " bands, " + sa.name + ", " + lumo::kernel_name(set) +
                       ", block " + std::to_string(block));
          stereo_eq_t eq_a = a.eq, eq_b = b.eq, one = a.eq;
          std::vector<float> al = sa.left, ar = sa.right, bl = sb.left, br = sb.right;
          std::vector<float> l1 = sa.left, r1 = sa.right;
          for (int i = 0; i < frames; i += block) {
            const int n = std::min(block, frames - i);
            lumo::band_cascade(set, &one, l1.data() + i, r1.data() + i, n);
            lumo::band_cascade_pair(set, &eq_a, al.data() + i, ar.data() + i, &eq_b,
                                    bl.data() + i, br.data() + i, n);
          }
          ASSERT_TRUE(same_samples(ref_al, l1, true)) << "left";
          ASSERT_TRUE(same_samples(ref_ar, r1, true)) << "right";
          ASSERT_TRUE(same_samples(state_of(ref_a), state_of(one), true)) << "filter memory";
          ASSERT_TRUE(same_samples(ref_al, al, true)) << "pair, first left";
          ASSERT_TRUE(same_samples(ref_ar, ar, true)) << "pair, first right";
          ASSERT_TRUE(same_samples(ref_bl, bl, true)) << "pair, second left";
          ASSERT_TRUE(same_samples(ref_br, br, true)) << "pair, second right";
          ASSERT_TRUE(same_samples(state_of(ref_a), state_of(eq_a), true)) << "pair, first memory";
          ASSERT_TRUE(same_samples(state_of(ref_b), state_of(eq_b), true)) << "pair, second memory";
        }
      }
    }
  }
}

TEST(CascadeIdentity, BandsThatAreNotExactlyOnAreSkipped) {
  // Flags other than 1 leave a band out, and its memory untouched.
  Designed designed(48000, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3});
  designed.eq.band_active[2] = 2;
  designed.eq.band_active[5] = -1;
  designed.eq.band_active[7] = 0;
  designed.eq.filter_state[0][5][0] = 0.25f;
  const auto signal = lumo_test::adversarial_signals().front();
  stereo_eq_t ref_eq = designed.eq;
  std::vector<float> ref_left = signal.left, ref_right = signal.right;
  lumo::band_cascade_reference(&ref_eq, ref_left.data(), ref_right.data(), 960);
  for (kernel_set set : fast_sets()) {
    SCOPED_TRACE(lumo::kernel_name(set));
    stereo_eq_t eq = designed.eq;
    std::vector<float> left = signal.left, right = signal.right;
    lumo::band_cascade(set, &eq, left.data(), right.data(), 960);
    EXPECT_TRUE(same_samples(ref_left, left, true));
    EXPECT_TRUE(same_samples(ref_right, right, true));
    EXPECT_TRUE(same_samples(state_of(ref_eq), state_of(eq), true));
  }
}

TEST(CascadeIdentity, PairsAsTwoSingles) {
  // Two instances in one call: as many active bands (one pipeline) and not
  // (one after the other), over different material in each.
  const auto signals = lumo_test::adversarial_signals();
  const std::pair<const Case*, const Case*> pairs[] = {
      {&kCases[0], &kCases[1]}, {&kCases[0], &kCases[2]}, {&kCases[3], &kCases[4]}};
  for (const auto& pair : pairs) {
    const Designed a(pair.first->rate, pair.first->gains), b(pair.second->rate, pair.second->gains);
    for (size_t k = 1; k + 1 < signals.size(); k += 3) {
      const auto& sa = signals[k];
      const auto& sb = signals[k + 1];
      stereo_eq_t ref_a = a.eq, ref_b = b.eq;
      std::vector<float> ref_al = sa.left, ref_ar = sa.right, ref_bl = sb.left, ref_br = sb.right;
      const int frames = static_cast<int>(ref_al.size());
      lumo::band_cascade_reference(&ref_a, ref_al.data(), ref_ar.data(), frames);
      lumo::band_cascade_reference(&ref_b, ref_bl.data(), ref_br.data(), frames);
      for (kernel_set set : fast_sets()) {
        for (int block : lumo_test::block_sizes()) {
          SCOPED_TRACE(std::string(pair.first->name) + " with " + pair.second->name + ", " +
                       sa.name + ", " + lumo::kernel_name(set) + ", block " +
                       std::to_string(block));
          stereo_eq_t eq_a = a.eq, eq_b = b.eq;
          std::vector<float> al = sa.left, ar = sa.right, bl = sb.left, br = sb.right;
          for (int i = 0; i < frames; i += block) {
            const int n = std::min(block, frames - i);
            lumo::band_cascade_pair(set, &eq_a, al.data() + i, ar.data() + i, &eq_b,
                                    bl.data() + i, br.data() + i, n);
          }
          ASSERT_TRUE(same_samples(ref_al, al, true));
          ASSERT_TRUE(same_samples(ref_ar, ar, true));
          ASSERT_TRUE(same_samples(ref_bl, bl, true));
          ASSERT_TRUE(same_samples(ref_br, br, true));
          ASSERT_TRUE(same_samples(state_of(ref_a), state_of(eq_a), true));
          ASSERT_TRUE(same_samples(state_of(ref_b), state_of(eq_b), true));
        }
      }
    }
  }
}

TEST(CrossFadeIdentity, EveryKernelSetAtEveryBufferSize) {
  // The old and new signals from the adversarial set: NaNs, infinities and
  // subnormal numbers included.
  const auto signals = lumo_test::adversarial_signals();
  for (kernel_set set : fast_sets()) {
    for (int frames : lumo_test::block_sizes()) {
      for (size_t k = 0; k + 1 < signals.size(); ++k) {
        SCOPED_TRACE(std::string(lumo::kernel_name(set)) + ", " + std::to_string(frames) +
                     " frames, " + signals[k].name + " to " + signals[k + 1].name);
        const auto& from = signals[k];
        const auto& to = signals[k + 1];
        const size_t n = static_cast<size_t>(frames);
        std::vector<float> ref_l(from.left.begin(), from.left.begin() + n);
        std::vector<float> ref_r(from.right.begin(), from.right.begin() + n);
        std::vector<float> left = ref_l, right = ref_r;
        lumo::cross_fade_reference(ref_l.data(), to.left.data(), ref_r.data(), to.right.data(), n);
        lumo::cross_fade(set, left.data(), to.left.data(), right.data(), to.right.data(), n);
        ASSERT_TRUE(same_samples(ref_l, left, true));
        ASSERT_TRUE(same_samples(ref_r, right, true));
      }
    }
  }
}

}  // namespace
