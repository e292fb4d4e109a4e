// The command handler and the configuration functions it is built from.
//
// Every size a caller gives is checked in one place, check_sizes(), against
// the table below before anything is read or written; the case bodies then
// read and write freely within those sizes. A malformed call shows in the
// return value; a command's own outcome (a rejected configuration, a refused
// gain vector) travels in the status word of the reply.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "eq/eq_wrapper.h"
#include "effect/front_end.h"
#include "effect/lumo_eq.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kParamGains = 100;       // set: up to ten floats, dB
constexpr int32_t kParamPause = 200;       // set: pause request, value not read
constexpr int32_t kParamStatusText = 201;  // get: zero-terminated text in 256 bytes

constexpr uint32_t kStatusWord = sizeof(int32_t);
// effect_param_t header plus one 32-bit parameter identifier.
constexpr uint32_t kParamHeader = sizeof(effect_param_t) + sizeof(int32_t);
constexpr uint32_t kStatusTextSize = 256;

// The two enums describe the reply side and the command side of a table row separately, because a
// command can ignore its input and still insist on a reply, as EFFECT_CMD_ENABLE does.
enum class reply_rule {
  none,      // nothing is written; reply arguments are not looked at
  optional,  // a status word is written only when a 4-byte reply is given
  exact,     // a reply of exactly `reply` bytes is required
  at_least,  // a reply of at least `reply` bytes is required
};

enum class cmd_rule {
  unread,    // cmd_data is not read
  exact,     // exactly `cmd` bytes of cmd_data are required
  at_least,  // at least `cmd` bytes of cmd_data are required
};

// One table row. `cmd` has no effect when cmd_kind is unread, and `reply` has none when reply_kind
// is none or optional, so the zeros in those rows are fillers, not limits.
struct command_sizes {
  uint32_t code;
  cmd_rule cmd_kind;
  uint32_t cmd;
  reply_rule reply_kind;
  uint32_t reply;
};

// The commands this effect answers. Codes not listed return 0 untouched.
constexpr command_sizes kCommandSizes[] = {
    {EFFECT_CMD_INIT, cmd_rule::unread, 0, reply_rule::optional, kStatusWord},
    {EFFECT_CMD_SET_CONFIG, cmd_rule::exact, sizeof(effect_config_t), reply_rule::exact, kStatusWord},
    {EFFECT_CMD_RESET, cmd_rule::unread, 0, reply_rule::none, 0},
    {EFFECT_CMD_ENABLE, cmd_rule::unread, 0, reply_rule::exact, kStatusWord},
    {EFFECT_CMD_DISABLE, cmd_rule::unread, 0, reply_rule::exact, kStatusWord},
    {EFFECT_CMD_SET_PARAM, cmd_rule::at_least, kParamHeader, reply_rule::at_least, kStatusWord},
    {EFFECT_CMD_GET_PARAM, cmd_rule::at_least, kParamHeader, reply_rule::at_least, kParamHeader + 4},
    {EFFECT_CMD_SET_DEVICE, cmd_rule::exact, sizeof(uint32_t), reply_rule::optional, kStatusWord},
    {EFFECT_CMD_SET_AUDIO_MODE, cmd_rule::exact, sizeof(uint32_t), reply_rule::optional, kStatusWord},
};

