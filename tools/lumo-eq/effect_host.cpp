/*
 * Loads the effect's shared library and drives one effect through its C interface, as an audio
 * framework would. EffectLibrary opens the file and checks its record before anything is called
 * through it; EffectInstance then creates an effect, configures and enables it, and passes it
 * parameters and audio. The instance calls code inside the loaded library, even while being
 * destroyed, so the library must outlive it. Most refusals become a ToolError through fail(),
 * while status_text() reports its own as text.
 */
#include "effect_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console.h"

namespace lumo_tool {

const effect_uuid_t kLumoEqUuid = {0x40050b20, 0x6999, 0x11e0, 0xb0d8, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x35}};

namespace {

constexpr uint32_t kStatusTextBytes = 256;
// Comes to 16 bytes: status, psize and vsize at four bytes each, then the four-byte identifier.
// The value starts right after it, already aligned.
constexpr uint32_t kParamHeaderBytes = sizeof(effect_param_t) + sizeof(int32_t);  // with the identifier

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

}  // namespace

// The option wins over the environment variable, and both are returned without checking that the
// file exists, leaving a bad path for dlopen to report. Only the two built-in places are probed.
// An empty variable counts as unset.
std::string library_path(const std::string& option) {
  if (!option.empty()) return option;
  const char* env = std::getenv("LUMO_EQ_LIBRARY");
  if (env != nullptr && *env != '\0') return env;
  // Beside the tool in a build folder, ../lib beside bin/ once installed.
  std::vector<char> exe(4096);
  const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  // readlink adds no terminator, so the string is built from the returned length. If the link
  // cannot be read, the fallback name makes the search start in the current directory.
  const std::string self = n > 0 ? std::string(exe.data(), static_cast<size_t>(n)) : "./lumo-eq";
  // Keeps the trailing slash: /opt/eq/bin/lumo-eq gives /opt/eq/bin/, and the second place becomes
  // /opt/eq/bin/../lib/liblumo_eq.so.
  const std::string dir = self.substr(0, self.find_last_of('/') + 1);
  const std::string places[] = {dir + "liblumo_eq.so", dir + "../lib/liblumo_eq.so"};
  for (const std::string& place : places) {
    if (access(place.c_str(), F_OK) == 0) return place;
  }
  fail("cannot find the effect library: no liblumo_eq.so at '" + places[0] + "' or '" + places[1] +
       "' (give --library PATH or set LUMO_EQ_LIBRARY)");
}

std::string uuid_text(const effect_uuid_t& u) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%02x%02x%02x%02x%02x%02x", u.timeLow, u.timeMid,
                u.timeHiAndVersion, u.clockSeq, u.node[0], u.node[1], u.node[2], u.node[3], u.node[4], u.node[5]);
  return text;
}

// A constructor that throws never gets its destructor run, so each failure after dlopen closes the
// handle itself before calling fail().
EffectLibrary::EffectLibrary(const std::string& path) : path_(path) {
  // A bare file name would send dlopen searching the system's library path.
  const std::string open_path = path.find('/') == std::string::npos ? "./" + path : path;
  handle_ = dlopen(open_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* why = dlerror();
    fail("cannot load the effect library '" + path + "': " + (why ? why : "unknown reason"));
  }
  dlerror();
  record_ = static_cast<const audio_effect_library_t*>(dlsym(handle_, AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR));
  const std::string where = "the effect library '" + path + "'";
  if (record_ == nullptr) {
    dlclose(handle_);
    fail(where + " has no library record \"" AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR "\"");
  }
  // The record lies in the library's own memory, so the complaint is composed as a separate string
  // before dlclose can unmap it. The tag is tested first, because the other fields mean nothing in
  // a record of another kind.
  std::string wrong;
  if (record_->tag != AUDIO_EFFECT_LIBRARY_TAG) {
    wrong = "tag " + hex(record_->tag) + ", not 'AELT' (" + hex(AUDIO_EFFECT_LIBRARY_TAG) + ")";
  } else if (EFFECT_API_VERSION_MAJOR(record_->version) != EFFECT_API_VERSION_MAJOR(EFFECT_LIBRARY_API_VERSION)) {
    wrong = "version " + std::to_string(EFFECT_API_VERSION_MAJOR(record_->version)) + "." +
            std::to_string(EFFECT_API_VERSION_MINOR(record_->version)) + ", not 3.x";
  } else if (!record_->create_effect || !record_->release_effect || !record_->get_descriptor) {
    wrong = "an empty create, release or descriptor entry";
  }
  if (!wrong.empty()) {
    dlclose(handle_);
    fail(where + " has a wrong library record: " + wrong);
  }
  effect_descriptor_t d{};
  const int32_t rc = record_->get_descriptor(&kLumoEqUuid, &d);
  if (rc != 0) {
    dlclose(handle_);
    fail(where + " does not offer the effect " + uuid_text(kLumoEqUuid) + " (get_descriptor returned " +
         std::to_string(rc) + ")");
  }
  if (EFFECT_API_VERSION_MAJOR(d.apiVersion) != EFFECT_API_VERSION_MAJOR(EFFECT_CONTROL_API_VERSION)) {
    dlclose(handle_);
    fail(where + ": the effect's control interface is version " +
         std::to_string(EFFECT_API_VERSION_MAJOR(d.apiVersion)) + ", not 2.x");
  }
}

