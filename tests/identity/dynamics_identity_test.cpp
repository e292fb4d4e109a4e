// The dynamic processor's gain ramp in independent runs against the plain
// sequential loop, bit for bit: every output and the returned gain. And the
// processor and the RMS limiter whole, under each fast kernel set against
// the reference set: every output sample and the records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "common/kernels.h"
#include "dynamics/rms_limiter.h"
#include "dynamics/rms_limiter_internal.h"
#include "dynamics/sa6_dynamic_processor_internal.h"
#include "support/dynamics_support.h"
#include "support/identity_support.h"

namespace {

uint32_t bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

struct ramp_case {
  const char* name;
  float gain, step, target;
  int32_t n;
};

::testing::AssertionResult same_ramp(const ramp_case& c, const std::vector<float>& in) {
  std::vector<float> expected(in.size()), actual(in.size()), in_place = in;
  const float g_expected =
      lumo::dynamic_ramp_reference(in.data(), expected.data(), c.n, c.gain, c.step, c.target);
  const float g_actual = lumo::dynamic_ramp(in.data(), actual.data(), c.n, c.gain, c.step, c.target);
  const float g_in_place =
      lumo::dynamic_ramp(in_place.data(), in_place.data(), c.n, c.gain, c.step, c.target);
  if (bits(g_expected) != bits(g_actual) || bits(g_expected) != bits(g_in_place)) {
    return ::testing::AssertionFailure() << "final gain " << g_expected << " vs " << g_actual
                                         << " / " << g_in_place;
  }
  for (int32_t i = 0; i < c.n; ++i) {
    if (bits(expected[i]) != bits(actual[i]) || bits(expected[i]) != bits(in_place[i])) {
      return ::testing::AssertionFailure() << "sample " << i << ": " << expected[i] << " vs "
                                           << actual[i] << " / " << in_place[i];
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<float> noise(int32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-2.0f, 2.0f);
  std::vector<float> v(static_cast<size_t>(n));
  for (float& x : v) x = d(rng);
  return v;
}

TEST(DynamicRampIdentity, EdgesOfTheGrid) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float u1 = std::ldexp(1.0f, -23);  // the grid in [1, 2)
  const ramp_case cases[] = {
      {"rising across binades", 0.3f, 1e-3f, 1.9f, 2000},
      {"falling across binades", 1.0f, -1e-4f, 0.25f, 9000},
      {"falling from above 1", 3.7f, -2.5e-3f, 0.6f, 2000},
      {"reaches the target mid-block", 0.5f, 0.01f, 0.73f, 200},
      {"already past the target", 0.9f, 0.01f, 0.5f, 64},
      // Halfway steps from an odd grid point: each tie goes to the even
      // neighbour, so the sums alternate between two increments.
      {"tie on the grid", 1.0f + u1, 2.5f * u1, 1.5f, 500},
      {"tie falling", 1.75f + u1, -2.5f * u1, 1.0f, 500},
      // Four steps of 2u land on 1.0 itself, where the exact sum, 0.3u
      // below it, rounds on the finer grid underneath.
      {"falling onto the binade's edge", 1.0f + 8.0f * u1, -2.3f * u1, 0.5f, 50},
      {"step below half a grid", 0.7f, 1e-9f, 0.8f, 300},
      {"step of half a grid below 1", 0.75f, std::ldexp(1.0f, -25), 0.8f, 300},
      {"zero step falling", 0.8f, 0.0f, 0.5f, 100},
      {"on a binade edge falling", 0.5f, -1e-5f, 0.25f, 300},
      {"on a binade edge rising", 0.5f, 1e-5f, 1.0f, 300},
      {"step larger than the binade", 0.1f, 0.3f, 1.9f, 50},
      // A step so many grid units wide that their count overflows a float.
      {"tiny gain, step beyond the grid's count", 1.5e-38f, 1e-3f, 1.0f, 50},
      {"tiny gain, falling step beyond the grid's count", 1.5e-38f, -1e-3f, 0.0f, 50},
      {"subnormal gain", 1e-40f, 1e-42f, 1e-38f, 300},
      {"NaN target", 0.5f, 0.01f, nan, 100},
      {"NaN gain", nan, 0.01f, 1.0f, 100},
      {"infinite step", 0.5f, inf, 1.0f, 10},
      {"NaN step", 0.5f, nan, 0.1f, 10},
      {"negative gain", -0.5f, 0.01f, 1.0f, 300},
      {"one sample", 0.5f, 0.01f, 1.0f, 1},
  };
  for (const ramp_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(same_ramp(c, noise(c.n, 7)));
  }
}

TEST(DynamicRampIdentity, RandomRamps) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-30, -2), length(1, 1500);
  for (int trial = 0; trial < 3000; ++trial) {
    ramp_case c;
    c.name = "random";
    c.gain = std::ldexp(0.5f + 0.5f * unit(rng), exponent(rng) / 4);
    c.step = std::ldexp(unit(rng), exponent(rng)) * (trial % 2 == 0 ? 1.0f : -1.0f);
    if (trial % 7 == 0) c.step = std::ldexp(std::round(unit(rng) * 64.0f) + 0.5f, -40);
    c.target = c.gain + c.step * length(rng);
    c.n = length(rng);
    SCOPED_TRACE(::testing::Message() << "gain " << c.gain << " step " << c.step << " target "
                                      << c.target << " n " << c.n);
    ASSERT_TRUE(same_ramp(c, noise(c.n, static_cast<uint32_t>(trial))));
  }
}

