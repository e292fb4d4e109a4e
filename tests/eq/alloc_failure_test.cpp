// Allocation failures in the equalizer: creation ends in bypass (or without
// the stage that failed) and leaks nothing; a failed growth leaves the
// buffer and the wrapper as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../dynamics/failing_alloc.h"
#include "eq/eq_wrapper_internal.h"
#include "eq/stereo_eq_internal.h"
#include "failing_realloc.h"
#include "platform/platform.h"
#include "support/dynamics_support.h"
#include "support/eq_support.h"
#include "support/log_capture.h"

namespace {

using lumo_test::LogCapture;
using lumo_test::LogLine;
using lumo_test::noise;
using lumo_test::same_bits;

const LogLine kInitFailed = {LUMO_LOG_ERROR, "TARN_LUMO", "eq_wrapper_init: init failed, need bypass"};
const LogLine kEqFailed = {LUMO_LOG_ERROR, "TARN_LUMO", "stereo_eq_init: malloc mem for EQ failed"};

TEST(EqAllocation, StereoEqRecordFailureLogsAndReturnsNull) {
  LogCapture log;
  failing_alloc_arm(0);
  void* eq = stereo_eq_init(48000);
  failing_alloc_disarm();
  EXPECT_EQ(eq, nullptr);
  EXPECT_EQ(log.lines(), std::vector<LogLine>{kEqFailed}) << lumo_test::to_string(log.lines());
}

TEST(EqAllocation, EveryInitFailureEndsSafelyWithoutLeaks) {
  failing_alloc_arm(-1);
  void* whole = eq_wrapper_init(48000);
  const int allocations = failing_alloc_disarm();
  ASSERT_NE(whole, nullptr);
  eq_wrapper_deinit(whole);
  EXPECT_EQ(failing_alloc_live(), 0);

  for (int fail_at = 0; fail_at < allocations; ++fail_at) {
    SCOPED_TRACE(testing::Message() << "allocation " << fail_at << " of " << allocations << " fails");
    LogCapture log;
    failing_alloc_arm(fail_at);
    void* handle = eq_wrapper_init(48000);
    failing_alloc_disarm();
    if (fail_at == 0) {  // the record itself
      EXPECT_EQ(handle, nullptr);
      EXPECT_EQ(failing_alloc_live(), 0);
      continue;
    }
    ASSERT_NE(handle, nullptr);
    auto* w = static_cast<eq_wrapper_t*>(handle);
    // Allocations 1 and 2 are the left and right channel buffers, 3 the
    // primary's record; the last one is the right scratch buffer.
    if (fail_at == 1 || fail_at == allocations - 1) {
      EXPECT_EQ(log.lines(), std::vector<LogLine>{kInitFailed}) << lumo_test::to_string(log.lines());
    }
    if (fail_at == 3) {
      EXPECT_EQ(log.lines(), (std::vector<LogLine>{kEqFailed, kInitFailed}))
          << lumo_test::to_string(log.lines());
    }
    if (w->eq_state == EQ_WRAPPER_BYPASS) {
      EXPECT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines().back(), kInitFailed);
    } else {
      // A limiter of an instance could not be made: that stage is absent,
      // the wrapper runs all the same.
      EXPECT_EQ(w->eq_state, EQ_WRAPPER_READY);
      EXPECT_TRUE(log.lines().empty()) << lumo_test::to_string(log.lines());
    }
    // Either way it processes (or passes through) without harm. (256
    // frames: a growth would realloc behind the allocation tracker.)
    const std::vector<float> gains = {6, 0, 0, 0, 0, 0, 0, 0, 0, -6};
    eq_wrapper_set_params(handle, gains.data());
    std::vector<float> buffer = noise(2 * 256, 0.5f, 31);
    const std::vector<float> before = buffer;
    const bool bypass = w->eq_state == EQ_WRAPPER_BYPASS;
    eq_wrapper_process(handle, buffer.data(), 256);
    if (bypass) {
      EXPECT_TRUE(same_bits(before, buffer));
    }
    eq_wrapper_deinit(handle);
    EXPECT_EQ(failing_alloc_live(), 0);
  }
}

TEST(EqAllocation, FailedGrowthPassesTheBufferThrough) {
  const std::vector<float> gains = {0, 4, 0, 0, -3, 0, 0, 0, 5, 0};
  // Each of the four channel buffers' growth fails in turn.
  for (int fail_at = 0; fail_at < 4; ++fail_at) {
    SCOPED_TRACE(testing::Message() << "resize " << fail_at << " fails");
    lumo_test::Wrapper w(48000), reference(48000);
    w.set(gains);
    reference.set(gains);
    std::vector<float> a = noise(2 * 256, 0.3f, 40), b = a;
    w.process(a);
    reference.process(b);

    LogCapture log;
    std::vector<float> longer = noise(2 * 1024, 0.3f, 41);
    const std::vector<float> before = longer;
    failing_realloc_arm(fail_at);
    w.process(longer);
    failing_realloc_disarm();
    EXPECT_TRUE(same_bits(before, longer));
    EXPECT_EQ(w->buffer_frames, 256u);
    EXPECT_EQ(log.lines(),
              (std::vector<LogLine>{{LUMO_LOG_ERROR, "TARN_LUMO",
                                     "eq_wrapper_process: io_size 1024 alloc failed"}}))
        << lumo_test::to_string(log.lines());

    // Nothing else moved: from here on it matches a wrapper that never saw
    // that buffer, and the next longer buffer grows as usual.
    log.clear();
    for (int k = 0; k < 3; ++k) {
      std::vector<float> x = noise(2 * 512, 0.3f, 42 + k), y = x;
      w.process(x);
      reference.process(y);
      EXPECT_TRUE(same_bits(y, x)) << k;
    }
    EXPECT_EQ(log.count("eq_wrapper_process: io_size 512"), 2);  // one from each wrapper
    EXPECT_EQ(w->buffer_frames, 512u);
  }
}

TEST(EqAllocation, FailedReserveKeepsTheOldSize) {
  lumo_test::Wrapper w(44100);
  LogCapture log;
  failing_realloc_arm(2);
  eq_wrapper_reserve(w.handle(), 2048);
  failing_realloc_disarm();
  EXPECT_EQ(w->buffer_frames, 256u);
  EXPECT_EQ(log.count("eq_wrapper_reserve: io_size 2048 alloc failed"), 1);
  eq_wrapper_reserve(w.handle(), 2048);
  EXPECT_EQ(w->buffer_frames, 2048u);
}

}  // namespace
