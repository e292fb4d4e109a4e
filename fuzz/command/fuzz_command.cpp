// The effect as a hostile caller sees it: up to four instances created,
// interleaved and released in any order through the library record or the
// factory's exported functions, each sent any sequence of commands (any
// code, any cmd_size and payload, any reply size, null or real pointers) and
// process calls (any frame count, in place or not, in the format last
// configured), plus long generated stretches (silence, a constant, a sine,
// noise) that reach the silence gate, the RMS limiter's ramp and the
// statistics period, the exported helpers, eq_wrapper_reserve, and the PCM
// dump into a scratch folder emptied after every input. Every buffer is
// allocated to exactly the size the call declares, so the sanitizer sees a
// single byte read or written too far. A command or a reservation can be
// sent with one of its allocations failing (failing_alloc.h), the same one
// in both effects of a pair.
//
// Each instance is a pair run in lockstep under two kernel sets that the
// input picks: every command result, reply and output must be the same.
#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "effect/framework_api.h"
#include "effect/lumo_eq.h"
#include "eq/eq_wrapper_internal.h"
#include "failing_alloc.h"
#include "fuzz_input.h"
#include "kernel_choice.h"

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

// One instance as two effects in lockstep: `a` always runs under the first
// kernel set of the input, `b` under the second.
struct Twin {
  effect_handle_t a = nullptr;
  effect_handle_t b = nullptr;
  uint32_t format = AUDIO_FORMAT_PCM_FLOAT;  // what the effect reads and writes
};

constexpr int kMaxInstances = 4;

struct Session {
  lumo_fuzz::KernelPair kernels;
  Twin fx[kMaxInstances];
  int count = 0;
  size_t frame_budget = 1 << 16;       // frames the input spells out byte by byte
  size_t generated_budget = 1 << 18;   // frames of generated signal (about 5.5 s at 48 kHz)
  // The allocation that fails in each effect of the next command or
  // reservation (failing_alloc.h); -1: none.
  int failing_allocation = -1;
};

// The armed failure, for one step only.
int take_failure(Session& s) {
  const int k = s.failing_allocation;
  s.failing_allocation = -1;
  return k;
}

lumo_eq_context_t* context_of(effect_handle_t h) { return reinterpret_cast<lumo_eq_context_t*>(h); }

Twin* pick_instance(Session& s, uint8_t op) {
  if (s.count == 0) return nullptr;
  return &s.fx[(op >> 5) % s.count];
}

// A copy of a buffer that may be null, for the second effect of a twin.
struct Copy {
  Buffer buffer;
  Copy(const Buffer& from, size_t size) : buffer(size, from.data == nullptr) {
    if (buffer.data != nullptr && size > 0) std::memcpy(buffer.data, from.data, size);
  }
};

void send_command(Twin& t, Input& in, int failing_allocation) {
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
  Copy cmd_b(cmd, cmd_size);
  Copy reply_b(reply, reply_size);
  if (reply.data != nullptr) {
    std::memset(reply.data, 0xA5, reply_size);
    std::memset(reply_b.buffer.data, 0xA5, reply_size);
  }
  uint32_t declared = reply_size;
  uint32_t reply_size_b = reply_size;
  lumo_fuzz::fail_allocation(failing_allocation);
  int32_t result = (*t.a)->command(t.a, code, cmd_size, cmd.data,
                                   null_reply_size ? nullptr : &reply_size, reply.data);
  lumo_fuzz::fail_allocation(failing_allocation);
  int32_t result_b = (*t.b)->command(t.b, code, cmd_size, cmd_b.buffer.data,
                                     null_reply_size ? nullptr : &reply_size_b, reply_b.buffer.data);
  lumo_fuzz::fail_allocation(-1);
  // The reply size may shrink to what was written, never grow past the buffer.
  if (reply_size > declared) lumo_fuzz::fail("reply size grew past the reply buffer");
  if (result != result_b || reply_size != reply_size_b) lumo_fuzz::fail("twins answered a command differently");
  if (reply.data != nullptr) lumo_fuzz::check_same(reply.data, reply_b.buffer.data, declared, "twins replied differently");

  if (code == EFFECT_CMD_SET_CONFIG && result == 0 && reply.data != nullptr && declared >= 4 &&
      cmd.data != nullptr && cmd_size >= sizeof(effect_config_t)) {
    int32_t status;
    std::memcpy(&status, reply.data, 4);
    effect_config_t config;
    std::memcpy(&config, cmd.data, sizeof config);
    if (status == 0) t.format = config.inputCfg.format;
  }
}