// Linear search over the table. Null means the code is not listed, which command() turns into a
// plain 0 before any size is checked.
const command_sizes* find_sizes(uint32_t code) {
  for (const command_sizes& row : kCommandSizes) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// The pointers are tested before the size is read, so a caller that passes no reply at all gets
// false instead of a null dereference.
bool reply_holds(const uint32_t* reply_size, const void* reply_data, uint32_t bytes) {
  return reply_data != nullptr && reply_size != nullptr && *reply_size >= bytes;
}

// Pure check: it reads sizes and pointers but writes nothing, so a refused call leaves both the
// context and the reply as they were. For example, an 8-byte reply is refused for
// EFFECT_CMD_SET_CONFIG (exact, 4) but accepted for EFFECT_CMD_SET_PARAM (at_least, 4).
bool check_sizes(const command_sizes& row, uint32_t cmd_size, const void* cmd_data,
                 const uint32_t* reply_size, const void* reply_data) {
  switch (row.cmd_kind) {
    case cmd_rule::unread:
      break;
    case cmd_rule::exact:
      if (cmd_data == nullptr || cmd_size != row.cmd) return false;
      break;
    case cmd_rule::at_least:
      if (cmd_data == nullptr || cmd_size < row.cmd) return false;
      break;
  }
  switch (row.reply_kind) {
    case reply_rule::none:
    case reply_rule::optional:
      // An optional reply cannot make the call fail. Its size is tested again by
      // reply_status_if_given() when the status word is due.
      return true;
    case reply_rule::exact:
      return reply_holds(reply_size, reply_data, row.reply) && *reply_size == row.reply;
    case reply_rule::at_least:
      return reply_holds(reply_size, reply_data, row.reply);
  }
  return false;
}

// Unaligned-safe access to the caller's buffers.
int32_t read_i32(const void* base, size_t offset) {
  int32_t v;
  memcpy(&v, static_cast<const char*>(base) + offset, sizeof(v));
  return v;
}

void write_i32(void* base, size_t offset, int32_t v) {
  memcpy(static_cast<char*>(base) + offset, &v, sizeof(v));
}

// A status word for a command whose reply is optional: only into a reply
// that can hold it.
void reply_status_if_given(uint32_t* reply_size, void* reply_data, int32_t status) {
  if (reply_holds(reply_size, reply_data, kStatusWord)) write_i32(reply_data, 0, status);
}

// All three conditions must hold at once. `active` caches this result, so a command that changes
// one of the inputs has to refresh it, as the enable and audio mode commands do.
bool effect_can_run(const lumo_eq_context_t* context) {
  return context->audio_mode == AUDIO_MODE_NORMAL && context->enabled == 1 &&
         context->configured == 1;
}

// Derives the gains to send from the gains the user asked for. memmove allows both pointers to
// name the same array, but then a speaker device overwrites the user's two lowest values too.
void apply_gains(float* gains, const float* user_gains, audio_devices_t device) {
  memmove(gains, user_gains, LUMO_EQ_BANDS * sizeof(float));
  // The loudspeaker cannot reproduce the two lowest bands; boosting them
  // only costs headroom.
  if (device == AUDIO_DEVICE_OUT_SPEAKER) {
    gains[0] = 0.0f;
    gains[1] = 0.0f;
  }
}

// Starts from user_gains each time and writes the result to the separate `gains` array, so the
// bands zeroed for the loudspeaker come back once another device is selected.
void send_gains(lumo_eq_context_t* context) {
  apply_gains(context->gains, context->user_gains, context->device);
  eq_wrapper_set_params(context->eq, context->gains);
}

int32_t init_for_rate(lumo_eq_context_t* context, unsigned int sample_rate) {
  char value[LUMO_PROPERTY_VALUE_MAX] = {0};
  lumo_property_get("audio.lumo.eq.dump", value, "0");
  // Forces a terminator into the last byte, so atoi stops inside the buffer whatever the property
  // call stored there. Text that does not start with a number gives 0, which is the default as
  // well.
  value[sizeof(value) - 1] = '\0';
  context->dump_pcm = atoi(value);
  lumo_log(LUMO_LOG_DEBUG, LUMO_TAG_EFFECT, "%s: %p dumpPCM %d", "init",
           static_cast<void*>(context), context->dump_pcm);

  // The equalizer is rebuilt only when there is none or the rate differs; configuring again at the
  // same rate keeps the existing object. After a failed creation eq is null, so the next call
  // tries again even at an unchanged rate.
  if (context->eq == nullptr || sample_rate != context->sample_rate) {
    eq_wrapper_deinit(context->eq);
    context->eq = nullptr;
    context->sample_rate = sample_rate;
    context->eq = eq_wrapper_init(static_cast<int>(sample_rate));
    send_gains(context);
    if (context->eq == nullptr) {
      lumo_log(LUMO_LOG_WARN, LUMO_TAG_EFFECT, "init: no work context!");
      return -EINVAL;
    }
  }

  // The statistics restart on every successful call, including one that kept the equalizer. The
  // period is five seconds of frames: 240000 at 48000 Hz.
  context->stat_loops = 0;
  context->stat_frames = 0;
  context->stat_total_us = 0;
  context->stat_max_us = 0;
  context->stat_period = static_cast<int32_t>(5u * sample_rate);
  return 0;
}

bool format_supported(uint32_t format) {
  return format == AUDIO_FORMAT_PCM_16_BIT || format == AUDIO_FORMAT_PCM_8_24_BIT ||
         format == AUDIO_FORMAT_PCM_32_BIT || format == AUDIO_FORMAT_PCM_FLOAT;
}

// Validates first and stores afterwards. A rejected configuration only clears `configured`; the
// stored format, config, rate and equalizer stay as they were.
int32_t configure_context(lumo_eq_context_t* context, const effect_config_t* config) {
  const buffer_config_t& in = config->inputCfg;
  const buffer_config_t& out = config->outputCfg;
  lumo_log(LUMO_LOG_DEBUG, LUMO_TAG_EFFECT, "%s %p format:%d, channels:%d, samplingRate:%d",
           "configure", static_cast<void*>(context), in.format, static_cast<int>(in.channels),
           static_cast<int>(in.samplingRate));

  // Holds the log format of the first check that fails, or null when all pass. Each text needs
  // exactly one %s, which receives "configure" below.
  const char* failed = nullptr;
  if (in.channels != AUDIO_CHANNEL_OUT_STEREO || out.channels != AUDIO_CHANNEL_OUT_STEREO) {
    failed = "%s: channels configure error";
  } else if (in.accessMode != EFFECT_BUFFER_ACCESS_READ ||
             (out.accessMode != EFFECT_BUFFER_ACCESS_WRITE &&
              out.accessMode != EFFECT_BUFFER_ACCESS_ACCUMULATE)) {
    failed = "%s: accessMode configure error";
  } else if (in.format != out.format || !format_supported(in.format)) {
    // Other formats have samples of other widths than the conversions
    // write: they would run past the framework's buffers.
    failed = "%s: format configure error";
  }
  if (failed != nullptr) {
    lumo_log(LUMO_LOG_WARN, LUMO_TAG_EFFECT, failed, "configure");
    context->configured = 0;
    return -EINVAL;
  }

  // A differing rate is logged, not rejected. The input rate is the one handed to init_for_rate(),
  // and the message also appears when the stream simply moves to a new rate.
  if (in.samplingRate != out.samplingRate || in.samplingRate != context->sample_rate) {
    lumo_log(LUMO_LOG_INFO, LUMO_TAG_EFFECT, "%s: samplingRate configure %d", "configure",
             static_cast<int>(in.samplingRate));
  }
  context->format = in.format;
  context->config = *config;
  context->configured = 1;
  return init_for_rate(context, in.samplingRate);
}

// ---- Commands ---------------------------------------------------------------

int32_t set_gains(lumo_eq_context_t* context, uint32_t cmd_size, const void* cmd_data) {
  // Whole floats only: at most ten, at most vsize bytes, never past cmd_size.
  uint32_t count =
      static_cast<uint32_t>(read_i32(cmd_data, offsetof(effect_param_t, vsize))) / sizeof(uint32_t);
  // Cannot wrap below zero, because check_sizes() has already required at least kParamHeader
  // bytes. A vsize of 40 with only 20 bytes after the header gives a count of 5; a negative vsize
  // becomes a huge count and is cut down here in the same way.
  const uint32_t in_command = (cmd_size - kParamHeader) / sizeof(uint32_t);
  if (count > in_command) count = in_command;
  if (count > LUMO_EQ_BANDS) count = LUMO_EQ_BANDS;
  if (count == 0) return -EINVAL;

  // Checked in a local copy, so one bad value rejects the whole vector and leaves user_gains
  // unchanged. The memcpy also copes with an unaligned command buffer.
  float received[LUMO_EQ_BANDS];
  memcpy(received, static_cast<const char*>(cmd_data) + kParamHeader, count * sizeof(float));
  for (uint32_t i = 0; i < count; ++i) {
    // A NaN gain would turn the equalizer's output into a full-scale constant.
    if (!isfinite(received[i])) {
      lumo_log(LUMO_LOG_WARN, LUMO_TAG_EFFECT, "EFFECT_CMD_SET_PARAM: non-finite gain ignored");
      return -EINVAL;
    }
  }
  // A short vector replaces only the first `count` bands; the rest keep their earlier values.
  // Without an equalizer the gains just wait in user_gains until init_for_rate() creates one and
  // sends them.
  memcpy(context->user_gains, received, count * sizeof(float));
  if (context->eq != nullptr) send_gains(context);
  return 0;
}

void request_pause(lumo_eq_context_t* context) {
  lumo_log(LUMO_LOG_DEBUG, LUMO_TAG_EFFECT, "%p sid %d, LUMO_EQ_TO_PAUSE %d, %d",
           static_cast<void*>(context), context->session_id, context->vol_state,
           context->mute_state);
  // The request changes nothing while vol_state is 1 or mute_state is 2; otherwise vol_state
  // becomes 0. The log line above shows the values before this change.
  if (context->vol_state != 1 && context->mute_state != 2) context->vol_state = 0;
}

// Picks the action by the identifier that follows the effect_param_t header. An unknown identifier
// is not an error: the status word is 0. The return value is 0 in every case, so a refused gain
// vector shows only in the reply.
int32_t set_param(lumo_eq_context_t* context, uint32_t cmd_size, const void* cmd_data,
                  void* reply_data) {
  int32_t status = 0;
  switch (read_i32(cmd_data, sizeof(effect_param_t))) {
    case kParamGains:
      status = set_gains(context, cmd_size, cmd_data);
      break;
    case kParamPause:
      request_pause(context);
      break;
    default:
      break;
  }
  write_i32(reply_data, 0, status);
  return 0;
}

int32_t get_param(lumo_eq_context_t* context, const void* cmd_data, uint32_t* reply_size,
                  void* reply_data) {
  const uint32_t psize = static_cast<uint32_t>(read_i32(cmd_data, offsetof(effect_param_t, psize)));
  const int32_t id = read_i32(cmd_data, sizeof(effect_param_t));
  const bool status_text = psize == sizeof(int32_t) && id == kParamStatusText;
  // The table guarantees room for the header and four bytes only, so the longer text reply is
  // checked here, before the first write. On failure the reply and its size are untouched.
  if (status_text && *reply_size < kParamHeader + kStatusTextSize) return -EINVAL;

  // Echoes the header and identifier back; memmove permits the reply to overlap the command. psize
  // and id were read into locals beforehand, so overwriting the command does no harm.
  memmove(reply_data, cmd_data, kParamHeader);
  write_i32(reply_data, offsetof(effect_param_t, status), 0);
  *reply_size = kParamHeader;
  // An identifier of another size is reported in the status field of the reply, while the call
  // itself still returns 0 with a header-only reply.
  if (psize != sizeof(int32_t)) {
    write_i32(reply_data, offsetof(effect_param_t, status), -EINVAL);
    return 0;
  }
  if (!status_text) return 0;

  char* text = static_cast<char*>(reply_data) + kParamHeader;
  if (context->eq != nullptr) {
    snprintf(text, kStatusTextSize, "sid: %d  en: %d  dev: 0x%x  state: %d  mute: %d  ver: %s",
             context->session_id, context->enabled, context->device, context->active,
             context->mute_state, LUMO_EQ_VERSION_TEXT);
  } else {
    snprintf(text, kStatusTextSize, "Not working!! sid: %d  dev: 0x%x", context->session_id,
             context->device);
  }
  // vsize reports the full 256 bytes of the text field, not the length of the string; the reader
  // finds the end by the terminator that snprintf writes.
  write_i32(reply_data, offsetof(effect_param_t, vsize), static_cast<int32_t>(kStatusTextSize));
  *reply_size += kStatusTextSize;
  return 0;
}

// AUDIO_DEVICE_NONE keeps the previous device. A real change resends the gains, since the device
// decides whether the two lowest bands are zeroed.
void set_device(lumo_eq_context_t* context, audio_devices_t device) {
  if (device == AUDIO_DEVICE_NONE) {
    lumo_log(LUMO_LOG_WARN, LUMO_TAG_EFFECT, "EFFECT_CMD_SET_DEVICE invalid device");
    return;
  }
  if (device == context->device) return;
  context->device = device;
  if (context->eq != nullptr) send_gains(context);
  lumo_log(LUMO_LOG_DEBUG, LUMO_TAG_EFFECT, "EFFECT_CMD_SET_DEVICE: %#x", device);
}

void set_audio_mode(lumo_eq_context_t* context, audio_mode_t mode) {
  if (mode == context->audio_mode) return;
  context->audio_mode = mode;
  // Leaving normal mode clears `active` but not `enabled`, so returning to normal mode makes the
  // effect active again without another enable command.
  context->active = effect_can_run(context) ? 1 : 0;
  lumo_log(LUMO_LOG_DEBUG, LUMO_TAG_EFFECT, "EFFECT_CMD_SET_AUDIO_MODE: %p %d %d",
           static_cast<void*>(context), mode, context->active);
}

}  // namespace

