#include "dynamics/rms_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "dynamics/rms_limiter_internal.h"
#include "dynamics/sa6_dynamic_processor.h"
#include "support/dynamics_support.h"

namespace {

using lumo_test::same_bits;

struct RmsLimiterDeleter {
  void operator()(void* h) const { rms_limiter_deinit(h); }
};
using RmsLimiterPtr = std::unique_ptr<void, RmsLimiterDeleter>;

rms_limiter_t* record(const RmsLimiterPtr& h) { return static_cast<rms_limiter_t*>(h.get()); }

// The fixed set, written out independently of the code's own table.
const sa6_dynamic_processor_param_t kExpectedParams = {
    1, -12.0f, 10.0f, 3000.0f, 1000.0f, 2000.0f, 100.0f, 1000.0f, 100.0f, -6.0f, 0.0f, 0.0f, 0.2f};

TEST(RmsLimiter, CreationLoadsTheFixedSetIntoBothChannels) {
  RmsLimiterPtr h(rms_limiter_init(44100));
  ASSERT_NE(h, nullptr);
  const rms_limiter_t* lim = record(h);
  EXPECT_EQ(lim->sample_rate, 44100);
  for (const auto& [proc, param] : {std::make_pair(lim->left, lim->left_param),
                                    std::make_pair(lim->right, lim->right_param)}) {
    ASSERT_NE(proc, nullptr);
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(std::memcmp(param, &kExpectedParams, sizeof kExpectedParams), 0);
    sa6_dynamic_processor_param_t loaded;
    sa6_dynamic_processor_get_param_f(proc, &loaded);
    EXPECT_EQ(std::memcmp(&loaded, &kExpectedParams, sizeof loaded), 0);
    // 1 - expf(..) cancels: the result is good to an ulp of a float near 1.
    EXPECT_NEAR(proc->attack_coef, 1.0 - std::exp(-11.512912 / 3000.0), 6e-8);
    EXPECT_NEAR(proc->release_coef, 1.0 - std::exp(-11.512912 / 1000.0), 6e-8);
    EXPECT_EQ(proc->knee_width_db, 4.8f);
    EXPECT_EQ(proc->envelope, 0.001f);
    EXPECT_EQ(proc->current_gain, 1.0f);
    EXPECT_EQ(proc->hold_count, 0);
    EXPECT_EQ(proc->ramp_dir, 0);
  }
  EXPECT_NE(lim->left, lim->right);
}

// Each channel is exactly a processor loaded with the fixed set, fed that
// channel alone: nothing crosses between channels.
TEST(RmsLimiter, ChannelsAreIndependentProcessors) {
  RmsLimiterPtr h(rms_limiter_init(48000));
  ASSERT_NE(h, nullptr);
  sa6_dynamic_processor_t left;
  sa6_dynamic_processor_t right;
  for (sa6_dynamic_processor_t* p : {&left, &right}) {
    sa6_dynamic_processor_init_f(p);
    sa6_dynamic_processor_set_param_f(p, &kExpectedParams);
  }
  const size_t total = 48000 * 8;
  std::vector<float> in_l = lumo_test::noise(total, 1.6f, 1);
  std::vector<float> in_r = lumo_test::noise(total, 0.05f, 2);
  std::vector<float> out_l(total), out_r(total), ref_l(total), ref_r(total);
  size_t pos = 0;
  for (int k = 0; pos < total; ++k) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(k % 3 == 0 ? 480 : 257, total - pos));
    rms_limiter_process(h.get(), &in_l[pos], &in_r[pos], &out_l[pos], &out_r[pos], n);
    sa6_dynamic_processor_process_f(&left, &in_l[pos], &ref_l[pos], n);
    sa6_dynamic_processor_process_f(&right, &in_r[pos], &ref_r[pos], n);
    pos += static_cast<size_t>(n);
  }
  EXPECT_TRUE(same_bits(ref_l, out_l));
  EXPECT_TRUE(same_bits(ref_r, out_r));
  // The loud left channel was cut; the quiet right one (about -31 dB RMS)
  // stayed at unit gain and passed unchanged.
  EXPECT_LT(record(h)->left->current_gain, 0.99f);
  EXPECT_EQ(record(h)->right->current_gain, 1.0f);
  EXPECT_TRUE(same_bits(in_r, out_r));
}

// However loud, the target stays within [-6 dB, 0 dB]; the gain approaches
// the -6 dB floor and never passes it by more than a ramp step.
TEST(RmsLimiter, CutIsAtMostSixDecibels) {
  RmsLimiterPtr h(rms_limiter_init(48000));
  ASSERT_NE(h, nullptr);
  const float floor_gain = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
  std::vector<float> left(512), right(512, 0.0f);
  float lowest = 1.0f;
  for (int k = 0; k < 3000; ++k) {
    std::fill(left.begin(), left.end(), k % 2 ? 1.5f : -1.5f);
    rms_limiter_process(h.get(), left.data(), right.data(), left.data(), right.data(), 512);
    lowest = std::min(lowest, record(h)->left->current_gain);
  }
  // One falling step at the floor is (floor - gain) / 96000, far below 1e-6.
  EXPECT_GE(lowest, floor_gain - 1e-6f);
  // The float ramp stalls short of the floor: near 0.5 a step below half an
  // ulp (2^-25) rounds away, which happens once |d| / 96000 < 2^-25, that is
  // |d| < 0.00286, before the 0.002 snap can take over.
  EXPECT_NEAR(record(h)->left->current_gain, floor_gain, 96000.0 / (1 << 25));
  EXPECT_EQ(record(h)->right->current_gain, 1.0f);
}

TEST(RmsLimiter, ResetRestoresStartingStateAndKeepsParameters) {
  RmsLimiterPtr h(rms_limiter_init(48000));
  ASSERT_NE(h, nullptr);
  std::vector<float> loud(1024, 0.9f);
  std::vector<float> out_l(1024), out_r(1024);
  for (int k = 0; k < 400; ++k) {
    rms_limiter_process(h.get(), loud.data(), loud.data(), out_l.data(), out_r.data(), 1024);
  }
  ASSERT_NE(record(h)->left->current_gain, 1.0f);
  rms_limiter_reset(h.get());
  for (const sa6_dynamic_processor_t* p : {record(h)->left, record(h)->right}) {
    EXPECT_EQ(p->envelope, 0.001f);
    EXPECT_EQ(p->current_gain, 1.0f);
    EXPECT_EQ(p->hold_count, 0);
    EXPECT_EQ(p->ramp_dir, 0);
    sa6_dynamic_processor_param_t loaded;
    sa6_dynamic_processor_get_param_f(p, &loaded);
    EXPECT_EQ(std::memcmp(&loaded, &kExpectedParams, sizeof loaded), 0);
  }
}

TEST(RmsLimiter, NullHandleTouchesNothing) {
  float in[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  float out[4] = {9.0f, 9.0f, 9.0f, 9.0f};
  rms_limiter_process(nullptr, in, in, out, out, 4);
  EXPECT_EQ(out[0], 9.0f);
  EXPECT_EQ(out[3], 9.0f);
  rms_limiter_reset(nullptr);
  rms_limiter_deinit(nullptr);
}

}  // namespace
