// The effect as a hostile caller sees it: one instance created through the
// library record, then any sequence of commands (any code, any cmd_size and
// payload, any reply size, null or real pointers) and process calls (any
// frame count, in place or not, in the format last configured), then
// release. Every buffer is allocated to exactly the size the call declares,
// so the sanitizer sees a single byte read or written too far.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "effect/framework_api.h"
#include "fuzz_input.h"

extern "C" audio_effect_library_t AELI;

namespace {

using lumo_fuzz::Input;

const effect_uuid_t kUuid = {0x40050b20, 0x6999, 0x11e0, 0xb0d8, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x35}};

// A buffer of exactly `size` bytes (malloc(0) included: any access is seen),
// or null; freed when it goes out of scope.
struct Buffer {
  uint8_t* data = nullptr;
  Buffer(size_t size, bool null) {
    if (!null) data = static_cast<uint8_t*>(std::malloc(size));
  }
  ~Buffer() { std::free(data); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
};

// Largest buffer the fuzzer allocates: a declared size beyond what was
// allocated is a lie no callee can detect, so sizes stay honest.
constexpr uint32_t kMaxBytes = 1024;

uint32_t pick_code(Input& in) {
  uint8_t pick = in.u8();
  if (pick < 0xE0) return pick % 24;  // the framework's commands and a few beyond
  if (pick < 0xF0) return EFFECT_CMD_FIRST_PROPRIETARY + (pick & 3);
  return in.u32();
}

uint32_t pick_rate(Input& in) {
  static const uint32_t kRates[] = {48000, 44100, 96000, 32000, 8000, 0, 0xFFFFFFFFu, 192000, 1, 44099, 96001};
  uint8_t pick = in.u8();
  if (pick < 0xF0) return kRates[pick % (sizeof kRates / sizeof kRates[0])];
  return in.u32();
}

uint8_t pick_small(Input& in, const uint8_t* likely, size_t count) {
  uint8_t pick = in.u8();
  return pick < 0xE0 ? likely[pick % count] : in.u8();
}

// A configuration that is mostly well formed, so that the deeper paths are
// reached, with every field open to any value.
void fill_config(Input& in, uint8_t* cmd, uint32_t size) {
  effect_config_t config;
  std::memset(&config, 0, sizeof config);
  static const uint8_t kFormats[] = {5, 1, 4, 3, 0, 2, 6};
  static const uint8_t kAccess[] = {1, 0, 2, 3};
  static const uint32_t kMasks[] = {3, 3, 3, 1, 0, 0x3F, 0xC};
  uint8_t format = pick_small(in, kFormats, sizeof kFormats);
  config.inputCfg.samplingRate = pick_rate(in);
  config.inputCfg.channels = kMasks[in.u8() % 7];
  config.inputCfg.format = format;
  config.inputCfg.accessMode = pick_small(in, kAccess, 2);
  config.outputCfg.samplingRate = (in.u8() & 7) ? config.inputCfg.samplingRate : pick_rate(in);
  config.outputCfg.channels = (in.u8() & 7) ? config.inputCfg.channels : kMasks[in.u8() % 7];
  config.outputCfg.format = (in.u8() & 7) ? format : pick_small(in, kFormats, sizeof kFormats);
  config.outputCfg.accessMode = pick_small(in, kAccess + 1, 3);
  config.inputCfg.mask = config.outputCfg.mask = EFFECT_CONFIG_ALL;
  std::memcpy(cmd, &config, size < sizeof config ? size : sizeof config);
}

uint32_t pick_param_size(Input& in) {
  static const uint32_t kSizes[] = {4, 4, 0, 8, 2, 0xDDDDDDDDu, 0xFFFFFFFFu, 0xFFFFFFFCu, 0x80000000u};
  uint8_t pick = in.u8();
  return pick < 0xF0 ? kSizes[pick % (sizeof kSizes / sizeof kSizes[0])] : in.u32();
}

// An effect_param_t: header, identifier, then gains or raw bytes.
void fill_param(Input& in, uint8_t* cmd, uint32_t size, uint32_t vsize) {
  uint32_t words[4];
  words[0] = in.u32();
  words[1] = pick_param_size(in);
  words[2] = (in.u8() & 3) ? vsize : pick_param_size(in);
  static const uint32_t kIds[] = {100, 100, 200, 201, 0, 7, 0xFFFFFFFFu};
  uint8_t pick = in.u8();
  words[3] = pick < 0xF0 ? kIds[pick % 7] : in.u32();
  std::memcpy(cmd, words, size < sizeof words ? size : sizeof words);
  for (uint32_t at = 16; at + 4 <= size; at += 4) {
    float gain = (in.u8() & 3) ? static_cast<float>(static_cast<int8_t>(in.u8())) / 10.0f : in.f32();
    std::memcpy(cmd + at, &gain, 4);
  }
}

uint32_t natural_cmd_size(uint32_t code, Input& in, uint32_t* vsize) {
  switch (code) {
    case EFFECT_CMD_SET_CONFIG:
      return sizeof(effect_config_t);
    case EFFECT_CMD_SET_DEVICE:
    case EFFECT_CMD_SET_AUDIO_MODE:
      return 4;
    case EFFECT_CMD_SET_PARAM:
    case EFFECT_CMD_GET_PARAM:
      *vsize = 4 * (in.u8() % 12);
      return 16 + *vsize;
    default:
      return 0;
  }
}

uint32_t natural_reply_size(uint32_t code) {
  switch (code) {
    case EFFECT_CMD_GET_PARAM:
      return 16 + 256;
    case EFFECT_CMD_RESET:
      return 0;
    default:
      return 4;
  }
}

size_t bytes_per_sample(uint32_t format) {
  switch (format) {
    case AUDIO_FORMAT_PCM_16_BIT:
      return 2;
    case AUDIO_FORMAT_PCM_8_BIT:
      return 1;
    case AUDIO_FORMAT_PCM_24_BIT_PACKED:
      return 3;
    default:
      return 4;
  }
}

struct Session {
  effect_handle_t effect;
  uint32_t format = AUDIO_FORMAT_PCM_FLOAT;  // what the effect reads and writes
  size_t frame_budget = 1 << 16;
};

void send_command(Session& s, Input& in) {
  uint32_t code = pick_code(in);
  uint8_t shape = in.u8();
  uint32_t vsize = 0;
  uint32_t cmd_size;
  switch (shape & 3) {
    case 0:
    case 1:
      cmd_size = natural_cmd_size(code, in, &vsize);
      break;
    case 2:
      cmd_size = in.u8() % 24;
      break;
    default:
      cmd_size = in.u16() % (kMaxBytes + 1);
      break;
  }
  Buffer cmd(cmd_size, (shape & 0x04) != 0);
  if (cmd.data != nullptr) {
    bool structured = (shape & 0x08) == 0;
    if (structured && code == EFFECT_CMD_SET_CONFIG) {
      std::memset(cmd.data, 0, cmd_size);
      fill_config(in, cmd.data, cmd_size);
    } else if (structured && (code == EFFECT_CMD_SET_PARAM || code == EFFECT_CMD_GET_PARAM)) {
      std::memset(cmd.data, 0, cmd_size);
      fill_param(in, cmd.data, cmd_size, vsize);
    } else {
      in.take(cmd.data, cmd_size);
    }
  }

  static const uint32_t kOddReplies[] = {0, 1, 3, 4, 16, 19, 20, 271, 272, 273};
  uint32_t reply_size;
  switch ((shape >> 4) & 3) {
    case 0:
    case 1:
      reply_size = natural_reply_size(code);
      break;
    case 2:
      reply_size = kOddReplies[in.u8() % 10];
      break;
    default:
      reply_size = in.u16() % (kMaxBytes + 1);
      break;
  }
  bool null_reply_size = (shape & 0x40) != 0 && (in.u8() & 1);
  Buffer reply(reply_size, (shape & 0x80) != 0);
  uint32_t declared = reply_size;
  int32_t result = (*s.effect)->command(s.effect, code, cmd_size, cmd.data,
                                        null_reply_size ? nullptr : &reply_size, reply.data);
  // The reply size may shrink to what was written, never grow past the buffer.
  if (reply_size > declared) lumo_fuzz::fail("reply size grew past the reply buffer");

  if (code == EFFECT_CMD_SET_CONFIG && result == 0 && reply.data != nullptr && declared >= 4 &&
      cmd.data != nullptr && cmd_size >= sizeof(effect_config_t)) {
    int32_t status;
    std::memcpy(&status, reply.data, 4);
    effect_config_t config;
    std::memcpy(&config, cmd.data, sizeof config);
    if (status == 0) s.format = config.inputCfg.format;
  }
}

void call_process(Session& s, Input& in) {
  uint8_t shape = in.u8();
  size_t frames = in.u16() % 4097;
  if (frames > s.frame_budget) frames = s.frame_budget;
  s.frame_budget -= frames;
  size_t out_frames = (shape & 0x01) ? in.u16() % 4097 : frames;
  if (out_frames > frames + 64) out_frames = frames;
  bool in_place = (shape & 0x02) != 0;
  size_t sample_bytes = bytes_per_sample(s.format);
  Buffer in_samples(frames * 2 * sample_bytes, (shape & 0x04) != 0);
  Buffer out_samples(out_frames * 2 * sample_bytes, in_place || (shape & 0x08) != 0);
  if (in_samples.data != nullptr) {
    in.take(in_samples.data, frames * 2 * sample_bytes);
  }
  if (out_samples.data != nullptr) {
    in.take(out_samples.data, out_frames * 2 * sample_bytes);
  }
  audio_buffer_t in_buffer;
  audio_buffer_t out_buffer;
  in_buffer.frameCount = frames;
  in_buffer.raw = in_samples.data;
  out_buffer.frameCount = in_place ? frames : out_frames;
  out_buffer.raw = in_place ? in_samples.data : out_samples.data;
  // In place, the audio server may pass one buffer record twice.
  audio_buffer_t* out_record = (in_place && (shape & 0x40)) ? &in_buffer : &out_buffer;
  (*s.effect)->process(s.effect, (shape & 0x10) ? nullptr : &in_buffer, (shape & 0x20) ? nullptr : out_record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  Session s;
  s.effect = nullptr;
  if (AELI.create_effect(&kUuid, static_cast<int32_t>(in.u32()), 0, &s.effect) != 0) lumo_fuzz::fail("EffectCreate refused the effect's own UUID");
  int steps = 0;
  while (!in.empty() && steps++ < 256) {
    uint8_t op = in.u8();
    if (op & 1) {
      send_command(s, in);
    } else if (op & 2) {
      call_process(s, in);
    } else {
      effect_descriptor_t descriptor;
      (*s.effect)->get_descriptor(s.effect, (op & 4) ? nullptr : &descriptor);
    }
  }
  AELI.release_effect(s.effect);
  return 0;
}
