// The EQ wrapper's record and internal entry points, for the library's own
// host programs and tests. Nothing here is exported.
#ifndef LUMO_EQ_EQ_WRAPPER_INTERNAL_H
#define LUMO_EQ_EQ_WRAPPER_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "eq/eq_wrapper.h"
#include "eq/stereo_eq.h"

// eq_state values.
enum {
  EQ_WRAPPER_BYPASS = 0,         // creation failed or being released: every call a no-op
  EQ_WRAPPER_READY = 1,          // no gains yet: audio passes through
  EQ_WRAPPER_FIRST_PENDING = 2,  // primary to be designed, faded in from the dry signal
  EQ_WRAPPER_RUNNING = 3,        // primary equalizes, secondary idles
  EQ_WRAPPER_NEW_PENDING = 4,    // secondary to be designed and faded in, then swapped
};

typedef struct eq_wrapper_t {
  int32_t eq_state;                  // EQ_WRAPPER_*
  float gains_db[STEREO_EQ_BANDS];   // last accepted gain vector, dB
  int32_t sample_rate;               // Hz, as given at creation

  // Channel buffers, all four `buffer_frames` floats long; they only grow.
  uint32_t buffer_frames;
  float* chan_left;      // de-interleaved input; the primary runs on it in place
  float* chan_right;
  float* scratch_left;   // copy that the instance being faded in runs on
  float* scratch_right;

  void* primary;    // stereo equalizer that is heard
  void* secondary;  // stereo equalizer that takes the next gain vector
} eq_wrapper_t;

LUMO_EXTERN_C_BEGIN

// Grows the four channel buffers to hold `frames` frames, as a longer buffer
// does in eq_wrapper_process (one "io_size" log line per growth, never
// shrinking), so that processing blocks of up to `frames` frames allocates
// nothing. Null handle or bypass: nothing. On failure the buffers keep their
// old size.
void eq_wrapper_reserve(void* handle, size_t frames);

LUMO_EXTERN_C_END

#endif  // LUMO_EQ_EQ_WRAPPER_INTERNAL_H
