// Slow stereo RMS limiter: two dynamic range processors, one per channel,
// loaded with one fixed parameter set (threshold -12 dB, ratio 10, cut of at
// most 6 dB, target gain never above 1.0). The channels are independent.
#ifndef LUMO_DYNAMICS_RMS_LIMITER_H
#define LUMO_DYNAMICS_RMS_LIMITER_H

#include <stdint.h>

#include "common/export.h"

LUMO_EXTERN_C_BEGIN

// New limiter; `sample_rate_hz` is stored but does not change the timing
// (holds and ramps count 48 samples per ms, the envelope counts blocks).
// Null when any allocation fails.
LUMO_EXPORT void* rms_limiter_init(int32_t sample_rate_hz);
// Releases the limiter and everything it owns; null does nothing.
LUMO_EXPORT void rms_limiter_deinit(void* handle);
// Returns both processors to their starting state; null does nothing.
LUMO_EXPORT void rms_limiter_reset(void* handle);
// Processes n >= 0 samples of each channel; each output may be its input.
// A null handle writes nothing.
LUMO_EXPORT void rms_limiter_process(void* handle, float* in_left, float* in_right,
                                     float* out_left, float* out_right, int32_t n);

LUMO_EXTERN_C_END

#endif  // LUMO_DYNAMICS_RMS_LIMITER_H