// Runs one process call on both effects of the twin, each on its own copy
// of the buffers, and compares what they return and write.
void process_twin(const Session& s, Twin& t, audio_buffer_t* in_a, audio_buffer_t* out_a,
                  audio_buffer_t* in_b, audio_buffer_t* out_b, size_t out_bytes) {
  lumo_fuzz::use(s.kernels.first);
  int32_t result_a = (*t.a)->process(t.a, in_a, out_a);
  lumo_fuzz::use(s.kernels.second);
  int32_t result_b = (*t.b)->process(t.b, in_b, out_b);
  if (result_a != result_b) lumo_fuzz::fail("twins' process results differ");
  if (out_a != nullptr && out_a->raw != nullptr && out_b->raw != nullptr) {
    lumo_fuzz::check_same(out_a->raw, out_b->raw, out_bytes, "kernel sets wrote different output");
  }
}

void call_process(const Session& s, Twin& t, size_t* frame_budget, Input& in) {
  uint8_t shape = in.u8();
  size_t frames = in.u16() % 4097;
  if (frames > *frame_budget) frames = *frame_budget;
  *frame_budget -= frames;
  size_t out_frames = (shape & 0x01) ? in.u16() % 4097 : frames;
  if (out_frames > frames + 64) out_frames = frames;
  bool in_place = (shape & 0x02) != 0;
  size_t sample_bytes = bytes_per_sample(t.format);
  size_t in_bytes = frames * 2 * sample_bytes;
  size_t out_bytes = out_frames * 2 * sample_bytes;
  Buffer in_samples(in_bytes, (shape & 0x04) != 0);
  Buffer out_samples(out_bytes, in_place || (shape & 0x08) != 0);
  if (in_samples.data != nullptr) in.take(in_samples.data, in_bytes);
  if (out_samples.data != nullptr) in.take(out_samples.data, out_bytes);
  Copy in_b(in_samples, in_bytes);
  Copy out_b(out_samples, out_bytes);

  audio_buffer_t records[4];
  const Buffer* ins[2] = {&in_samples, &in_b.buffer};
  const Buffer* outs[2] = {&out_samples, &out_b.buffer};
  audio_buffer_t* args[4];
  for (int k = 0; k < 2; ++k) {
    audio_buffer_t& in_buffer = records[2 * k];
    audio_buffer_t& out_buffer = records[2 * k + 1];
    in_buffer.frameCount = frames;
    in_buffer.raw = ins[k]->data;
    out_buffer.frameCount = in_place ? frames : out_frames;
    out_buffer.raw = in_place ? ins[k]->data : outs[k]->data;
    // In place, the audio server may pass one buffer record twice.
    audio_buffer_t* out_record = (in_place && (shape & 0x40)) ? &in_buffer : &out_buffer;
    args[2 * k] = (shape & 0x10) ? nullptr : &in_buffer;
    args[2 * k + 1] = (shape & 0x20) ? nullptr : out_record;
  }
  process_twin(s, t, args[0], args[1], args[2], args[3], in_place ? in_bytes : out_bytes);
}

// ---- Generated stretches ------------------------------------------------------

// The next sample of a generated signal, in [-level, level].
struct Generator {
  uint8_t kind;  // 0 silence, 1 a constant, 2 a sine, 3 noise
  float level;
  double phase = 0.0;
  double phase_step;
  uint32_t state;

  float next() {
    switch (kind & 3) {
      case 0:
        return 0.0f;
      case 1:
        return level;
      case 2:
        phase += phase_step;
        if (phase > 6.283185307179586) phase -= 6.283185307179586;
        return level * static_cast<float>(std::sin(phase));
      default:
        state = state * 1664525u + 1013904223u;
        return level * (static_cast<float>(static_cast<int32_t>(state) >> 8) / 8388608.0f);
    }
  }
};

// Writes x as one sample in `format`, as the stream would carry it: an
// integer format holds full scale at most, and no NaN (0 stands in).
void store_sample(uint8_t* at, uint32_t format, float x) {
  const float clamped = std::isnan(x) ? 0.0f : (x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x));
  switch (format) {
    case AUDIO_FORMAT_PCM_FLOAT:
      std::memcpy(at, &x, 4);
      return;
    case AUDIO_FORMAT_PCM_16_BIT: {
      int16_t v = static_cast<int16_t>(clamped * 32767.0f);
      std::memcpy(at, &v, 2);
      return;
    }
    case AUDIO_FORMAT_PCM_8_24_BIT: {
      int32_t v = static_cast<int32_t>(clamped * 8388607.0f);
      std::memcpy(at, &v, 4);
      return;
    }
    default: {
      int32_t v = static_cast<int32_t>(static_cast<double>(clamped) * 2147483647.0);
      std::memcpy(at, &v, bytes_per_sample(format));  // little-endian: the low bytes
      return;
    }
  }
}

