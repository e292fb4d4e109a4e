// The dynamic processor's gain ramp in independent runs against the plain
// sequential loop, bit for bit: every output and the returned gain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dynamics/sa6_dynamic_processor_internal.h"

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

}  // namespace
