// The equalizer the effect front end sees: interleaved stereo float buffers
// equalized in place, with every change of the gain vector cross-faded over
// one buffer by running two stereo equalizer instances side by side.
// Sample rates outside 44100..96000 Hz leave the wrapper in bypass.
#ifndef LUMO_EQ_EQ_WRAPPER_H
#define LUMO_EQ_EQ_WRAPPER_H

#include <stddef.h>

#include "common/export.h"

LUMO_EXTERN_C_BEGIN

// New wrapper; null only when its record cannot be allocated. Any other
// failure (a rejected rate included) yields a wrapper in bypass.
LUMO_EXPORT void* eq_wrapper_init(int sample_rate_hz);
// Records ten band gains in dB (band 0 first); they are designed and faded
// in at the next eq_wrapper_process. A vector equal to the current one is
// ignored. Null handle or bypass: nothing.
LUMO_EXPORT void eq_wrapper_set_params(void* handle, const float* gains_db);
// Equalizes `frames` interleaved stereo float frames in place.
LUMO_EXPORT void eq_wrapper_process(void* handle, void* buffer, size_t frames);
// Releases everything; null does nothing.
LUMO_EXPORT void eq_wrapper_deinit(void* handle);

LUMO_EXTERN_C_END

#endif  // LUMO_EQ_EQ_WRAPPER_H
