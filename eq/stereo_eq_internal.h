// The stereo equalizer's record, shared by the processing (stereo_eq.cpp)
// and the band design (band_design.cpp), and readable by tests.
#ifndef LUMO_EQ_STEREO_EQ_INTERNAL_H
#define LUMO_EQ_STEREO_EQ_INTERNAL_H

#include <stdint.h>

#include "eq/stereo_eq.h"

// Coefficients of one band, in the order they are stored.
enum { EQ_B0, EQ_B1, EQ_B2, EQ_A1, EQ_A2, EQ_COEFFS };
// Filter memory of one band and channel: previous inputs, previous outputs.
enum { EQ_X1, EQ_X2, EQ_Y1, EQ_Y2, EQ_STATE };

typedef struct stereo_eq_t {
  // Configuration, fixed at creation.
  int32_t sample_rate;  // Hz; the band design reads it

  // Designed settings (band_design.cpp).
  int32_t eq_active;                           // 0: processing is a pass-through
  float preamp_gain;                           // linear, after the band filters
  float band_gain[STEREO_EQ_BANDS];            // linear gain as last designed; not read
  int32_t band_active[STEREO_EQ_BANDS];        // 1: the band's filter runs
  float coeffs[STEREO_EQ_BANDS][EQ_COEFFS];    // b0 b1 b2 a1 a2, a0 = 1

  // Filter memory: channel (left, right), band, then x1 x2 y1 y2.
  float filter_state[2][STEREO_EQ_BANDS][EQ_STATE];

  // Output stages, owned.
  void* peak_limiter;  // limiter_init
  void* rms_limiter;   // rms_limiter_init
} stereo_eq_t;

// stereo_eq_process on two instances, each in place on its own channels:
// the same bits, but their band filters run side by side (a fade buffer
// runs both instances on one buffer).
void stereo_eq_process_pair(void* handle_a, float* left_a, float* right_a, void* handle_b,
                            float* left_b, float* right_b, int frames);

// Sets the peak limiter's look-ahead delay rings to zero, so that the next
// L - 1 output samples are silence rather than audio from before; its gain,
// step and history stay. Null handle or limiter: nothing.
void stereo_eq_clear_lookahead(void* handle);

#endif  // LUMO_EQ_STEREO_EQ_INTERNAL_H
