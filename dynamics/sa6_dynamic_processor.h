// Single-channel feed-forward RMS compressor over blocks of float samples.
//
// The caller owns both records; the processor allocates nothing and keeps no
// pointer to the parameter block or to any buffer. Durations count 48 samples
// per millisecond whatever the stream's rate, and the level envelope takes one
// step per block. No function checks its pointers.
#ifndef LUMO_DYNAMICS_SA6_DYNAMIC_PROCESSOR_H
#define LUMO_DYNAMICS_SA6_DYNAMIC_PROCESSOR_H

#include <stdint.h>

#include "common/export.h"

LUMO_EXTERN_C_BEGIN

// Parameters, as the caller hands them in and gets them back.
typedef struct sa6_dynamic_processor_param_t {
  int32_t flag;          // stored and handed back; nothing reads it
  float threshold_db;    // static curve threshold, dB of the block RMS
  float ratio;           // compression ratio above the knee (> 0)
  float attack;          // blocks for a rising level step to close by 100 dB (>= 0)
  float release;         // the same for a falling or unchanged level (>= 0)
  float fall_time_ms;    // falling ramp time, ms at 48 samples per ms (> 0)
  float fall_hold_ms;    // hold before a falling ramp, ms (>= 0)
  float rise_time_ms;    // rising ramp time, ms (> 0)
  float rise_hold_ms;    // hold before a rising ramp, ms (>= 0)
  float min_gain_db;     // lower clamp of the computed gain, dB
  float max_gain_db;     // upper clamp of the computed gain, dB
  float makeup_gain_db;  // gain added after the clamp, dB
  float knee_factor;     // knee width as a fraction of 2 * |threshold_db|
} sa6_dynamic_processor_param_t;

// Processor record: the parameters, their derived values, the running state.
typedef struct sa6_dynamic_processor_t {
  // Parameters.
  int32_t flag;
  float threshold_db;
  float ratio;
  float attack;
  float release;
  // Derived from attack and release.
  float attack_coef;
  float release_coef;
  // Parameters.
  float fall_time_ms;
  float fall_hold_ms;
  float rise_time_ms;
  float rise_hold_ms;
  float min_gain_db;
  float max_gain_db;
  float makeup_gain_db;
  float knee_factor;
  // Derived from threshold_db and knee_factor.
  float knee_width_db;
  // Running state.
  float envelope;       // smoothed block RMS level, linear
  float current_gain;   // linear gain of the last output sample
  int32_t hold_count;   // samples still to pass at the held gain
  int32_t ramp_dir;     // 0 none, 1 falling, 2 rising
} sa6_dynamic_processor_t;

#ifdef __cplusplus
static_assert(sizeof(sa6_dynamic_processor_param_t) == 13 * 4, "parameter block layout");
static_assert(sizeof(sa6_dynamic_processor_t) == 20 * 4, "processor record layout");
#else
_Static_assert(sizeof(sa6_dynamic_processor_param_t) == 13 * 4, "parameter block layout");
_Static_assert(sizeof(sa6_dynamic_processor_t) == 20 * 4, "processor record layout");
#endif

// Writes defaults, their derived values and a cleared state into every field.
LUMO_EXPORT void sa6_dynamic_processor_init_f(sa6_dynamic_processor_t* processor);
// Copies the thirteen parameters in and recomputes the derived fields; the
// running state stays, so the change takes effect at the next block.
LUMO_EXPORT void sa6_dynamic_processor_set_param_f(sa6_dynamic_processor_t* processor,
                                                   const sa6_dynamic_processor_param_t* param);
// Copies the thirteen parameters back out.
LUMO_EXPORT void sa6_dynamic_processor_get_param_f(const sa6_dynamic_processor_t* processor,
                                                   sa6_dynamic_processor_param_t* param);
// Clears the running state: envelope 0.001, gain 1.0, no hold, no direction.
LUMO_EXPORT void sa6_dynamic_processor_reset_f(sa6_dynamic_processor_t* processor);
// Exactly sa6_dynamic_processor_reset_f; frees nothing.
LUMO_EXPORT void sa6_dynamic_processor_end_f(sa6_dynamic_processor_t* processor);
// Processes one block of n >= 0 samples; `out` may be `in`.
LUMO_EXPORT void sa6_dynamic_processor_process_f(sa6_dynamic_processor_t* processor,
                                                 const float* in, float* out, int32_t n);
// Stateless block measurement: peak magnitude and RMS, each clamped to [1e-6, 20].
LUMO_EXPORT void sa6_dynamic_processor_find_current_max_f(const float* in, float* peak,
                                                          float* rms, int32_t n);

LUMO_EXTERN_C_END

#endif  // LUMO_DYNAMICS_SA6_DYNAMIC_PROCESSOR_H
