/*
 * Opens the effect library once per process, checks its record, and drives effect instances
 * through the C function tables it hands out. load_library comes first; the record it returns goes
 * to effect_instance, which creates a handle, sends settings through command and audio through
 * process, and releases the handle on destruction. stderr_capture works apart from these, swapping
 * descriptor 2 for a temporary file and reading the text back on stop.
 */
#include "effect_library.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumo_test {

const effect_uuid_t kLumoEqUuid = {0x40050b20u, 0x6999u, 0x11e0u, 0xb0d8u,
                                   {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x35}};

namespace {
// Stays open once loaded, so the record and symbols taken from it remain valid; after a failed
// load it is still null and the next call tries again.
void* g_library = nullptr;
}

const audio_effect_library_t* load_library(const char* path) {
  if (g_library == nullptr) {
    // Set before dlopen, so the variable is already there for code that runs while the library
    // loads.
    setenv("LUMO_EQ_LOG", "debug", 1);
    g_library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (g_library == nullptr) {
      ADD_FAILURE() << "dlopen: " << dlerror();
      return nullptr;
    }
  }
  auto* lib = static_cast<const audio_effect_library_t*>(dlsym(g_library, "AELI"));
  if (lib == nullptr) {
    ADD_FAILURE() << "no AELI";
    return nullptr;
  }
  if (lib->tag != AUDIO_EFFECT_LIBRARY_TAG || EFFECT_API_VERSION_MAJOR(lib->version) != 3) {
    ADD_FAILURE() << "the factory would refuse tag " << std::hex << lib->tag << " version "
                  << lib->version;
    return nullptr;
  }
  return lib;
}

void* library_symbol(const char* name) {
  return g_library == nullptr ? nullptr : dlsym(g_library, name);
}

stderr_capture::stderr_capture() {
  // Text buffered before the capture goes to the real stderr, not into the file.
  fflush(stderr);
  char path[] = "/tmp/lumo_eq_stderr_XXXXXX";
  file_fd_ = mkstemp(path);
  if (file_fd_ < 0) return;
  // The open descriptor keeps the file usable after its name is gone, so nothing stays behind in
  // /tmp.
  unlink(path);
  saved_fd_ = dup(2);
  dup2(file_fd_, 2);
}

stderr_capture::~stderr_capture() { stop(); }

namespace {
std::string stop_capture(int& saved_fd, int& file_fd) {
  std::string text;
  if (saved_fd < 0) return text;
  fflush(stderr);
  dup2(saved_fd, 2);
  close(saved_fd);
  saved_fd = -1;
  // Descriptor 2 shared this file offset through dup2, so it stands after the last text written
  // until it is rewound.
  lseek(file_fd, 0, SEEK_SET);
  char chunk[4096];
  ssize_t got;
  while ((got = read(file_fd, chunk, sizeof(chunk))) > 0) text.append(chunk, static_cast<size_t>(got));
  close(file_fd);
  file_fd = -1;
  return text;
}
}  // namespace

// The text is kept, so a second call, or the destructor after stop, leaves the descriptors alone.
std::string stderr_capture::stop() {
  if (saved_fd_ >= 0) text_ = stop_capture(saved_fd_, file_fd_);
  return text_;
}

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search resumes past the whole match, so "aa" is found twice in "aaaa"; needle must hold at
  // least one character to move on.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

effect_config_t make_config(uint32_t rate, uint8_t format, uint8_t out_access) {
  effect_config_t c;
  memset(&c, 0, sizeof(c));
  c.inputCfg.samplingRate = rate;
  c.inputCfg.channels = AUDIO_CHANNEL_OUT_STEREO;
  c.inputCfg.format = format;
  c.inputCfg.accessMode = EFFECT_BUFFER_ACCESS_READ;
  c.inputCfg.mask = EFFECT_CONFIG_ALL;
  // Copied after the input fields are set, so both sides agree in everything but the access mode.
  c.outputCfg = c.inputCfg;
  c.outputCfg.accessMode = out_access;
  return c;
}

