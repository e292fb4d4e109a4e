#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dynamics/sa6_dynamic_processor.h"

namespace {

sa6_dynamic_processor_param_t defaults() {
  sa6_dynamic_processor_t p;
  sa6_dynamic_processor_init_f(&p);
  sa6_dynamic_processor_param_t param;
  sa6_dynamic_processor_get_param_f(&p, &param);
  return param;
}

// An attack or release of -0.0 satisfies "at least 0" and must behave as 0:
// a coefficient of 1, the envelope jumping to the block level. The division
// in the coefficient's formula once made it minus infinity, and the first
// block then drove the envelope, the gain and every output sample to NaN.
TEST(DynamicProcessorRegression, NegativeZeroEnvelopeLengthsBehaveAsZero) {
  for (bool attack : {true, false}) {
    SCOPED_TRACE(attack ? "attack" : "release");
    sa6_dynamic_processor_param_t positive = defaults();
    sa6_dynamic_processor_param_t negative = defaults();
    (attack ? positive.attack : positive.release) = 0.0f;
    (attack ? negative.attack : negative.release) = -0.0f;
    sa6_dynamic_processor_t a, b;
    sa6_dynamic_processor_init_f(&a);
    sa6_dynamic_processor_init_f(&b);
    sa6_dynamic_processor_set_param_f(&a, &positive);
    sa6_dynamic_processor_set_param_f(&b, &negative);
    EXPECT_EQ(b.attack_coef, attack ? 1.0f : a.attack_coef);
    EXPECT_EQ(b.release_coef, attack ? a.release_coef : 1.0f);

    // Loud blocks raise the envelope (attack), silent ones let it fall (release).
    std::vector<float> loud(480, 0.9f), quiet(480, 0.0f), out_a(480), out_b(480);
    for (int k = 0; k < 20; ++k) {
      const std::vector<float>& in = (k / 5) % 2 ? quiet : loud;
      sa6_dynamic_processor_process_f(&a, in.data(), out_a.data(), 480);
      sa6_dynamic_processor_process_f(&b, in.data(), out_b.data(), 480);
      ASSERT_TRUE(std::isfinite(b.envelope)) << "block " << k;
      ASSERT_EQ(std::memcmp(out_a.data(), out_b.data(), 480 * sizeof(float)), 0) << "block " << k;
    }
  }
}

}  // namespace
