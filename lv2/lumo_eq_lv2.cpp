// "LUMO EQ" as an LV2 plugin: the EQ wrapper run directly, bit for bit the
// equalizer of the phone.
//
// On the phone the equalizer sees the mixer's fixed 20 ms period, and the RMS
// limiter counts its time constants in blocks, so the plugin re-blocks the
// host's audio, whatever sizes `run` is called with, into blocks of 20 ms.
// One interleaved block buffer is the FIFO: each frame that comes in takes
// the place of the processed frame that goes out, and a full buffer is
// equalized in place. That costs one block of latency, plus the peak
// limiter's look-ahead of L - 1 samples. While the equalizer passes audio
// through (no band set, or the plugin disabled) the plugin delays it by those
// L - 1 samples itself, so the latency that hosts compensate never changes.
//
// Everything is allocated at instantiation; `run` allocates nothing and
// takes no lock. (The library's debug lines, one per gain change, come from
// the audio thread; the host log shows them only when LUMO_EQ_LOG=debug.)
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/urid/urid.h>

#include "eq/eq_wrapper.h"
#include "eq/eq_wrapper_internal.h"
#include "lv2/lumo_eq_lv2.h"

namespace {

constexpr int kBands = 10;
constexpr int kMinRateHz = 44100;
constexpr int kMaxRateHz = 96000;
constexpr float kGainLimitDb = 15.0f;

struct lumo_eq_lv2_t {
  // Fixed at instantiation.
  int rate_hz;               // the rate the wrapper was made for
  void* eq;                  // EQ wrapper; null at rates it does not equalize
  uint32_t block_frames;     // N: 20 ms, the block the equalizer sees
  uint32_t limiter_delay;    // D = L - 1: the peak limiter's delay, 109 to 239 frames
  uint32_t latency;          // N + D while equalizing, 0 in plain pass-through
  LV2_Log_Logger logger;

  // Ports, as the host connected them (any may be null until it does).
  const float* in[2];
  float* out[2];
  const float* gain_db[kBands];
  const float* loudspeaker;
  const float* enabled;
  float* latency_port;

  // What the wrapper holds.
  float held_db[kBands];     // the vector last given to eq_wrapper_set_params
  bool used;                 // a block went through the wrapper since it was made

  // FIFO: N interleaved frames; frames [0, fill) are new input, the rest are
  // the processed frames of the previous block still to be sent out.
  float* block;
  uint32_t fill;