EffectLibrary::~EffectLibrary() {
  if (handle_) dlclose(handle_);
}

// Ignores the return code because the constructor has already seen this same query succeed.
effect_descriptor_t EffectLibrary::descriptor() const {
  effect_descriptor_t d{};
  record_->get_descriptor(&kLumoEqUuid, &d);
  return d;
}

// Brings the effect up in a fixed order: create, INIT, SET_CONFIG, SET_DEVICE if it asks for one,
// then ENABLE. When the constructor returns, the instance is ready for process().
EffectInstance::EffectInstance(const EffectLibrary& library, const StreamSetup& setup, int32_t session_id)
    : library_(library) {
  const int32_t rc = library.record().create_effect(&kLumoEqUuid, session_id, 0, &handle_);
  if (rc != 0 || handle_ == nullptr || *handle_ == nullptr || !(*handle_)->command || !(*handle_)->process) {
    // After an error code the handle is dropped, since nothing says it is valid; after a reported
    // success with an incomplete interface it is still released, so that the effect does not leak.
    handle_ = rc == 0 ? handle_ : nullptr;
    if (handle_) library.record().release_effect(handle_);
    handle_ = nullptr;
    fail("the effect library could not create the effect (create_effect returned " + std::to_string(rc) + ")");
  }
  // The destructor will not run if a step here throws, so the catch block releases the effect. It
  // needs no DISABLE, because enabled_ is set as the very last step.
  try {
    command(EFFECT_CMD_INIT, 0, nullptr, "EFFECT_CMD_INIT");

    effect_config_t config{};
    // Input and output share size, rate, channels and format; only the access modes set below
    // differ.
    for (buffer_config_t* side : {&config.inputCfg, &config.outputCfg}) {
      side->buffer.frameCount = setup.frames;
      side->samplingRate = static_cast<uint32_t>(setup.sample_rate);
      side->channels = AUDIO_CHANNEL_OUT_STEREO;
      side->format = static_cast<uint8_t>(setup.format);
      side->mask = EFFECT_CONFIG_ALL;
    }
    config.inputCfg.accessMode = EFFECT_BUFFER_ACCESS_READ;
    // In accumulate mode the effect adds to what the output buffer already holds, so the buffer's
    // earlier contents matter.
    config.outputCfg.accessMode = setup.accumulate ? EFFECT_BUFFER_ACCESS_ACCUMULATE : EFFECT_BUFFER_ACCESS_WRITE;
    const int32_t status = command(EFFECT_CMD_SET_CONFIG, sizeof config, &config, "EFFECT_CMD_SET_CONFIG");
    if (status != 0) {
      fail(std::string("the effect refused the stream configuration (") + stream_format_text(setup.format) +
           ", " + std::to_string(setup.sample_rate) + " Hz, stereo; status " + std::to_string(status) + ")");
    }
    // The framework tells an effect the device only when it asks for it.
    if ((library.descriptor().flags & EFFECT_FLAG_DEVICE_MASK) == EFFECT_FLAG_DEVICE_IND) {
      // The command takes a non-const pointer, hence the local copy.
      uint32_t device = setup.device;
      command(EFFECT_CMD_SET_DEVICE, sizeof device, &device, "EFFECT_CMD_SET_DEVICE");
    } else {
      warn("the effect does not ask for the output device; --device has no effect");
    }
    const int32_t enable = command(EFFECT_CMD_ENABLE, 0, nullptr, "EFFECT_CMD_ENABLE");
    if (enable != 0) fail("the effect refused EFFECT_CMD_ENABLE (status " + std::to_string(enable) + ")");
    enabled_ = true;
  } catch (...) {
    library.record().release_effect(handle_);
    handle_ = nullptr;
    throw;
  }
}

EffectInstance::~EffectInstance() {
  if (handle_ == nullptr) return;
  // Calls the interface directly, because command() throws on failure and an exception leaving a
  // destructor would end the program.
  if (enabled_) {
    int32_t reply = 0;
    uint32_t reply_size = sizeof reply;
    (*handle_)->command(handle_, EFFECT_CMD_DISABLE, 0, nullptr, &reply_size, &reply);
  }
  library_.record().release_effect(handle_);
}

