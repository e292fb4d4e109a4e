// The library as the factory finds it: the record, the descriptor, creation
// and release, all through the dlopen'd shared object.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "support/effect_library.h"

namespace {

using lumo_test::kLumoEqUuid;

// Adds symbol lookup by name to the shared fixture, so a test can call an exported function
// directly as well as through the lib_ record.
class LibraryTest : public lumo_test::effect_test {
 protected:
  // F is a function type such as int32_t(uint32_t*), so the result is a plain function pointer.
  // The signature is the caller's word alone: the cast can't check it against the library.
  template <typename F>
  F* sym(const char* name) {
    auto* f = reinterpret_cast<F*>(lumo_test::library_symbol(name));
    // A missing symbol is recorded as a failure and null is still returned, because a fatal ASSERT
    // can't be used in a function that returns a value.
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
};

void expect_our_descriptor(const effect_descriptor_t& d) {
  // These are the bytes as they lie in memory, so the multi-byte UUID fields compare equal only on
  // a little-endian machine. The same value is expected as both type and uuid.
  const uint8_t uuid_bytes[16] = {0x20, 0x0b, 0x05, 0x40, 0x99, 0x69, 0xe0, 0x11,
                                  0xd8, 0xb0, 0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x35};
  EXPECT_EQ(0, memcmp(&d.type, uuid_bytes, 16));
  EXPECT_EQ(0, memcmp(&d.uuid, uuid_bytes, 16));
  EXPECT_EQ(0x00020000u, d.apiVersion);
  EXPECT_EQ(0x00040208u, d.flags);
  EXPECT_EQ(0, d.cpuLoad);
  EXPECT_EQ(1, d.memoryUsage);
  // The initializer zero-fills the array, so comparing all 64 bytes also requires zeros after the
  // text: "LUMO EQ" takes 7 bytes and the other 57 must be 0.
  char name[64] = "LUMO EQ";
  char implementor[64] = "Beta 20260624_0.9";
  EXPECT_EQ(0, memcmp(d.name, name, 64));
  EXPECT_EQ(0, memcmp(d.implementor, implementor, 64));
}

TEST_F(LibraryTest, RecordIsWhatTheFactoryExpects) {
  EXPECT_EQ(0x41454C54u, lib_->tag);
  EXPECT_EQ(0x00030000u, lib_->version);
  EXPECT_STREQ("LUMO EQ", lib_->name);
  EXPECT_STREQ("Beta 20260624_0.9", lib_->implementor);
  EXPECT_NE(nullptr, lib_->create_effect);
  EXPECT_NE(nullptr, lib_->release_effect);
  EXPECT_NE(nullptr, lib_->get_descriptor);
  EXPECT_EQ(nullptr, lib_->create_effect_3_1);
}

TEST_F(LibraryTest, DescriptorQueries) {
  effect_descriptor_t d;
  // A nonzero fill makes any field or string tail that the call leaves unwritten show up as a
  // mismatch.
  memset(&d, 0xAA, sizeof(d));
  ASSERT_EQ(0, lib_->get_descriptor(&kLumoEqUuid, &d));
  expect_our_descriptor(d);

  auto* count_effects = sym<int32_t(uint32_t*)>("EffectQueryNumberEffects");
  auto* query = sym<int32_t(uint32_t, effect_descriptor_t*)>("EffectQueryEffect");
  uint32_t count = 0;
  EXPECT_EQ(0, count_effects(&count));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(-22, count_effects(nullptr));

  memset(&d, 0xAA, sizeof(d));
  EXPECT_EQ(0, query(0, &d));
  expect_our_descriptor(d);
  EXPECT_EQ(-22, query(0, nullptr));
  // Index 1 is just past the single effect. The refused query must leave the whole descriptor as
  // it was, so it is compared with a patterned copy.
  effect_descriptor_t untouched;
  memset(&untouched, 0xAA, sizeof(untouched));
  d = untouched;
  EXPECT_EQ(-22, query(1, &d));
  EXPECT_EQ(0, memcmp(&d, &untouched, sizeof(d)));
}

TEST_F(LibraryTest, GetDescriptorRefusesNullAndForeignUuids) {
  effect_descriptor_t d;
  lumo_test::stderr_capture null_log;
  EXPECT_EQ(-22, lib_->get_descriptor(nullptr, &d));
  EXPECT_EQ(-22, lib_->get_descriptor(&kLumoEqUuid, nullptr));
  // Both null calls fall within one capture, one for each argument, so the message has to appear
  // twice.
  EXPECT_EQ(2, lumo_test::count_of(null_log.stop(), "EffectGetDescriptor() called with NULL pointer"));

  effect_uuid_t other = kLumoEqUuid;
  // Flipping one bit in the last byte catches a comparison that stops before the end of the UUID.
  // Unlike a null argument, a foreign UUID is refused without a log line.
  other.node[5] ^= 1;
  memset(&d, 0xAA, sizeof(d));
  effect_descriptor_t before = d;
  lumo_test::stderr_capture foreign_log;
  EXPECT_EQ(-22, lib_->get_descriptor(&other, &d));
  EXPECT_EQ("", foreign_log.stop());
  EXPECT_EQ(0, memcmp(&d, &before, sizeof(d)));
}

TEST_F(LibraryTest, CreateRefusesBadArguments) {
  effect_uuid_t other = kLumoEqUuid;
  other.timeLow ^= 0x80000000u;
  // A made-up handle that is never dereferenced; it only shows that a refused creation doesn't
  // write to the output. An unknown UUID gives -2, while null arguments give -22.
  effect_handle_t handle = reinterpret_cast<effect_handle_t>(0x1234);
  EXPECT_EQ(-2, lib_->create_effect(&other, 1, 0, &handle));
  EXPECT_EQ(reinterpret_cast<effect_handle_t>(0x1234), handle);
  EXPECT_EQ(-22, lib_->create_effect(nullptr, 1, 0, &handle));
  EXPECT_EQ(-22, lib_->create_effect(&kLumoEqUuid, 1, 0, nullptr));
  EXPECT_EQ(-22, lib_->release_effect(nullptr));
}

TEST_F(LibraryTest, ExportedEntryPointsMatchTheRecord) {
  auto* create = sym<int32_t(const effect_uuid_t*, int32_t, int32_t, effect_handle_t*)>("EffectCreate");
  auto* release = sym<int32_t(effect_handle_t)>("EffectRelease");
  auto* describe = sym<int32_t(const effect_uuid_t*, effect_descriptor_t*)>("EffectGetDescriptor");
  effect_descriptor_t d;
  EXPECT_EQ(0, describe(&kLumoEqUuid, &d));
  expect_our_descriptor(d);
  EXPECT_EQ(-22, describe(nullptr, &d));
  effect_handle_t handle = nullptr;
  effect_uuid_t other = kLumoEqUuid;
  other.clockSeq ^= 1;
  EXPECT_EQ(-2, create(&other, 1, 0, &handle));
  EXPECT_EQ(nullptr, handle);
  ASSERT_EQ(0, create(&kLumoEqUuid, 9, 0, &handle));
  // The handle is also the address of the context, which is what makes this cast valid.
  EXPECT_EQ(9, reinterpret_cast<lumo_eq_context_t*>(handle)->session_id);
  EXPECT_EQ(0, release(handle));
  EXPECT_EQ(-22, release(nullptr));
}

TEST_F(LibraryTest, CreatedInstanceHasDefaultsAndATable) {
  lumo_test::stderr_capture log;
  effect_handle_t handle = nullptr;
  ASSERT_EQ(0, lib_->create_effect(&kLumoEqUuid, 17, 3, &handle));
  ASSERT_NE(handle, nullptr);
  const std::string created = log.stop();
  // The expected line can only be built after creation, since it contains the new handle's
  // address.
  char expected[128];
  snprintf(expected, sizeof(expected), "D/_T_lumo_eq_sfx: EffectCreate: sid 17, %p; Beta 20260624_0.9",
           static_cast<void*>(handle));
  EXPECT_EQ(1, lumo_test::count_of(created, expected)) << created;

  const auto* c = reinterpret_cast<const lumo_eq_context_t*>(handle);
  EXPECT_EQ(reinterpret_cast<const void*>(*handle), reinterpret_cast<const void*>(c->itfe));
  // A new instance isn't ready to process: the end-to-end run expects success from process only in
  // state 2.
  EXPECT_EQ(1, c->state);
  EXPECT_EQ(0, c->active);
  EXPECT_EQ(0, c->enabled);
  EXPECT_EQ(0, c->configured);
  EXPECT_EQ(17, c->session_id);
  // The same value the pause sequence ends on once its fade-in is done, so a new instance starts
  // with no pause under way.
  EXPECT_EQ(3, c->vol_state);
  // Counted in frames: with 960-frame buffers the gate fades out at 4800, the first total to reach
  // 5000 - 960 = 4040, and mutes at 5760.
  EXPECT_EQ(5000, c->silence_limit);
  EXPECT_EQ(48000u, c->sample_rate);
  EXPECT_EQ(1200u, c->frame_count);
  EXPECT_EQ(5u, c->format);
  EXPECT_EQ(240000, c->stat_period);
  EXPECT_EQ(nullptr, c->eq);
  EXPECT_EQ(nullptr, c->work_buffer);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(0.0f, c->user_gains[i]);

  // The factory reads process_reverse straight after creation.
  EXPECT_NE(nullptr, (*handle)->process);
  EXPECT_NE(nullptr, (*handle)->command);
  EXPECT_EQ(nullptr, (*handle)->process_reverse);
  effect_descriptor_t d;
  EXPECT_EQ(0, (*handle)->get_descriptor(handle, &d));
  expect_our_descriptor(d);
  EXPECT_EQ(-22, (*handle)->get_descriptor(handle, nullptr));

  lumo_test::stderr_capture release_log;
  EXPECT_EQ(0, lib_->release_effect(handle));
  // The handle is already released here, so only its address is printed and nothing is read
  // through it.
  snprintf(expected, sizeof(expected), "D/_T_lumo_eq_sfx: EffectRelease %p", static_cast<void*>(handle));
  EXPECT_EQ(1, lumo_test::count_of(release_log.stop(), expected));
}

}  // namespace