using lumo::kernel_set;
using lumo_test::same_bits;

// Runs `body` with `set` in use, then puts the best set back.
template <class Body>
void with_kernels(kernel_set set, Body body) {
  ASSERT_TRUE(lumo::use_kernels(set));
  body();
  lumo::use_kernels(lumo::best_kernels());
}

// Quiet stretches long enough for the gain to settle on exactly 1, where an
// in-place block is left alone, broken by loud bursts (holds, ramps, snaps)
// and silence; some quiet blocks hold a signalling NaN (which the product
// quiets), a quiet NaN or an infinity.
std::vector<float> processor_material(size_t n, uint32_t seed) {
  std::vector<float> x = lumo_test::noise(n, 0.01f, seed);
  const std::vector<float> loud = lumo_test::noise(n, 2.5f, seed + 1);
  for (size_t i = 0; i < n; ++i) {
    const size_t phase = i % 20000;
    if (phase >= 15000 && phase < 17000) x[i] = loud[i];
    if (phase >= 17000 && phase < 17500) x[i] = 0.0f;
  }
  const float specials[] = {std::numeric_limits<float>::signaling_NaN(),
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::infinity(), 1e-41f};
  for (size_t i = 9000, k = 0; i < n; i += 20000, ++k) {
    for (size_t j = 0; j < 4; ++j) x[i + 1500 * j] = specials[(k + j) % 4];
  }
  return x;
}

const int kBlockPatterns[][5] = {{960, 960, 960, 960, 960},
                                 {1, 13, 64, 7, 200},
                                 {47, 48, 49, 1023, 3}};

// The processor over `x` in blocks cycling through `sizes`, in place or into
// a second buffer, under `set`: the outputs, and the record after the last block.
std::vector<float> run_processor(kernel_set set, const sa6_dynamic_processor_param_t& param,
                                 const std::vector<float>& x, bool in_place, const int* sizes,
                                 sa6_dynamic_processor_t* record) {
  std::vector<float> in = x, out(x.size(), 7.0f);
  with_kernels(set, [&] {
    sa6_dynamic_processor_init_f(record);
    sa6_dynamic_processor_set_param_f(record, &param);
    float* target = in_place ? in.data() : out.data();
    for (size_t pos = 0, k = 0; pos < x.size(); ++k) {
      const size_t n = std::min<size_t>(static_cast<size_t>(sizes[k % 5]), x.size() - pos);
      sa6_dynamic_processor_process_f(record, in.data() + pos, target + pos, static_cast<int32_t>(n));
      pos += n;
    }
  });
  return in_place ? in : out;
}