// Two results are kept apart: a non-zero return means the command was not accepted and throws
// here, while the effect's own status comes back in the reply for the caller to judge. The reply
// starts at 0, so an effect that leaves it unwritten reads as success.
int32_t EffectInstance::command(uint32_t code, uint32_t size, void* data, const char* what) {
  int32_t reply = 0;
  uint32_t reply_size = sizeof reply;
  const int32_t rc = (*handle_)->command(handle_, code, size, data, &reply_size, &reply);
  if (rc != 0) fail(std::string("the effect rejected ") + what + " (returned " + std::to_string(rc) + ")");
  return reply;
}

void EffectInstance::set_gains(const Gains& gains_db) {
  // effect_param_t, then the identifier, then ten floats; held in words so
  // that the record is aligned.
  uint32_t words[(kParamHeaderBytes + sizeof(float) * kBands) / 4] = {};
  auto* param = reinterpret_cast<effect_param_t*>(words);
  param->psize = sizeof(int32_t);
  param->vsize = sizeof(float) * kBands;
  std::memcpy(param->data, &kParamGains, sizeof kParamGains);
  std::memcpy(param->data + sizeof(int32_t), gains_db.data(), sizeof(float) * kBands);
  const int32_t status = command(EFFECT_CMD_SET_PARAM, sizeof words, words, "the gain vector");
  if (status != 0) fail("the effect refused the gain vector (status " + std::to_string(status) + ")");
}

// Sends the same record layout as set_gains with a single integer as its value, left at zero by
// the initializer.
void EffectInstance::pause() {
  uint32_t words[(kParamHeaderBytes + sizeof(int32_t)) / 4] = {};
  auto* param = reinterpret_cast<effect_param_t*>(words);
  param->psize = sizeof(int32_t);
  param->vsize = sizeof(int32_t);
  std::memcpy(param->data, &kParamPause, sizeof kParamPause);
  const int32_t status = command(EFFECT_CMD_SET_PARAM, sizeof words, words, "the pause request");
  if (status != 0) fail("the effect refused the pause request (status " + std::to_string(status) + ")");
}

// Counts frames, not samples: one stereo frame is two samples. The raw pointers carry no type, so
// both buffers must hold the format given to the constructor.
void EffectInstance::process(void* in, void* out, size_t frames) {
  audio_buffer_t in_buffer{};
  in_buffer.frameCount = frames;
  in_buffer.raw = in;
  audio_buffer_t out_buffer{};
  out_buffer.frameCount = frames;
  out_buffer.raw = out;
  const int32_t rc = (*handle_)->process(handle_, &in_buffer, &out_buffer);
  if (rc != 0) fail("the effect's process returned " + std::to_string(rc));
}

// Does not throw when the effect refuses; the bracketed text returned instead can go straight into
// a report.
std::string EffectInstance::status_text() {
  uint32_t cmd[kParamHeaderBytes / 4] = {};
  auto* query = reinterpret_cast<effect_param_t*>(cmd);
  query->psize = sizeof(int32_t);
  // The request carries no value, only the room offered for one; the reply buffer is larger by
  // exactly that much.
  query->vsize = kStatusTextBytes;
  std::memcpy(query->data, &kParamStatusText, sizeof kParamStatusText);
  uint32_t reply[(kParamHeaderBytes + kStatusTextBytes) / 4] = {};
  uint32_t reply_size = sizeof reply;
  const int32_t rc = (*handle_)->command(handle_, EFFECT_CMD_GET_PARAM, sizeof cmd, cmd, &reply_size, reply);
  const auto* answer = reinterpret_cast<const effect_param_t*>(reply);
  // The lower size limit keeps the subtraction below from wrapping around, and the upper one keeps
  // the read inside the reply.
  if (rc != 0 || answer->status != 0 || reply_size < kParamHeaderBytes || reply_size > sizeof reply) {
    return "(no status text: GET_PARAM returned " + std::to_string(rc) + ", status " +
           std::to_string(answer->status) + ")";
  }
  const char* text = reinterpret_cast<const char*>(reply) + kParamHeaderBytes;
  // The text may fill its space without a terminator, so the length is bounded.
  return std::string(text, strnlen(text, reply_size - kParamHeaderBytes));
}

// Reads the number out of the status text: "mute: 2" gives 2. Without that label, as when the
// query was refused, the result is -1.
int EffectInstance::mute_state() {
  const std::string text = status_text();
  const size_t at = text.find("mute: ");
  if (at == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + 6);
}

}  // namespace lumo_tool