// A SET_PARAM of ten gains in dB to both effects of a twin.
void send_gains(Twin& t, const float* gains) {
  uint8_t cmd[16 + 40];
  const uint32_t header[4] = {0, 4, 40, 100};
  std::memcpy(cmd, header, 16);
  std::memcpy(cmd + 16, gains, 40);
  for (effect_handle_t h : {t.a, t.b}) {
    int32_t status = 0;
    uint32_t reply_size = 4;
    (*h)->command(h, EFFECT_CMD_SET_PARAM, sizeof cmd, cmd, &reply_size, &status);
  }
}

// Many buffers of a generated signal on one instance, or round robin on all
// of them, optionally with a new gain vector before every buffer: the long
// stretches that muting, the RMS limiter's envelope and the statistics
// period need would cost megabytes of input spelled out.
void generated_stretch(Session& s, uint8_t op, Input& in) {
  uint8_t shape = in.u8();
  Generator gen;
  gen.kind = in.u8();
  gen.level = static_cast<float>(in.u8()) / 128.0f;  // up to about +6 dBFS
  gen.phase_step = 6.283185307179586 * (20.0 + 80.0 * in.u8()) / 48000.0;
  gen.state = in.u32();
  size_t frames = 1 + in.u16() % 4096;
  // Mostly a few buffers; thousands only when the shape asks, as they cost time.
  size_t buffers = 1 + ((shape & 0x80) ? in.u16() % 4096 : in.u8());
  // One sample of the stretch can be any bits at all (NaN, infinities, huge).
  const bool plant = (shape & 0x40) != 0;
  const float planted = in.f32();
  const size_t planted_at = in.u16() % (2 * frames);
  const size_t planted_buffer = in.u8();
  const bool round_robin = (shape & 0x20) != 0;
  const bool new_gains = (shape & 0x10) != 0;
  const bool in_place = (shape & 0x01) != 0;
  int next = (op >> 5) % (s.count > 0 ? s.count : 1);

  for (size_t b = 0; b < buffers && s.count > 0; ++b) {
    if (frames > s.generated_budget) return;
    s.generated_budget -= frames;
    Twin& t = s.fx[next];
    if (round_robin) next = (next + 1) % s.count;
    if (new_gains) {
      float gains[10];
      for (int j = 0; j < 10; ++j) gains[j] = static_cast<float>(static_cast<int>((b * 7 + j * 5) % 25) - 12);
      send_gains(t, gains);
    }
    const size_t sample_bytes = bytes_per_sample(t.format);
    const size_t bytes = frames * 2 * sample_bytes;
    Buffer in_a(bytes, false);
    Buffer out_a(bytes, in_place);
    for (size_t i = 0; i < 2 * frames; ++i) {
      float x = gen.next();
      if (plant && b == planted_buffer && i == planted_at) x = planted;
      store_sample(in_a.data + i * sample_bytes, t.format, x);
    }
    if (out_a.data != nullptr) std::memset(out_a.data, 0, bytes);
    Copy in_b(in_a, bytes);
    Copy out_b(out_a, bytes);
    audio_buffer_t records[4];
    records[0].frameCount = records[1].frameCount = records[2].frameCount = records[3].frameCount = frames;
    records[0].raw = in_a.data;
    records[1].raw = in_place ? in_a.data : out_a.data;
    records[2].raw = in_b.buffer.data;
    records[3].raw = in_place ? in_b.buffer.data : out_b.buffer.data;
    process_twin(s, t, &records[0], &records[1], &records[2], &records[3], bytes);
  }
}

// ---- The factory's entry points and the exported helpers ------------------------

// The effect's UUID, another one, a near miss (one bit off) or null.
const effect_uuid_t* pick_uuid(Input& in, effect_uuid_t* storage) {
  uint8_t pick = in.u8();
  switch (pick & 3) {
    case 0:
      return &kUuid;
    case 1:
      *storage = kUuid;
      reinterpret_cast<uint8_t*>(storage)[in.u8() % sizeof *storage] ^= static_cast<uint8_t>(1u << (pick >> 5));
      return storage;
    case 2:
      in.take(storage, sizeof *storage);
      return storage;
    default:
      return nullptr;
  }
}

bool is_own_uuid(const effect_uuid_t* uuid) {
  return uuid != nullptr && std::memcmp(uuid, &kUuid, sizeof kUuid) == 0;
}

