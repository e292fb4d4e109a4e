// The "LUMO EQ" effect as the audio effect framework sees it: the library
// record AELI, the entry points the factory calls, the per-instance context
// and the front-end functions the command handler is built from.
//
// An effect handle is the address of a lumo_eq_context_t; its first field
// points at the interface table (process, command, get_descriptor). Every
// entry point returns 0 or a negative errno value: -22 for bad arguments,
// -38 for enable/disable in the wrong state, -2 for a foreign UUID, -61 from
// process while disabled.
#ifndef LUMO_EFFECT_LUMO_EQ_H
#define LUMO_EFFECT_LUMO_EQ_H

#include <stdint.h>

#include "common/export.h"
#include "effect/framework_api.h"

#define LUMO_EQ_BANDS 10

LUMO_EXTERN_C_BEGIN

// One effect instance. EffectCreate allocates it zero-filled and sets the
// defaults noted per field; EffectRelease frees it with what it owns.
typedef struct lumo_eq_context_s {
  const struct effect_interface_s* itfe;  // interface table; first, so the context is an effect_handle_t
  effect_config_t config;                 // last accepted configuration (all zero until then)

  // Lifecycle, set by the command handler.
  int32_t state;       // 0 released, 1 created and disabled (default), 2 enabled
  uint8_t active;      // 1 while the equalizer path runs: enabled, configured, normal audio mode
  uint8_t enabled;     // 1 between enable and disable
  uint8_t configured;  // 1 after an accepted configuration, 0 after a rejected one
  audio_devices_t device;  // output device bits last set (0)
  audio_mode_t audio_mode; // audio mode last set (0, normal)
  int32_t session_id;      // audio session given at creation
  int32_t dump_pcm;        // PCM dump switch from "audio.lumo.eq.dump"; non-zero dumps

  // Silence gate and pause fade.
  int32_t mute_state;       // 0 sound, 1 entering silence, 2 muted
  int32_t prev_mute_state;  // mute_state at the end of the previous gated buffer
  int32_t silent_frames;    // frames of continuous silence so far
  int32_t silence_limit;    // frames of silence after which the output is muted (5000)
  int32_t vol_state;        // 0 fade out, 1 zeros, 2 fade in, 3 normal (default)
  int32_t vol_hold;         // zeroed buffers output so far in vol_state 1

  // Stream and buffers.
  uint32_t sample_rate;   // Hz; the rate the EQ wrapper was made for (48000)
  uint32_t frame_count;   // frames work_buffer holds (1200)
  audio_format_t format;  // stream sample format, input and output alike (5, float)
  float* work_buffer;     // owned: interleaved stereo float frames
  void* eq;               // owned: EQ wrapper handle, null until the first configuration

  float gains[LUMO_EQ_BANDS];       // dB, what the EQ wrapper was given (speaker rule applied)
  float user_gains[LUMO_EQ_BANDS];  // dB, as last received

  // Processing-time statistics over stat_period frames of equalized audio.
  int32_t stat_loops;     // equalized process calls in the period
  int32_t stat_frames;    // frames in the period
  int32_t stat_period;    // period in frames, 5 x sample_rate (240000)
  int64_t stat_total_us;  // summed processing time, microseconds
  int64_t stat_max_us;    // longest single call, microseconds
} lumo_eq_context_t;

// The library record the factory finds by name.
LUMO_EXPORT extern const audio_effect_library_t AELI;

// Factory entry points. A descriptor buffer must hold a whole
// effect_descriptor_t; null out-pointers are never written.
LUMO_EXPORT int32_t EffectQueryNumberEffects(uint32_t* count);
LUMO_EXPORT int32_t EffectQueryEffect(uint32_t index, effect_descriptor_t* descriptor);
LUMO_EXPORT int32_t EffectGetDescriptor(const effect_uuid_t* uuid, effect_descriptor_t* descriptor);
// Creates an instance for the effect's UUID (-2 for any other). io_id is
// unused. On failure *handle is not written.
LUMO_EXPORT int32_t EffectCreate(const effect_uuid_t* uuid, int32_t session_id, int32_t io_id,
                                 effect_handle_t* handle);
LUMO_EXPORT int32_t EffectRelease(effect_handle_t handle);

// Accepts (0) or rejects (-22) a stream configuration: stereo in and out,
// input READ, output WRITE or ACCUMULATE, equal formats among 16-bit, 8.24,
// 32-bit and float. An accepted one is stored and brings the equalizer up
// with init. A rejected one clears `configured` and changes nothing else.
LUMO_EXPORT int32_t configure(lumo_eq_context_t* context, effect_config_t* config);
// Reads the dump switch, makes the EQ wrapper for `sample_rate` (keeps it
// when the rate is unchanged) and restarts the statistics. -22 when no
// wrapper could be made.
LUMO_EXPORT int32_t init(lumo_eq_context_t* context, unsigned int sample_rate);
// gains = user_gains (ten entries), with bands 0 and 1 set to 0 dB when
// `device` is exactly the loudspeaker. `gains` may be `user_gains`.
LUMO_EXPORT void update_gains(float* gains, float* user_gains, audio_devices_t device);

// Predicates for integrators; the library itself does not call them.
// 1 when `mode` is the normal audio mode.
LUMO_EXPORT int is_support_audiomode(audio_mode_t mode);
// 1 when the context is enabled, configured and in the normal audio mode.
LUMO_EXPORT int is_support_effect(lumo_eq_context_t* context);
// 1 when any of the ten entries differs (each integer taken as a float; a NaN
// always differs), else 0.
LUMO_EXPORT int is_gains_changed(int* old_gains, float* new_gains);

LUMO_EXTERN_C_END

#endif  // LUMO_EFFECT_LUMO_EQ_H