void expect_every_block_case_identical() {
  sa6_dynamic_processor_param_t defaults;
  sa6_dynamic_processor_t fresh;
  sa6_dynamic_processor_init_f(&fresh);
  sa6_dynamic_processor_get_param_f(&fresh, &defaults);
  const std::vector<float> x = processor_material(100000, 3);
  for (const sa6_dynamic_processor_param_t& param : {defaults, lumo::kRmsLimiterParams}) {
    for (const int* sizes : kBlockPatterns) {
      for (bool in_place : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "threshold " << param.threshold_db << ", blocks from "
                                          << sizes[0] << (in_place ? ", in place" : ", separate"));
        sa6_dynamic_processor_t expected_record, actual_record;
        const auto expected =
            run_processor(kernel_set::reference, param, x, in_place, sizes, &expected_record);
        for (kernel_set set : lumo_test::fast_kernel_sets()) {
          SCOPED_TRACE(lumo::kernel_name(set));
          const auto actual = run_processor(set, param, x, in_place, sizes, &actual_record);
          ASSERT_TRUE(same_bits(expected, actual));
          ASSERT_EQ(std::memcmp(&expected_record, &actual_record, sizeof actual_record), 0);
        }
      }
    }
  }
}

TEST(DynamicProcessorIdentity, EveryBlockCaseAgainstTheReferenceSet) {
  expect_every_block_case_identical();
}

// Subnormal numbers flushed to zero while it lives, as some hosts ask of
// their audio threads.
class flushed_subnormals {
 public:
  flushed_subnormals() {
#if defined(__x86_64__) || defined(__i386__)
    saved_ = _mm_getcsr();
    _mm_setcsr(saved_ | 0x8040u);  // FTZ and DAZ
#elif defined(__aarch64__)
    __asm__ volatile("mrs %0, fpcr" : "=r"(saved_));
    __asm__ volatile("msr fpcr, %0" : : "r"(saved_ | (uint64_t{1} << 24)));  // FZ
#endif
  }
  ~flushed_subnormals() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(saved_);
#elif defined(__aarch64__)
    __asm__ volatile("msr fpcr, %0" : : "r"(saved_));
#endif
  }
  flushed_subnormals(const flushed_subnormals&) = delete;
  flushed_subnormals& operator=(const flushed_subnormals&) = delete;

 private:
#if defined(__aarch64__)
  uint64_t saved_ = 0;
#else
  unsigned saved_ = 0;
#endif
};

// Where subnormals are flushed, the plain product by 1 turns a subnormal
// sample into zero, so an in-place block at unity gain is not skipped.
TEST(DynamicProcessorIdentity, EveryBlockCaseWhereSubnormalsAreFlushed) {
  flushed_subnormals flushed;
  expect_every_block_case_identical();
}

