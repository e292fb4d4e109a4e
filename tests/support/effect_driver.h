// One effect instance driven as the framework drives it, through the
// library record AELI of the objects linked in (not a loaded copy, so that
// the kernel set chosen in this process is the one it runs). Header-only and
// free of the test framework, for the tests and the benchmarks alike.
#ifndef LUMO_TESTS_SUPPORT_EFFECT_DRIVER_H
#define LUMO_TESTS_SUPPORT_EFFECT_DRIVER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "effect/framework_api.h"
#include "effect/lumo_eq.h"

namespace lumo_test {

class effect_driver {
 public:
  // Created, configured for stereo at `rate` in `format` with the output
  // `access` mode, enabled, and routed to a wired headset (not the
  // loudspeaker, whose rule switches the two lowest bands off).
  effect_driver(uint32_t rate, audio_format_t format, uint8_t access) {
    effect_descriptor_t descriptor;
    EffectQueryEffect(0, &descriptor);
    AELI.create_effect(&descriptor.uuid, 1, 0, &handle_);
    effect_config_t config;
    memset(&config, 0, sizeof config);
    config.inputCfg.samplingRate = rate;
    config.inputCfg.channels = AUDIO_CHANNEL_OUT_STEREO;
    config.inputCfg.format = static_cast<uint8_t>(format);
    config.inputCfg.accessMode = EFFECT_BUFFER_ACCESS_READ;
    config.inputCfg.mask = EFFECT_CONFIG_ALL;
    config.outputCfg = config.inputCfg;
    config.outputCfg.accessMode = access;
    command(EFFECT_CMD_SET_CONFIG, sizeof config, &config);
    command(EFFECT_CMD_ENABLE, 0, nullptr);
    uint32_t device = AUDIO_DEVICE_OUT_WIRED_HEADSET;
    command(EFFECT_CMD_SET_DEVICE, sizeof device, &device);
  }
  ~effect_driver() { AELI.release_effect(handle_); }
  effect_driver(const effect_driver&) = delete;
  effect_driver& operator=(const effect_driver&) = delete;

  bool created() const { return handle_ != nullptr; }

  // SET_PARAM with identifier 100: ten band gains in dB.
  void set_gains(const float* gains_db) {
    int32_t cmd[4 + 10] = {0, 4, 10 * sizeof(float), 100};
    memcpy(cmd + 4, gains_db, 10 * sizeof(float));
    command(EFFECT_CMD_SET_PARAM, sizeof cmd, cmd);
  }

  int32_t process(void* in, void* out, size_t frames) {
    audio_buffer_t a, b;
    a.frameCount = b.frameCount = frames;
    a.raw = in;
    b.raw = out;
    return (*handle_)->process(handle_, &a, &b);
  }

 private:
  void command(uint32_t code, uint32_t size, void* data) {
    int32_t status = 0;
    uint32_t reply_size = sizeof status;
    (*handle_)->command(handle_, code, size, data, &reply_size, &status);
  }

  effect_handle_t handle_ = nullptr;
};

}  // namespace lumo_test

#endif  // LUMO_TESTS_SUPPORT_EFFECT_DRIVER_H
