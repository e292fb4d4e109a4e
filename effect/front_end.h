// Internal to the effect front end: the three functions of the interface
// table and the pieces of the process path that tests reach directly.
// Nothing here is exported from the shared object.
#ifndef LUMO_EFFECT_FRONT_END_H
#define LUMO_EFFECT_FRONT_END_H

#include <stddef.h>
#include <stdint.h>

#include "effect/lumo_eq.h"

// Version text shown in the library record, the descriptor and the logs.
#define LUMO_EQ_VERSION_TEXT "Beta 20260624_0.9"
#define LUMO_EQ_EFFECT_NAME "LUMO EQ"

// The framework's view of one instance: the interface table entries.
int32_t process(effect_handle_t self, audio_buffer_t* in, audio_buffer_t* out);
int32_t command(effect_handle_t self, uint32_t cmd_code, uint32_t cmd_size, void* cmd_data,
                uint32_t* reply_size, void* reply_data);
int32_t get_descriptor(effect_handle_t self, effect_descriptor_t* descriptor);

// Writes `samples` floats of `work` to `out` in `format` (16-bit, 8.24,
// float; anything else as 32-bit), overwriting or adding to what is there.
// `out` must not overlap `work`.
void write_output(const float* work, void* out, audio_format_t format, bool accumulate,
                  size_t samples);

// One NaN, infinity or huge sample would enter the band filters' state and
// hold the channel at full-scale DC until the next gain vector. Every sample
// whose magnitude is not at most 2^20 (about 120 dB over full scale) becomes
// 0.0; every other sample keeps its bits. The effect and the LV2 plugin run
// it just before the equalizer.
void lumo_zero_unusable_samples(float* samples, size_t n);

// Copies n float samples from `in` to `work` (no overlap) and tells whether
// any of them is one that lumo_zero_unusable_samples would zero.
bool lumo_copy_float_input(float* work, const float* in, size_t n);

#endif  // LUMO_EFFECT_FRONT_END_H