effect_instance::effect_instance(const audio_effect_library_t* lib, int32_t session_id) : lib_(lib) {
  if (lib_ == nullptr) return;
  EXPECT_EQ(0, lib_->create_effect(&kLumoEqUuid, session_id, 0, &handle_));
}

effect_instance::~effect_instance() {
  if (lib_ != nullptr && handle_ != nullptr) {
    EXPECT_EQ(0, lib_->release_effect(handle_));
  }
}

int32_t effect_instance::command(uint32_t code, uint32_t cmd_size, void* cmd_data,
                                 uint32_t* reply_size, void* reply_data) {
  return (*handle_)->command(handle_, code, cmd_size, cmd_data, reply_size, reply_data);
}

int32_t effect_instance::command_status(uint32_t code, uint32_t cmd_size, void* cmd_data,
                                        int32_t* status) {
  *status = INT32_MIN;
  uint32_t reply_size = sizeof(int32_t);
  return command(code, cmd_size, cmd_data, &reply_size, status);
}

int32_t effect_instance::set_config(const effect_config_t& config) {
  effect_config_t copy = config;
  int32_t status;
  EXPECT_EQ(0, command_status(EFFECT_CMD_SET_CONFIG, sizeof(copy), &copy, &status));
  return status;
}

int32_t effect_instance::enable() {
  int32_t status;
  // Returns the call's own result, not the status word from the reply as set_config does; disable,
  // set_device and set_audio_mode follow the same pattern.
  return command_status(EFFECT_CMD_ENABLE, 0, nullptr, &status);
}

int32_t effect_instance::disable() {
  int32_t status;
  return command_status(EFFECT_CMD_DISABLE, 0, nullptr, &status);
}

int32_t effect_instance::set_gains(const std::vector<float>& gains_db) {
  // A 16-byte header precedes the floats: ten gains give 16 + 40 = 56 bytes and a value size of
  // 40.
  std::vector<uint8_t> cmd(16 + gains_db.size() * sizeof(float));
  const int32_t header[4] = {0, 4, static_cast<int32_t>(gains_db.size() * sizeof(float)), 100};
  memcpy(cmd.data(), header, sizeof(header));
  if (!gains_db.empty()) memcpy(cmd.data() + 16, gains_db.data(), gains_db.size() * sizeof(float));
  int32_t status;
  EXPECT_EQ(0, command_status(EFFECT_CMD_SET_PARAM, static_cast<uint32_t>(cmd.size()), cmd.data(), &status));
  return status;
}

int32_t effect_instance::request_pause() {
  int32_t cmd[5] = {0, 4, 4, 200, 0};
  int32_t status;
  EXPECT_EQ(0, command_status(EFFECT_CMD_SET_PARAM, sizeof(cmd), cmd, &status));
  return status;
}

int32_t effect_instance::set_device(uint32_t device) {
  int32_t status;
  return command_status(EFFECT_CMD_SET_DEVICE, sizeof(device), &device, &status);
}

int32_t effect_instance::set_audio_mode(int32_t mode) {
  int32_t status;
  return command_status(EFFECT_CMD_SET_AUDIO_MODE, sizeof(mode), &mode, &status);
}

void effect_instance::start(uint32_t rate, uint8_t format, uint8_t out_access) {
  EXPECT_EQ(0, set_config(make_config(rate, format, out_access)));
  EXPECT_EQ(0, enable());
}

int32_t effect_instance::process(void* in, void* out, size_t frames) {
  audio_buffer_t in_buffer;
  in_buffer.frameCount = frames;
  in_buffer.raw = in;
  audio_buffer_t out_buffer;
  out_buffer.frameCount = frames;
  out_buffer.raw = out;
  // In place, the audio server passes the same buffer record twice.
  return (*handle_)->process(handle_, &in_buffer, in == out ? &in_buffer : &out_buffer);
}

}  // namespace lumo_test