  // The plugin's own L - 1 frames of delay, interleaved, a ring that always
  // holds the last D frames the wrapper put out.
  float* delay;
  uint32_t delay_pos;
};

// Not-a-number and out-of-range control values must not reach the design:
// NaN reads as the default, anything else is held to the port's range.
float control_gain(const float* port) {
  if (port == nullptr) return 0.0f;
  const float value = *port;
  if (std::isnan(value)) return 0.0f;
  return std::fmin(std::fmax(value, -kGainLimitDb), kGainLimitDb);
}

// A toggle is on above zero; an unconnected one (or NaN) has its default.
bool control_toggle(const float* port, bool unconnected) {
  if (port == nullptr || std::isnan(*port)) return unconnected;
  return *port > 0.0f;
}

// The vector the equalizer should hold: the band gains, the two lowest bands
// off on the loudspeaker, everything off while the plugin is disabled (the
// wrapper's own cross-fade then takes the equalizer out without a click).
void wanted_gains(const lumo_eq_lv2_t* self, float* gains_db) {
  const bool enabled = control_toggle(self->enabled, true);
  const bool loudspeaker = control_toggle(self->loudspeaker, false);
  for (int band = 0; band < kBands; ++band) {
    const bool off = !enabled || (loudspeaker && band < 2);
    gains_db[band] = off ? 0.0f : control_gain(self->gain_db[band]);
  }
}

bool same_gains(const float* a, const float* b) {
  for (int band = 0; band < kBands; ++band) {
    if (!(a[band] == b[band])) return false;
  }
  return true;
}

bool all_bands_off(const float* gains_db) {
  for (int band = 0; band < kBands; ++band) {
    if (gains_db[band] != 0.0f) return false;
  }
  return true;
}

// Delays the N frames of the block by D through the ring.
void delay_block(lumo_eq_lv2_t* self) {
  float* frame = self->block;
  float* ring = self->delay;
  uint32_t pos = self->delay_pos;
  const uint32_t length = self->limiter_delay;
  for (uint32_t i = 0; i < self->block_frames; ++i, frame += 2) {
    const float left = frame[0];
    const float right = frame[1];
    frame[0] = ring[2 * pos];
    frame[1] = ring[2 * pos + 1];
    ring[2 * pos] = left;
    ring[2 * pos + 1] = right;
    if (++pos == length) pos = 0;
  }
  self->delay_pos = pos;
}

// Leaves the block as it is but keeps the ring holding its last D frames,
// so a delay that resumes with the next block continues from this one.
void remember_block_tail(lumo_eq_lv2_t* self) {
  const uint32_t length = self->limiter_delay;
  const float* tail = self->block + 2 * (self->block_frames - length);
  const uint32_t first = length - self->delay_pos;  // frames up to the ring's end
  std::memcpy(self->delay + 2 * self->delay_pos, tail, 2 * first * sizeof(float));
  std::memcpy(self->delay, tail + 2 * first, 2 * self->delay_pos * sizeof(float));
}

// One full block: hand over changed gains, equalize, keep the latency.
void process_block(lumo_eq_lv2_t* self) {
  float wanted_db[kBands];
  wanted_gains(self, wanted_db);
  // Every accepted change is cross-faded within this block, as on the phone:
  // that block goes out as the wrapper made it.
  const bool fading = !same_gains(wanted_db, self->held_db);
  if (fading) {
    std::memcpy(self->held_db, wanted_db, sizeof(self->held_db));
    eq_wrapper_set_params(self->eq, self->held_db);
  }
  eq_wrapper_process(self->eq, self->block, self->block_frames);
  self->used = true;
  if (!fading && all_bands_off(self->held_db)) {
    delay_block(self);  // the wrapper passed it through undelayed
  } else {
    remember_block_tail(self);
  }
}

void run_fifo(lumo_eq_lv2_t* self, uint32_t frames) {
  const float* in_left = self->in[0];
  const float* in_right = self->in[1];
  float* out_left = self->out[0];
  float* out_right = self->out[1];
  uint32_t done = 0;
  while (done < frames) {
    uint32_t chunk = self->block_frames - self->fill;
    if (chunk > frames - done) chunk = frames - done;
    float* slot = self->block + 2 * self->fill;
    // Both inputs are read before the outputs are written: hosts may hand
    // the same buffer in and out.
    for (uint32_t i = done; i < done + chunk; ++i, slot += 2) {
      const float left = in_left[i];
      const float right = in_right[i];
      out_left[i] = slot[0];
      out_right[i] = slot[1];
      slot[0] = left;
      slot[1] = right;
    }
    done += chunk;
    self->fill += chunk;
    if (self->fill == self->block_frames) {
      process_block(self);
      self->fill = 0;
    }
  }
}

void release(lumo_eq_lv2_t* self) {
  if (self == nullptr) return;
  eq_wrapper_deinit(self->eq);
  std::free(self->block);
  std::free(self->delay);
  std::free(self);
}

// A wrapper with its channel buffers grown for the block, so that its first
// cross-fade does not allocate on the audio thread. Null unless it came up
// ready to equalize with buffers that long.
void* make_wrapper(int rate_hz, uint32_t block_frames) {
  void* eq = eq_wrapper_init(rate_hz);
  eq_wrapper_reserve(eq, block_frames);
  const auto* record = static_cast<const eq_wrapper_t*>(eq);
  if (record != nullptr &&
      (record->eq_state == EQ_WRAPPER_BYPASS || record->buffer_frames < block_frames)) {
    eq_wrapper_deinit(eq);
    eq = nullptr;
  }
  return eq;
}

const void* find_feature(const LV2_Feature* const* features, const char* uri) {
  for (; features != nullptr && *features != nullptr; ++features) {
    if (std::strcmp((*features)->URI, uri) == 0) return (*features)->data;
  }
  return nullptr;
}

LV2_Handle instantiate(const LV2_Descriptor*, double sample_rate, const char*,
                       const LV2_Feature* const* features) {
  auto* self = static_cast<lumo_eq_lv2_t*>(std::calloc(1, sizeof(lumo_eq_lv2_t)));
  if (self == nullptr) return nullptr;
  auto* map = static_cast<LV2_URID_Map*>(const_cast<void*>(find_feature(features, LV2_URID__map)));
  auto* log = static_cast<LV2_Log_Log*>(const_cast<void*>(find_feature(features, LV2_LOG__log)));
  // The log's message types are URIDs: without a map it cannot be used, and
  // messages go to standard error instead.
  lv2_log_logger_init(&self->logger, map, map != nullptr ? log : nullptr);

  const bool in_range = std::isfinite(sample_rate) && sample_rate >= kMinRateHz - 0.5 &&
                        sample_rate < kMaxRateHz + 0.5;
  if (!in_range) {
    lv2_log_warning(&self->logger,
                    "LUMO EQ: sample rate %.0f Hz is outside %d..%d Hz; "
                    "passing audio through unequalized\n",
                    sample_rate, kMinRateHz, kMaxRateHz);
    return self;  // no wrapper, no latency: `run` copies
  }

  const int rate_hz = static_cast<int>(std::lround(sample_rate));
  self->rate_hz = rate_hz;
  // The same single-precision product the peak limiter takes its length from.
  const auto limiter_length = static_cast<uint32_t>(static_cast<float>(rate_hz) * 0.0025f);
  self->block_frames = static_cast<uint32_t>((rate_hz + 25) / 50);
  self->limiter_delay = limiter_length - 1;
  self->latency = self->block_frames + self->limiter_delay;
  self->block = static_cast<float*>(std::calloc(2 * self->block_frames, sizeof(float)));
  self->delay = static_cast<float*>(std::calloc(2 * self->limiter_delay, sizeof(float)));
  self->eq = make_wrapper(rate_hz, self->block_frames);
  if (self->block == nullptr || self->delay == nullptr || self->eq == nullptr) {
    lv2_log_error(&self->logger, "LUMO EQ: out of memory at instantiation\n");
    release(self);
    return nullptr;
  }
  return self;
}

void connect_port(LV2_Handle instance, uint32_t port, void* data) {
  auto* self = static_cast<lumo_eq_lv2_t*>(instance);
  auto* value = static_cast<float*>(data);
  switch (port) {
    case LUMO_EQ_LV2_IN_LEFT: self->in[0] = value; break;
    case LUMO_EQ_LV2_IN_RIGHT: self->in[1] = value; break;
    case LUMO_EQ_LV2_OUT_LEFT: self->out[0] = value; break;
    case LUMO_EQ_LV2_OUT_RIGHT: self->out[1] = value; break;
    case LUMO_EQ_LV2_LOUDSPEAKER: self->loudspeaker = value; break;
    case LUMO_EQ_LV2_ENABLED: self->enabled = value; break;
    case LUMO_EQ_LV2_LATENCY: self->latency_port = value; break;
    default:
      if (port >= LUMO_EQ_LV2_GAIN_FIRST && port < LUMO_EQ_LV2_GAIN_FIRST + kBands) {
        self->gain_db[port - LUMO_EQ_LV2_GAIN_FIRST] = value;
      }
      break;
  }
}

// A host activates again after a pause: the audio starts afresh, with no
// history of what came before (allocating is allowed here).
void activate(LV2_Handle instance) {
  auto* self = static_cast<lumo_eq_lv2_t*>(instance);
  if (self->eq == nullptr) return;
  if (self->used) {
    void* fresh = make_wrapper(self->rate_hz, self->block_frames);
    if (fresh != nullptr) {
      eq_wrapper_deinit(self->eq);
      self->eq = fresh;
      std::memset(self->held_db, 0, sizeof(self->held_db));
      self->used = false;
    }
  }
  std::memset(self->block, 0, 2 * self->block_frames * sizeof(float));
  std::memset(self->delay, 0, 2 * self->limiter_delay * sizeof(float));
  self->fill = 0;
  self->delay_pos = 0;
}

void run(LV2_Handle instance, uint32_t frames) {
  auto* self = static_cast<lumo_eq_lv2_t*>(instance);
  if (self->latency_port != nullptr) *self->latency_port = static_cast<float>(self->latency);
  if (self->in[0] == nullptr || self->in[1] == nullptr || self->out[0] == nullptr ||
      self->out[1] == nullptr) {
    return;
  }
  if (self->eq == nullptr) {
    for (int ch = 0; ch < 2; ++ch) {
      if (self->out[ch] != self->in[ch]) std::memmove(self->out[ch], self->in[ch], frames * sizeof(float));
    }
    return;
  }
  run_fifo(self, frames);
}

void cleanup(LV2_Handle instance) { release(static_cast<lumo_eq_lv2_t*>(instance)); }

const void* extension_data(const char*) { return nullptr; }

const LV2_Descriptor descriptor = {
    LUMO_EQ_LV2_URI, instantiate, connect_port, activate, run, nullptr, cleanup, extension_data,
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &descriptor : nullptr;
}
