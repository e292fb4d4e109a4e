// One stereo equalizer instance: ten peaking band filters per channel (31 Hz
// to 16 kHz), a preamp gain, the RMS limiter and the look-ahead peak limiter.
// Until a gain vector with a non-zero band is designed into it, an instance
// passes audio through untouched.
#ifndef LUMO_EQ_STEREO_EQ_H
#define LUMO_EQ_STEREO_EQ_H

#include "common/export.h"

LUMO_EXTERN_C_BEGIN

// Number of bands of a gain vector.
#define STEREO_EQ_BANDS 10

// New instance for `sample_rate_hz`; null when the record cannot be allocated.
LUMO_EXPORT void* stereo_eq_init(int sample_rate_hz);
// Releases the instance and its limiters; null does nothing.
LUMO_EXPORT void stereo_eq_deinit(void* handle);
// Processes `frames` samples of each channel. The inputs are modified in
// place (filtered, preamplified, RMS-limited); the peak limiter writes the
// outputs, which may be the inputs. Null pointers or frames < 1 touch nothing.
LUMO_EXPORT void stereo_eq_process(void* handle, float* in_left, float* in_right,
                                   float* out_left, float* out_right, int frames);
// Designs ten band gains in dB (band 0 first) into the instance and clears
// its filter memory; the preamp gain follows the first nine gains. A gain of
// 0 dB switches its band off, and so does a gain whose design is undefined
// (NaN, so near 0 dB that its linear gain is 1.0, beyond about 385 dB): that
// band keeps its last design, skipped. All gains 0: the instance passes
// audio through. A null handle or null gains do nothing.
LUMO_EXPORT void stereo_eq_set_gains(void* handle, const float* gains_db);

LUMO_EXTERN_C_END

#endif  // LUMO_EQ_STEREO_EQ_H