void read_floats(Input& in, float* v, int n) {
  for (int j = 0; j < n; ++j) v[j] = (in.u8() & 3) ? static_cast<float>(static_cast<int8_t>(in.u8())) / 4.0f : in.f32();
}

void call_entry_point(Session& s, uint8_t op, Input& in) {
  effect_uuid_t storage;
  effect_descriptor_t descriptor;
  Twin* t = pick_instance(s, op);
  uint8_t which = in.u8();
  bool null_out = (which & 0x80) != 0;
  switch ((which & 15) % 11) {
    case 0: {  // another UUID, or null pointers: refused, nothing made
      const effect_uuid_t* uuid = pick_uuid(in, &storage);
      if (is_own_uuid(uuid) && !null_out) break;  // creation is the lifecycle's
      effect_handle_t handle = nullptr;
      int32_t r = EffectCreate(uuid, static_cast<int32_t>(in.u32()), 0, null_out ? nullptr : &handle);
      if (r == 0 || handle != nullptr) lumo_fuzz::fail("EffectCreate accepted a wrong UUID or a null pointer");
      break;
    }
    case 1: {
      const effect_uuid_t* uuid = pick_uuid(in, &storage);
      int32_t r = (which & 0x40) ? EffectGetDescriptor(uuid, null_out ? nullptr : &descriptor)
                                 : AELI.get_descriptor(uuid, null_out ? nullptr : &descriptor);
      if ((r == 0) != (is_own_uuid(uuid) && !null_out)) lumo_fuzz::fail("EffectGetDescriptor answered wrongly");
      break;
    }
    case 2: {
      uint32_t index = (which & 0x40) ? in.u32() : 0;
      int32_t r = EffectQueryEffect(index, null_out ? nullptr : &descriptor);
      if ((r == 0) != (index == 0 && !null_out)) lumo_fuzz::fail("EffectQueryEffect answered wrongly");
      break;
    }
    case 3: {
      uint32_t count = 0;
      int32_t r = EffectQueryNumberEffects(null_out ? nullptr : &count);
      if (null_out ? r == 0 : (r != 0 || count != 1)) lumo_fuzz::fail("EffectQueryNumberEffects answered wrongly");
      break;
    }
    case 4:
      if (EffectRelease(nullptr) == 0) lumo_fuzz::fail("EffectRelease accepted a null handle");
      break;
    case 5: {  // configure on both effects of a twin
      if (t == nullptr) break;
      uint8_t cmd[sizeof(effect_config_t)];
      std::memset(cmd, 0, sizeof cmd);
      fill_config(in, cmd, sizeof cmd);
      effect_config_t config_a, config_b;
      std::memcpy(&config_a, cmd, sizeof cmd);
      std::memcpy(&config_b, cmd, sizeof cmd);
      int32_t r = configure(context_of(t->a), &config_a);
      if (r != configure(context_of(t->b), &config_b)) lumo_fuzz::fail("twins configured differently");
      if (r == 0) t->format = config_a.inputCfg.format;
      break;
    }
    case 6: {
      if (t == nullptr) break;
      unsigned int rate = pick_rate(in);
      if (init(context_of(t->a), rate) != init(context_of(t->b), rate)) lumo_fuzz::fail("twins' init differs");
      break;
    }
    case 7: {
      float user[10], gains[10];
      read_floats(in, user, 10);
      uint32_t device = (which & 0x40) ? in.u32() : 2;
      if (which & 0x20) {
        update_gains(user, user, device);
      } else {
        update_gains(gains, user, device);
      }
      break;
    }
    case 8:
      is_support_audiomode(static_cast<audio_mode_t>(in.u32()));
      break;
    case 9:
      if (t != nullptr && is_support_effect(context_of(t->a)) != is_support_effect(context_of(t->b))) {
        lumo_fuzz::fail("twins' support differs");
      }
      break;
    default: {
      int old_gains[10];
      float new_gains[10];
      for (int& g : old_gains) g = static_cast<int8_t>(in.u8());
      read_floats(in, new_gains, 10);
      int r = is_gains_changed(old_gains, new_gains);
      if (r != 0 && r != 1) lumo_fuzz::fail("is_gains_changed is not 0 or 1");
      break;
    }
  }
}

// ---- Instances ------------------------------------------------------------------

effect_handle_t create(bool exported, int32_t session_id) {
  effect_handle_t h = nullptr;
  int32_t r = exported ? EffectCreate(&kUuid, session_id, 0, &h) : AELI.create_effect(&kUuid, session_id, 0, &h);
  if (r != 0 || h == nullptr) lumo_fuzz::fail("EffectCreate refused the effect's own UUID");
  return h;
}

