/*
 * Runs the C-compiled calls under gtest; zero means each check passed.
 */
#include <gtest/gtest.h>

extern "C" int lumo_dynamics_c_calls(void);

TEST(DynamicsCInterface, EveryFunctionIsCallableFromC) {
  EXPECT_EQ(lumo_dynamics_c_calls(), 0);
}