int32_t command(effect_handle_t self, uint32_t cmd_code, uint32_t cmd_size, void* cmd_data,
                uint32_t* reply_size, void* reply_data) {
  auto* context = reinterpret_cast<lumo_eq_context_t*>(self);
  // The handle is taken to be the address of the context itself. State 0 refuses every command; 1
  // is disabled and 2 is enabled, and only the enable and disable cases below move between those
  // two.
  if (context == nullptr || context->state == 0) return -EINVAL;
  const command_sizes* sizes = find_sizes(cmd_code);
  if (sizes == nullptr) return 0;
  if (!check_sizes(*sizes, cmd_size, cmd_data, reply_size, reply_data)) return -EINVAL;

  switch (cmd_code) {
    case EFFECT_CMD_INIT:
      reply_status_if_given(reply_size, reply_data, 0);
      return 0;
    case EFFECT_CMD_SET_CONFIG: {
      effect_config_t config;
      // Copied to a local because cmd_data need not be aligned for effect_config_t.
      memcpy(&config, cmd_data, sizeof(config));
      write_i32(reply_data, 0, configure_context(context, &config));
      return 0;
    }
    case EFFECT_CMD_ENABLE:
      // Enabling twice, or disabling while not enabled, returns -ENOSYS and leaves the reply word
      // unwritten, so a caller must look at the return value first.
      if (context->state != 1) return -ENOSYS;
      context->enabled = 1;
      context->state = 2;
      context->active = effect_can_run(context) ? 1 : 0;
      write_i32(reply_data, 0, 0);
      lumo_log(LUMO_LOG_DEBUG, LUMO_TAG_EFFECT, "EFFECT_CMD_ENABLE: %p %d",
               static_cast<void*>(context), context->active);
      return 0;
    case EFFECT_CMD_DISABLE:
      if (context->state != 2) return -ENOSYS;
      // Only flags and state change; the equalizer, its gains and the configuration survive for
      // the next enable.
      context->active = 0;
      context->enabled = 0;
      context->state = 1;
      write_i32(reply_data, 0, 0);
      lumo_log(LUMO_LOG_DEBUG, LUMO_TAG_EFFECT, "EFFECT_CMD_DISABLE: %p %d",
               static_cast<void*>(context), 0);
      return 0;
    case EFFECT_CMD_SET_PARAM:
      return set_param(context, cmd_size, cmd_data, reply_data);
    case EFFECT_CMD_GET_PARAM:
      return get_param(context, cmd_data, reply_size, reply_data);
    case EFFECT_CMD_SET_DEVICE:
      set_device(context, static_cast<audio_devices_t>(read_i32(cmd_data, 0)));
      reply_status_if_given(reply_size, reply_data, 0);
      return 0;
    case EFFECT_CMD_SET_AUDIO_MODE:
      set_audio_mode(context, read_i32(cmd_data, 0));
      reply_status_if_given(reply_size, reply_data, 0);
      return 0;
    default:  // EFFECT_CMD_RESET
      return 0;
  }
}