void release(bool exported, effect_handle_t h) {
  int32_t r = exported ? EffectRelease(h) : AELI.release_effect(h);
  if (r != 0) lumo_fuzz::fail("EffectRelease refused a live instance");
}

void add_instance(Session& s, bool exported, int32_t session_id) {
  if (s.count == kMaxInstances) return;
  Twin& t = s.fx[s.count++];
  t = Twin();
  t.a = create(exported, session_id);
  t.b = create(exported, session_id);
}

void remove_instance(Session& s, uint8_t op, bool exported) {
  Twin* t = pick_instance(s, op);
  if (t == nullptr) return;
  release(exported, t->a);
  release(exported, t->b);
  *t = s.fx[--s.count];  // the last one takes the freed place
}

void lifecycle(Session& s, uint8_t op, Input& in) {
  uint8_t which = in.u8();
  bool exported = (which & 0x10) != 0;
  switch (which & 3) {
    case 0:
      add_instance(s, exported, static_cast<int32_t>(in.u32()));
      break;
    case 1:
      remove_instance(s, op, exported);
      break;
    default: {
      if ((which & 0x0F) == 0x0B) {  // the next command or reservation runs short of memory
        s.failing_allocation = in.u8() % 32;
        break;
      }
      Twin* t = pick_instance(s, op);
      if (t == nullptr) break;
      effect_descriptor_t descriptor;
      (*t->a)->get_descriptor(t->a, (which & 4) ? nullptr : &descriptor);
      break;
    }
  }
}

void reserve(Session& s, uint8_t op, Input& in) {
  Twin* t = pick_instance(s, op);
  if (t == nullptr) return;
  size_t frames = in.u32() % (1u << 17);
  const int failing = take_failure(s);
  lumo_fuzz::fail_allocation(failing);
  eq_wrapper_reserve(context_of(t->a)->eq, frames);
  lumo_fuzz::fail_allocation(failing);
  eq_wrapper_reserve(context_of(t->b)->eq, frames);
  lumo_fuzz::fail_allocation(-1);
}

// ---- The PCM dump ---------------------------------------------------------------

void empty_folder(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    unlink((folder + "/" + entry->d_name).c_str());
  }
  closedir(dir);
}

// A scratch folder for the dump files, made once per process and removed
// when it ends.
struct ScratchFolder {
  std::string path;
  ScratchFolder() {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    path = std::string(base) + "/lumo_fuzz_dump_XXXXXX";
    if (mkdtemp(&path[0]) == nullptr) lumo_fuzz::fail("no scratch folder for the dump");
  }
  ~ScratchFolder() {
    empty_folder(path);
    rmdir(path.c_str());
  }
};

const std::string& dump_folder() {
  static const ScratchFolder folder;
  return folder.path;
}

// The dump switch for this input: off for most, on into the scratch folder
// for some, and on into a folder that does not exist for a few. The library
// reads it at each configuration.
void set_dump(uint8_t pick) {
  switch (pick & 15) {
    case 0:
    case 1:
      setenv("AUDIO_LUMO_EQ_DUMP", "1", 1);
      setenv("LUMO_EQ_DUMP_DIR", dump_folder().c_str(), 1);
      break;
    case 2:
      setenv("AUDIO_LUMO_EQ_DUMP", "1", 1);
      setenv("LUMO_EQ_DUMP_DIR", (dump_folder() + "/missing/folder").c_str(), 1);
      break;
    default:
      setenv("AUDIO_LUMO_EQ_DUMP", "0", 1);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  Session s;
  s.kernels = lumo_fuzz::pick_kernels(in);
  set_dump(in.u8());
  add_instance(s, false, static_cast<int32_t>(in.u32()));
  int steps = 0;
  while (!in.empty() && steps++ < 256) {
    uint8_t op = in.u8();
    Twin* t = pick_instance(s, op);
    switch (op & 7) {
      case 0:
      case 1:
        if (t != nullptr) send_command(*t, in, take_failure(s));
        break;
      case 2:
      case 3:
        if (t != nullptr) call_process(s, *t, &s.frame_budget, in);
        break;
      case 4:
        generated_stretch(s, op, in);
        break;
      case 5:
        call_entry_point(s, op, in);
        break;
      case 6:
        lifecycle(s, op, in);
        break;
      default:
        reserve(s, op, in);
        break;
    }
  }
  while (s.count > 0) remove_instance(s, 0, (steps & 1) != 0);
  empty_folder(dump_folder());
  return 0;
}
