// Allocation failures at the factory's door: creation and the work buffer.
// calloc comes from the dynamics suite's failing allocator; realloc is
// replaced here. Both replace the heap functions for the dlopen'd library too.
#include <stddef.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "dynamics/failing_alloc.h"
#include "support/effect_library.h"

extern "C" void* __libc_realloc(void* ptr, size_t size);

namespace {
bool g_fail_realloc = false;
}

extern "C" void* realloc(void* ptr, size_t size) {
  if (g_fail_realloc) return nullptr;
  return __libc_realloc(ptr, size);
}

namespace {

TEST(EffectAllocation, CreateThatCannotAllocateWritesNoHandle) {
  const audio_effect_library_t* lib = lumo_test::load_library(LUMO_EQ_LIBRARY_PATH);
  ASSERT_NE(lib, nullptr);
  effect_handle_t handle = reinterpret_cast<effect_handle_t>(0x1234);
  failing_alloc_arm(0);
  const int32_t ret = lib->create_effect(&lumo_test::kLumoEqUuid, 1, 0, &handle);
  failing_alloc_disarm();
  EXPECT_EQ(-12, ret);
  EXPECT_EQ(reinterpret_cast<effect_handle_t>(0x1234), handle);
}

TEST(EffectAllocation, WorkBufferThatCannotBeAllocatedWritesNothing) {
  const audio_effect_library_t* lib = lumo_test::load_library(LUMO_EQ_LIBRARY_PATH);
  ASSERT_NE(lib, nullptr);
  lumo_test::effect_instance fx(lib);
  fx.start(48000, AUDIO_FORMAT_PCM_FLOAT);
  std::vector<float> in(2 * 960, 0.5f);
  std::vector<float> out(2 * 960, 0.0f);

  g_fail_realloc = true;
  EXPECT_EQ(-22, fx.process(in.data(), out.data(), 960));
  g_fail_realloc = false;
  EXPECT_EQ(std::vector<float>(2 * 960, 0.0f), out);
  EXPECT_EQ(nullptr, fx.context()->work_buffer);

  // Once memory is there again the next call allocates and processes.
  EXPECT_EQ(0, fx.process(in.data(), out.data(), 960));
  EXPECT_EQ(in, out);
  // A failed growth keeps the smaller buffer and its size.
  float* work = fx.context()->work_buffer;
  std::vector<float> longer(2 * 1024, 0.25f);
  std::vector<float> longer_out(2 * 1024, 0.0f);
  g_fail_realloc = true;
  EXPECT_EQ(-22, fx.process(longer.data(), longer_out.data(), 1024));
  g_fail_realloc = false;
  EXPECT_EQ(work, fx.context()->work_buffer);
  EXPECT_EQ(960u, fx.context()->frame_count);
  EXPECT_EQ(std::vector<float>(2 * 1024, 0.0f), longer_out);
}

}  // namespace