// ---- Exported front-end functions --------------------------------------------

int32_t configure(lumo_eq_context_t* context, effect_config_t* config) {
  // Adds the null checks that configure_context() leaves to its callers; the command path needs
  // none, having a valid context and a local config.
  if (context == nullptr || config == nullptr) return -EINVAL;
  return configure_context(context, config);
}

int32_t init(lumo_eq_context_t* context, unsigned int sample_rate) {
  if (context == nullptr) return -EINVAL;
  return init_for_rate(context, sample_rate);
}

void update_gains(float* gains, float* user_gains, audio_devices_t device) {
  if (gains == nullptr || user_gains == nullptr) return;
  apply_gains(gains, user_gains, device);
}

int is_support_audiomode(audio_mode_t mode) { return mode == AUDIO_MODE_NORMAL ? 1 : 0; }

int is_support_effect(lumo_eq_context_t* context) {
  return context != nullptr && effect_can_run(context) ? 1 : 0;
}

int is_gains_changed(int* old_gains, float* new_gains) {
  if (old_gains == nullptr || new_gains == nullptr) return 0;
  for (int i = 0; i < LUMO_EQ_BANDS; ++i) {
    // Written as a negated equality so that a NaN in new_gains counts as a change. The old gains
    // are whole numbers converted to float: 3 against 3.0 is unchanged, 3 against 3.5 is changed.
    if (!(static_cast<float>(old_gains[i]) == new_gains[i])) return 1;
  }
  return 0;
}
