// "LUMO EQ" as an LV2 plugin: the effect's equalized path run directly (the
// silence gate and the EQ wrapper), bit for bit the equalizer of the phone.
// The bundle holds a stereo plugin and a mono one with the same controls.
//
// On the phone the equalizer sees the mixer's fixed 20 ms period, and the RMS
// limiter counts its time constants in blocks, so the plugin re-blocks the
// host's audio, whatever sizes `run` is called with, into blocks of 20 ms.
// One interleaved block buffer is the FIFO: each frame that comes in takes
// the place of the processed frame that goes out, and a full buffer is
// processed in place. That costs one block of latency, plus the peak
// limiter's look-ahead of D = L - 1 frames.
//
// The equalizer is heard delayed by D; whenever it is not (no band set, the
// plugin disabled, or the gate muted) the plugin delays the audio by D
// itself, so the latency that hosts compensate never changes. Where the
// equalizer starts or stops equalizing, the wrapper's own cross-fade would
// fade between the undelayed and the delayed signal; the plugin fades between
// the two time-aligned signals instead, within that one block, so the switch
// is as smooth as any gain change. Every other block is the phone's output.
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

#include "effect/front_end.h"
#include "effect/gate_fade.h"
#include "effect/lumo_eq.h"
#include "eq/eq_wrapper.h"
#include "eq/eq_wrapper_internal.h"
#include "desktop/lv2_names.h"

namespace {

constexpr int kBands = 10;
constexpr int kMinRateHz = 44100;
constexpr int kMaxRateHz = 96000;
constexpr float kGainLimitDb = 15.0f;

struct lumo_eq_lv2_t {
  // Fixed at instantiation.
  bool mono;                 // the mono plugin: one input feeds both sides, the left side goes out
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
  float* equalizing_port;

  // What the wrapper holds.
  float held_db[kBands];     // the vector last given to eq_wrapper_set_params
  bool eq_flat;              // the design it plays switches every band off: it passes audio through undelayed
  bool used;                 // a block went through the wrapper since it was made
  bool bypassed;             // the last block went out as a wire (disabled)

  // The effect's silence gate, run on `block`: only its gate fields and the
  // buffer are used.
  lumo_eq_context_t gate;

  // FIFO: N interleaved frames; frames [0, fill) are new input, the rest are
  // the processed frames of the previous block still to be sent out.
  float* block;
  uint32_t fill;

