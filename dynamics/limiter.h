// Stereo-linked look-ahead peak limiter with a threshold of 1.0 (full scale),
// a 2.5 ms look-ahead and attack and a 6 ms release, counted in samples at
// the rate given at creation. The output is the input delayed by L - 1
// samples (L = rate * 0.0025: 119 samples at 48 kHz) and hard-clamped to
// +-0.9999.
#ifndef LUMO_DYNAMICS_LIMITER_H
#define LUMO_DYNAMICS_LIMITER_H

#include "common/export.h"

LUMO_EXTERN_C_BEGIN

// New limiter for `sample_rate_hz`, or null when it cannot be allocated or
// the rate is outside the range it can work at (below 400 Hz or above 1 MHz).
LUMO_EXPORT void* limiter_init(int sample_rate_hz);
// Gain machinery back to its state after creation; the delay rings keep
// their contents. Null does nothing.
LUMO_EXPORT void limiter_reset(void* handle);
// Releases the limiter; null does nothing.
LUMO_EXPORT void limiter_deinit(void* handle);
// Processes `frames` samples of each channel. Outputs may be the inputs.
// A null handle or frames < 1 touches nothing.
LUMO_EXPORT void limiter_process(void* handle, float* in_left, float* in_right,
                                 float* out_left, float* out_right, int frames);

LUMO_EXTERN_C_END

#endif  // LUMO_DYNAMICS_LIMITER_H
