// In the audio server the factory's own entry points (EffectCreate, ...) are
// already loaded when our library is opened. The record AELI and the
// library's internal calls must still reach the library's own functions.
#include <dlfcn.h>

#include <vector>

#include <gtest/gtest.h>

#include "support/effect_library.h"

namespace {

TEST(SymbolBinding, RecordAndInternalCallsBindToTheLibrary) {
  ASSERT_NE(nullptr, dlopen(LUMO_FACTORY_EXPORTS_PATH, RTLD_NOW | RTLD_GLOBAL)) << dlerror();
  const audio_effect_library_t* lib = lumo_test::load_library(LUMO_EQ_LIBRARY_PATH);
  ASSERT_NE(lib, nullptr);

  effect_descriptor_t d;
  EXPECT_EQ(0, lib->get_descriptor(&lumo_test::kLumoEqUuid, &d));
  effect_handle_t handle = nullptr;
  ASSERT_EQ(0, lib->create_effect(&lumo_test::kLumoEqUuid, 5, 0, &handle));
  ASSERT_NE(nullptr, handle);
  {
    // Configuration runs through configure and init inside the library.
    lumo_test::effect_instance fx(lib);
    fx.start(48000, AUDIO_FORMAT_PCM_FLOAT);
    EXPECT_EQ(1, fx.context()->configured);
    EXPECT_NE(nullptr, fx.context()->eq);
    // The gains reach the library's own equalizer: the sound changes.
    EXPECT_EQ(0, fx.set_gains({12, 12, 12, 12, 12, 12, 12, 12, 12, 12}));
    std::vector<float> buffer(2 * 256, 0.01f);
    for (int i = 0; i < 3; ++i) {
      buffer.assign(buffer.size(), 0.01f);
      EXPECT_EQ(0, fx.process(buffer.data(), buffer.data(), 256));
    }
    EXPECT_NE(0.01f, buffer[511]);
  }
  EXPECT_EQ(0, lib->release_effect(handle));
}

}  // namespace
