#include <gtest/gtest.h>

#include "dynamics/limiter.h"
#include "dynamics/rms_limiter.h"
#include "failing_alloc.h"

namespace {

// Fails each allocation of a constructor in turn: the constructor must return
// null and release everything it had allocated. With no failure it succeeds,
// and its release frees everything.
void check_every_failure(void* (*create)(), void (*release)(void*), int expected_allocations) {
  failing_alloc_arm(-1);
  void* handle = create();
  ASSERT_EQ(failing_alloc_disarm(), expected_allocations);
  ASSERT_NE(handle, nullptr);
  release(handle);
  EXPECT_EQ(failing_alloc_live(), 0);

  for (int fail_at = 0; fail_at < expected_allocations; ++fail_at) {
    SCOPED_TRACE(::testing::Message() << "allocation " << fail_at << " fails");
    failing_alloc_arm(fail_at);
    void* h = create();
    failing_alloc_disarm();
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(failing_alloc_live(), 0);
    if (h != nullptr) release(h);
  }
}

TEST(DynamicsAllocation, RmsLimiterReleasesWhatItHadOnFailure) {
  // The handle, then a record and a parameter block per channel.
  check_every_failure([] { return rms_limiter_init(48000); }, rms_limiter_deinit, 5);
}

TEST(DynamicsAllocation, LimiterReleasesWhatItHadOnFailure) {
  // The record and its four rings.
  check_every_failure([] { return limiter_init(48000); }, limiter_deinit, 5);
}

}  // namespace