// The preamp gain and the RMS limiter in one pass, against the plain
// product followed by the limiter; with a null limiter only the gain.
TEST(RmsLimiterIdentity, ScaledInOnePassEqualsScaleThenLimit) {
  const std::vector<float> left = processor_material(60000, 11);
  std::vector<float> right = lumo_test::noise(60000, 3.0f, 13);
  right[777] = std::numeric_limits<float>::signaling_NaN();
  struct result {
    std::vector<float> left, right;
    sa6_dynamic_processor_t records[2];
  };
  auto run = [&](kernel_set set, float gain, const int* sizes, bool with_limiter) {
    result r{left, right, {}};
    with_kernels(set, [&] {
      void* rms = with_limiter ? rms_limiter_init(48000) : nullptr;
      for (size_t pos = 0, k = 0; pos < left.size(); ++k) {
        const size_t n = std::min<size_t>(static_cast<size_t>(sizes[k % 5]), left.size() - pos);
        lumo::rms_limiter_process_scaled(rms, r.left.data() + pos, r.right.data() + pos, gain,
                                         static_cast<int32_t>(n));
        pos += n;
      }
      if (rms != nullptr) {
        r.records[0] = *static_cast<rms_limiter_t*>(rms)->left;
        r.records[1] = *static_cast<rms_limiter_t*>(rms)->right;
      }
      rms_limiter_deinit(rms);
    });
    return r;
  };
  for (float gain : {1.0f, 0.70794576f, 1.4125376f}) {
    for (const int* sizes : kBlockPatterns) {
      for (bool with_limiter : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "gain " << gain << ", blocks from " << sizes[0]
                                          << (with_limiter ? "" : ", no limiter"));
        const result expected = run(kernel_set::reference, gain, sizes, with_limiter);
        for (kernel_set set : lumo_test::fast_kernel_sets()) {
          SCOPED_TRACE(lumo::kernel_name(set));
          const result actual = run(set, gain, sizes, with_limiter);
          ASSERT_TRUE(same_bits(expected.left, actual.left));
          ASSERT_TRUE(same_bits(expected.right, actual.right));
          ASSERT_EQ(std::memcmp(expected.records, actual.records, sizeof actual.records), 0);
        }
      }
    }
  }
}

// Both channels measured in one pass before either is processed: in place,
// into separate outputs, and with the left output on the right input, where
// the right channel must see what the left one wrote.
TEST(RmsLimiterIdentity, BothChannelsMeasuredTogetherAsOneAfterTheOther) {
  const std::vector<float> left = lumo_test::noise(60000, 3.0f, 17);
  const std::vector<float> right = processor_material(60000, 19);
  enum class layout { in_place, separate, left_output_is_right_input };
  struct result {
    std::vector<float> a, b, c;
    sa6_dynamic_processor_t records[2];
  };
  auto run = [&](kernel_set set, layout how, const int* sizes) {
    result r{left, right, std::vector<float>(left.size(), 5.0f), {}};
    with_kernels(set, [&] {
      void* rms = rms_limiter_init(48000);
      for (size_t pos = 0, k = 0; pos < left.size(); ++k) {
        const int32_t n = static_cast<int32_t>(
            std::min<size_t>(static_cast<size_t>(sizes[k % 5]), left.size() - pos));
        float* a = r.a.data() + pos;
        float* b = r.b.data() + pos;
        float* c = r.c.data() + pos;
        switch (how) {
          case layout::in_place: rms_limiter_process(rms, a, b, a, b, n); break;
          case layout::separate: rms_limiter_process(rms, a, b, c, a, n); break;
          case layout::left_output_is_right_input: rms_limiter_process(rms, a, b, b, c, n); break;
        }
        pos += static_cast<size_t>(n);
      }
      r.records[0] = *static_cast<rms_limiter_t*>(rms)->left;
      r.records[1] = *static_cast<rms_limiter_t*>(rms)->right;
      rms_limiter_deinit(rms);
    });
    return r;
  };
  for (layout how : {layout::in_place, layout::separate, layout::left_output_is_right_input}) {
    for (const int* sizes : kBlockPatterns) {
      SCOPED_TRACE(::testing::Message() << "layout " << static_cast<int>(how) << ", blocks from "
                                        << sizes[0]);
      const result expected = run(kernel_set::reference, how, sizes);
      for (kernel_set set : lumo_test::fast_kernel_sets()) {
        SCOPED_TRACE(lumo::kernel_name(set));
        const result actual = run(set, how, sizes);
        ASSERT_TRUE(same_bits(expected.a, actual.a));
        ASSERT_TRUE(same_bits(expected.b, actual.b));
        ASSERT_TRUE(same_bits(expected.c, actual.c));
        ASSERT_EQ(std::memcmp(expected.records, actual.records, sizeof actual.records), 0);
      }
    }
  }
}

}  // namespace