  // The plugin's own D frames of delay: `tail` holds the last D frames of
  // the undelayed signal, interleaved, oldest first; `delayed` receives a
  // block of it delayed by D.
  float* tail;
  float* delayed;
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
// off on the loudspeaker, everything off while the plugin is disabled.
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

// `delayed` = the block delayed by D; `tail` moves on to its last D frames.
void delay_block(lumo_eq_lv2_t* self) {
  const size_t d = 2 * static_cast<size_t>(self->limiter_delay);
  const size_t n = 2 * static_cast<size_t>(self->block_frames);
  std::memcpy(self->delayed, self->tail, d * sizeof(float));
  std::memcpy(self->delayed + d, self->block, (n - d) * sizeof(float));
  std::memcpy(self->tail, self->block + n - d, d * sizeof(float));
}

void keep_tail(lumo_eq_lv2_t* self) {
  const size_t d = 2 * static_cast<size_t>(self->limiter_delay);
  const size_t n = 2 * static_cast<size_t>(self->block_frames);
  std::memcpy(self->tail, self->block + n - d, d * sizeof(float));
}

// The block goes out delayed by D.
void send_delayed(lumo_eq_lv2_t* self) {
  delay_block(self);
  float* swap = self->block;
  self->block = self->delayed;
  self->delayed = swap;
}

// Frames [from, from + count) of the interleaved `out` fade from `old_signal`
// to `new_signal` as the wrapper's cross-fade does (the new signal plus the
// difference times the old one's weight, fused): the weight starts at 1.0
// and falls by 1 / count a frame; earlier frames are the old signal, later
// ones the new. `out` may be either input.
void crossfade(float* out, const float* old_signal, const float* new_signal, uint32_t frames,
               uint32_t from, uint32_t count) {
  const float step = 1.0f / static_cast<float>(count);
  float weight = 1.0f;
  for (size_t i = 0; i < 2 * static_cast<size_t>(frames); ++i) {
    const size_t frame = i / 2;
    if (frame < from) {
      out[i] = old_signal[i];
    } else if (frame >= from + count) {
      out[i] = new_signal[i];
    } else {
      out[i] = std::fma(old_signal[i] - new_signal[i], weight, new_signal[i]);
      if (i % 2 == 1) weight = std::fmax(weight - step, 0.0f);
    }
  }
}

// The wrapper has just faded the equalizer in, from the undelayed input; the
// block becomes a fade from the input delayed by D (`delayed`) to the
// equalized signal, which the wrapper left whole in its scratch buffers,
// over the same second half of the block.
void align_switch_on(lumo_eq_lv2_t* self) {
  const auto* record = static_cast<const eq_wrapper_t*>(self->eq);
  const uint32_t n = self->block_frames;
  for (uint32_t i = 0; i < n; ++i) {
    self->block[2 * i] = record->scratch_left[i];
    self->block[2 * i + 1] = record->scratch_right[i];
  }
  crossfade(self->block, self->delayed, self->block, n, n / 2, n - n / 2);
}

// The wrapper has just faded the equalizer out over the second half of the
// block, towards the undelayed input; its first half is still the equalized
// signal alone. The block becomes a fade from that to the input delayed by
// D over the first half, and the delayed input after it.
void align_switch_off(lumo_eq_lv2_t* self) {
  const uint32_t n = self->block_frames;
  crossfade(self->block, self->block, self->delayed, n, 0, n / 2);
}

// The gate as a new effect instance has it: sound, no silence counted.
void reset_gate(lumo_eq_lv2_t* self) {
  std::memset(&self->gate, 0, sizeof(self->gate));
  self->gate.silence_limit = LUMO_SILENCE_LIMIT_FRAMES;
  self->gate.vol_state = 3;  // normal: the plugin has no pause request
  self->gate.frame_count = self->block_frames;
}

// Disabled, once the equalizer is out of the way: the block goes out as it
// came, delayed by D, whatever it holds (a bypass is a wire); the silence
// gate stands still. The equalizer is out of the way once the switch-off's
// cross-fade has run, or at once while the gate holds the output muted (the
// output is the delayed input then too): its design is switched off
// unheard, on a block of zeros, so that switching on is the same cross-fade
// from the delayed input as always.
void bypass_block(lumo_eq_lv2_t* self) {
  if (!self->eq_flat) {
    std::memset(self->held_db, 0, sizeof(self->held_db));
    eq_wrapper_set_params(self->eq, self->held_db);
    std::memset(self->delayed, 0, 2 * self->block_frames * sizeof(float));
    eq_wrapper_process(self->eq, self->delayed, self->block_frames);
    self->eq_flat = true;
  }
  send_delayed(self);
  self->bypassed = true;
}

// One full block: the effect's path (silence decision, equalizer, the gate's
// fades) and the plugin's delay where the equalizer has none; disabled, a
// wire.
void process_block(lumo_eq_lv2_t* self) {
  if (!control_toggle(self->enabled, true) && (self->eq_flat || self->gate.mute_state == 2)) {
    bypass_block(self);
    return;
  }
  // Switched on after a bypass: the gate starts as after activation, so
  // that sound that went by bypassed is never faded in from zero.
  if (self->bypassed) {
    reset_gate(self);
    self->bypassed = false;
  }
  float wanted_db[kBands];
  wanted_gains(self, wanted_db);
  if (!same_gains(wanted_db, self->held_db)) {
    std::memcpy(self->held_db, wanted_db, sizeof(self->held_db));
    eq_wrapper_set_params(self->eq, self->held_db);
  }
  self->gate.work_buffer = self->block;

  // The silence decision sees the samples as they came; while muted they go
  // out as they came, as on the phone (a pending change waits for sound).
  if (!lumo_gate_decide(&self->gate)) {
    send_delayed(self);
    return;
  }
  lumo_zero_unusable_samples(self->block, 2 * static_cast<size_t>(self->block_frames));

  const int32_t state = static_cast<const eq_wrapper_t*>(self->eq)->eq_state;
  const bool pending = state == EQ_WRAPPER_FIRST_PENDING || state == EQ_WRAPPER_NEW_PENDING;
  const bool was_flat = self->eq_flat;
  const bool now_flat = pending ? all_bands_off(self->held_db) : was_flat;
  const bool switching = was_flat != now_flat;
  if (switching) {
    delay_block(self);  // the input delayed by D, to fade from or to
  } else if (!now_flat) {
    keep_tail(self);  // for a later switch-off or mute
  }

  eq_wrapper_process(self->eq, self->block, self->block_frames);
  self->used = true;
  self->eq_flat = now_flat;
  if (switching) {
    if (now_flat) {
      align_switch_off(self);
    } else {
      align_switch_on(self);
    }
  }
  lumo_gate_fade_out(&self->gate);
  lumo_gate_fade_in(&self->gate);
  if (!switching && now_flat) send_delayed(self);
}

// The mono plugin runs the stereo path with its input on both sides, as
// the phone plays a mono stream, and returns the left side.
template <bool kMono>
void run_fifo(lumo_eq_lv2_t* self, uint32_t frames) {
  const float* in_left = self->in[0];
  const float* in_right = kMono ? in_left : self->in[1];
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
      if (!kMono) out_right[i] = slot[1];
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
  std::free(self->tail);
  std::free(self->delayed);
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

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sample_rate, const char*,
                       const LV2_Feature* const* features) {
  auto* self = static_cast<lumo_eq_lv2_t*>(std::calloc(1, sizeof(lumo_eq_lv2_t)));
  if (self == nullptr) return nullptr;
  self->mono = std::strcmp(descriptor->URI, LUMO_EQ_LV2_MONO_URI) == 0;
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
  self->tail = static_cast<float*>(std::calloc(2 * self->limiter_delay, sizeof(float)));
  self->delayed = static_cast<float*>(std::calloc(2 * self->block_frames, sizeof(float)));
  self->eq = make_wrapper(rate_hz, self->block_frames);
  if (self->block == nullptr || self->tail == nullptr || self->delayed == nullptr ||
      self->eq == nullptr) {
    lv2_log_error(&self->logger, "LUMO EQ: out of memory at instantiation\n");
    release(self);
    return nullptr;
  }
  self->eq_flat = true;
  reset_gate(self);
  return self;
}

void connect_port(LV2_Handle instance, uint32_t port, void* data) {
  auto* self = static_cast<lumo_eq_lv2_t*>(instance);
  auto* value = static_cast<float*>(data);
  if (self->mono) {
    // One audio port each way; the control ports as the stereo plugin's.
    if (port == LUMO_EQ_LV2_MONO_IN) {
      self->in[0] = value;
      return;
    }
    if (port == LUMO_EQ_LV2_MONO_OUT) {
      self->out[0] = value;
      return;
    }
    port += LUMO_EQ_LV2_MONO_SHIFT;
  }
  switch (port) {
    case LUMO_EQ_LV2_IN_LEFT: self->in[0] = value; break;
    case LUMO_EQ_LV2_IN_RIGHT: self->in[1] = value; break;
    case LUMO_EQ_LV2_OUT_LEFT: self->out[0] = value; break;
    case LUMO_EQ_LV2_OUT_RIGHT: self->out[1] = value; break;
    case LUMO_EQ_LV2_LOUDSPEAKER: self->loudspeaker = value; break;
    case LUMO_EQ_LV2_ENABLED: self->enabled = value; break;
    case LUMO_EQ_LV2_LATENCY: self->latency_port = value; break;
    case LUMO_EQ_LV2_EQUALIZING: self->equalizing_port = value; break;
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
      self->eq_flat = true;
      self->used = false;
    }
  }
  std::memset(self->block, 0, 2 * self->block_frames * sizeof(float));
  std::memset(self->tail, 0, 2 * self->limiter_delay * sizeof(float));
  self->fill = 0;
  self->bypassed = false;
  reset_gate(self);
}

void run(LV2_Handle instance, uint32_t frames) {
  auto* self = static_cast<lumo_eq_lv2_t*>(instance);
  if (self->latency_port != nullptr) *self->latency_port = static_cast<float>(self->latency);
  if (self->equalizing_port != nullptr) *self->equalizing_port = self->eq != nullptr ? 1.0f : 0.0f;
  const int channels = self->mono ? 1 : 2;
  for (int ch = 0; ch < channels; ++ch) {
    if (self->in[ch] == nullptr || self->out[ch] == nullptr) return;
  }
  if (self->eq == nullptr) {
    for (int ch = 0; ch < channels; ++ch) {
      if (self->out[ch] != self->in[ch]) std::memmove(self->out[ch], self->in[ch], frames * sizeof(float));
    }
    return;
  }
  if (self->mono) {
    run_fifo<true>(self, frames);
  } else {
    run_fifo<false>(self, frames);
  }
}

void cleanup(LV2_Handle instance) { release(static_cast<lumo_eq_lv2_t*>(instance)); }

const void* extension_data(const char*) { return nullptr; }

const LV2_Descriptor kDescriptors[] = {
    {LUMO_EQ_LV2_URI, instantiate, connect_port, activate, run, nullptr, cleanup, extension_data},
    {LUMO_EQ_LV2_MONO_URI, instantiate, connect_port, activate, run, nullptr, cleanup, extension_data},
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
