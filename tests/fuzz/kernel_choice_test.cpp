// The fuzzers run every input twice, under two kernel sets the input's first
// byte picks, and compare. That comparison finds kernel faults only if the
// byte can pick two different sets, and only if the comparison reports a
// difference.
#include "fuzz/kernel_choice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

std::vector<lumo::kernel_set> supported_sets() {
  std::vector<lumo::kernel_set> sets;
  for (lumo::kernel_set set : {lumo::kernel_set::reference, lumo::kernel_set::baseline,
                               lumo::kernel_set::x86_64_v3, lumo::kernel_set::x86_64_v4,
                               lumo::kernel_set::neon}) {
    if (lumo::kernels_supported(set)) sets.push_back(set);
  }
  return sets;
}

TEST(FuzzKernelChoice, EveryOrderedPairOfSupportedSetsComesOut) {
  const std::vector<lumo::kernel_set> sets = supported_sets();
  // Reference and baseline are in every build.
  ASSERT_GE(sets.size(), 2u);
  std::set<std::pair<lumo::kernel_set, lumo::kernel_set>> seen;
  for (int byte = 0; byte < 256; ++byte) {
    const uint8_t data[2] = {static_cast<uint8_t>(byte), 0xA5};
    lumo_fuzz::Input in{data, sizeof data};
    const lumo_fuzz::KernelPair pair = lumo_fuzz::pick_kernels(in);
    EXPECT_EQ(in.size, 1u) << "the choice reads exactly one byte";
    EXPECT_TRUE(lumo::kernels_supported(pair.first)) << "byte " << byte;
    EXPECT_TRUE(lumo::kernels_supported(pair.second)) << "byte " << byte;
    seen.insert({pair.first, pair.second});
  }
  for (lumo::kernel_set first : sets) {
    for (lumo::kernel_set second : sets) {
      EXPECT_EQ(seen.count({first, second}), 1u)
          << lumo::kernel_name(first) << " then " << lumo::kernel_name(second) << " never chosen";
    }
  }
}

TEST(FuzzKernelChoiceDeathTest, OneBitOfDifferenceIsAFinding) {
  float a[3] = {0.25f, -1.0f, 3.0f};
  float b[3] = {0.25f, -1.0f, 3.0f};
  lumo_fuzz::check_same(a, b, sizeof a, "equal runs");  // returns
  uint32_t bits;
  std::memcpy(&bits, &b[2], sizeof bits);
  bits ^= 1u;
  std::memcpy(&b[2], &bits, sizeof bits);
  EXPECT_DEATH(lumo_fuzz::check_same(a, b, sizeof a, "runs differ"), "fuzz check failed: runs differ");
}

// The fault that proves the stage's comparison can fail lives in one fuzz
// build only; the harness as the suite and the other fuzzers compile it
// leaves every output alone.
TEST(FuzzKernelChoice, PlantedFaultIsAbsentFromOrdinaryBuilds) {
  float out[2] = {0.5f, -0.5f};
  lumo_fuzz::planted_ulp(lumo::kernel_set::reference, out, 2);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], -0.5f);
}

}  // namespace
