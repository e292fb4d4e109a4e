// The effect driven from the outside, the way the framework's effect factory
// does it: dlopen the shared object, find the "AELI" record, check its tag
// and version, create the effect by UUID, then talk to it only through its
// interface table (command, process, get_descriptor) and release it.
#ifndef LUMO_TOOL_EFFECT_HOST_H
#define LUMO_TOOL_EFFECT_HOST_H

#include <cstdint>
#include <string>

#include "design.h"
#include "effect/framework_api.h"
#include "options.h"

namespace lumo_tool {

// The effect's type and implementation UUID, 40050b20-6999-11e0-b0d8-0002a5d5c535.
extern const effect_uuid_t kLumoEqUuid;

// Parameter identifiers of the effect.
constexpr int32_t kParamGains = 100;       // set: up to ten floats in dB
constexpr int32_t kParamPause = 200;       // set: fade out, hold, fade back in
constexpr int32_t kParamStatusText = 201;  // get: a 256-byte text

// The library path: `option` if given, else $LUMO_EQ_LIBRARY, else the
// liblumo_eq.so beside this executable, else the one in ../lib relative to
// it; an error that names both places when neither has one.
std::string library_path(const std::string& option);

std::string uuid_text(const effect_uuid_t& uuid);

class EffectLibrary {
 public:
  // Loads and checks the library; every failure is an error that says what
  // was wrong (cannot be loaded, no record, wrong tag or version).
  explicit EffectLibrary(const std::string& path);
  ~EffectLibrary();
  EffectLibrary(const EffectLibrary&) = delete;
  EffectLibrary& operator=(const EffectLibrary&) = delete;

  const std::string& path() const { return path_; }
  const audio_effect_library_t& record() const { return *record_; }
  // The descriptor of the effect, from the record's get_descriptor.
  effect_descriptor_t descriptor() const;

 private:
  std::string path_;
  void* handle_ = nullptr;
  const audio_effect_library_t* record_ = nullptr;
};

struct StreamSetup {
  int sample_rate = 48000;
  StreamFormat format = StreamFormat::kFloat;
  bool accumulate = false;
  uint32_t device = AUDIO_DEVICE_OUT_WIRED_HEADPHONE;
  size_t frames = 960;
};

// One effect instance, set up for a stream and enabled.
class EffectInstance {
 public:
  // Creates, initialises, configures, sets the device and enables it.
  EffectInstance(const EffectLibrary& library, const StreamSetup& setup, int32_t session_id = 1);
  // Disables and releases it.
  ~EffectInstance();
  EffectInstance(const EffectInstance&) = delete;
  EffectInstance& operator=(const EffectInstance&) = delete;

  void set_gains(const Gains& gains_db);
  void pause();
  // Processes one buffer; `in` and `out` hold `frames` stereo frames in the
  // stream format (the same pointer for in-place).
  void process(void* in, void* out, size_t frames);
  // The effect's status text (parameter 201).
  std::string status_text();
  // The silence gate state from the status text: 2 while muted, -1 if unknown.
  int mute_state();

 private:
  int32_t command(uint32_t code, uint32_t size, void* data, const char* what);

  const EffectLibrary& library_;
  effect_handle_t handle_ = nullptr;
  bool enabled_ = false;
};

}  // namespace lumo_tool

#endif  // LUMO_TOOL_EFFECT_HOST_H
