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
// in at the next eq_wrapper_process, and of several vectors set before it
// only the last. A vector equal to the current one is ignored. Null handle,
// null gains or bypass: nothing.
LUMO_EXPORT void eq_wrapper_set_params(void* handle, const float* gains_db);
// Equalizes `frames` interleaved stereo float frames in place. A null
// handle or buffer, no frames, bypass, or no gain vector other than all
// zeros yet: the buffer is left bit for bit as it is. The first buffer after
// a change fades the new gains in over its second half. A buffer longer than
// any before grows the wrapper's channel buffers (the only allocation here,
// logged once per new length); if that fails, the buffer is left untouched.
LUMO_EXPORT void eq_wrapper_process(void* handle, void* buffer, size_t frames);
// Releases everything; null does nothing.
LUMO_EXPORT void eq_wrapper_deinit(void* handle);

LUMO_EXTERN_C_END

#endif  // LUMO_EQ_EQ_WRAPPER_H
