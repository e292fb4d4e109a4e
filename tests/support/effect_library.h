// Drives the built liblumo_eq.so the way the effect factory does: dlopen,
// dlsym("AELI"), tag and version check, create_effect, then the interface
// table. Also captures what the library logs on standard error.
#ifndef LUMO_TESTS_SUPPORT_EFFECT_LIBRARY_H
#define LUMO_TESTS_SUPPORT_EFFECT_LIBRARY_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect/framework_api.h"
#include "effect/lumo_eq.h"

namespace lumo_test {

// The effect's UUID, 40050b20-6999-11e0-b0d8-0002a5d5c535.
extern const effect_uuid_t kLumoEqUuid;

// The loaded library. load() sets LUMO_EQ_LOG=debug first, so that every
// line of the library reaches standard error. Fails the current test (and
// returns null) when the factory would refuse the library.
const audio_effect_library_t* load_library(const char* path);
// Any other exported symbol of the loaded library.
void* library_symbol(const char* name);

// Redirects file descriptor 2 into a temporary file until stop().
class stderr_capture {
 public:
  stderr_capture();
  ~stderr_capture();
  std::string stop();  // everything written since construction

 private:
  int saved_fd_ = -1;
  int file_fd_ = -1;
  std::string text_;
};

// Number of (non-overlapping) occurrences of `needle` in `text`.
int count_of(const std::string& text, const std::string& needle);

// A stereo configuration as the audio server sends it.
effect_config_t make_config(uint32_t rate, uint8_t format,
                            uint8_t out_access = EFFECT_BUFFER_ACCESS_WRITE);

// One effect instance created through the library record.
class effect_instance {
 public:
  explicit effect_instance(const audio_effect_library_t* lib, int32_t session_id = 17);
  ~effect_instance();
  effect_instance(const effect_instance&) = delete;
  effect_instance& operator=(const effect_instance&) = delete;

  effect_handle_t handle() const { return handle_; }
  lumo_eq_context_t* context() const { return reinterpret_cast<lumo_eq_context_t*>(handle_); }

  int32_t command(uint32_t code, uint32_t cmd_size, void* cmd_data, uint32_t* reply_size,
                  void* reply_data);
  // A command with a 4-byte reply; *status gets the status word (or stays
  // INT32_MIN when none was written).
  int32_t command_status(uint32_t code, uint32_t cmd_size, void* cmd_data, int32_t* status);
  // SET_CONFIG; returns the status word.
  int32_t set_config(const effect_config_t& config);
  int32_t enable();
  int32_t disable();
  // SET_PARAM with identifier 100; returns the status word.
  int32_t set_gains(const std::vector<float>& gains_db);
  int32_t request_pause();
  int32_t set_device(uint32_t device);
  int32_t set_audio_mode(int32_t mode);
  // Configure at `rate` in `format` and enable.
  void start(uint32_t rate, uint8_t format, uint8_t out_access = EFFECT_BUFFER_ACCESS_WRITE);

  int32_t process(void* in, void* out, size_t frames);

 private:
  const audio_effect_library_t* lib_;
  effect_handle_t handle_ = nullptr;
};

#ifdef LUMO_EQ_LIBRARY_PATH
// A test with the library loaded and one fresh instance (session 17).
class effect_test : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = load_library(LUMO_EQ_LIBRARY_PATH);
    ASSERT_NE(lib_, nullptr);
    fx_.reset(new effect_instance(lib_));
    ctx_ = fx_->context();
  }
  const audio_effect_library_t* lib_ = nullptr;
  std::unique_ptr<effect_instance> fx_;
  lumo_eq_context_t* ctx_ = nullptr;
};
#endif  // LUMO_EQ_LIBRARY_PATH (defined for the test binaries)

}  // namespace lumo_test

#endif  // LUMO_TESTS_SUPPORT_EFFECT_LIBRARY_H
