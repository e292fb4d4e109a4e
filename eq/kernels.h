// The equalizer's loops whose speed depends on the instruction set (C++
// only, internal): the band filter cascade and the cross-fade, both built on
// fused multiply-adds. Each has its plain version, the reference, and
// kernels for the sets of common/kernels.h that give the same bits.
#ifndef LUMO_EQ_KERNELS_H
#define LUMO_EQ_KERNELS_H

#include <stddef.h>

#include "common/kernels.h"
#include "eq/stereo_eq_internal.h"

namespace lumo {

// Band after band in band order, each over the whole block, left then right:
// the arithmetic as written, sample by sample. What the fast kernels match.
void band_cascade_reference(stereo_eq_t* eq, float* left, float* right, int frames);

// The same bits with the kernels of `set`.
void band_cascade(kernel_set set, stereo_eq_t* eq, float* left, float* right, int frames);

// Two instances, each over its own channels: the same bits as band_cascade
// on each. A kernel may run both in one pipeline, with twice the
// recurrences in flight (a fade buffer runs two instances on one buffer).
void band_cascade_pair(kernel_set set, stereo_eq_t* eq_a, float* left_a, float* right_a,
                       stereo_eq_t* eq_b, float* left_b, float* right_b, int frames);

// Old signal x to new signal s over the second half of n frames, in place
// in x, for the left and then the right channel: x = s + (x - s) * h, the
// difference rounded first, product and sum one fused step, h falling from
// 1.0 by 2/n a frame (never below 0.0).
void cross_fade_reference(float* x_left, const float* s_left, float* x_right,
                          const float* s_right, size_t n);

// The same bits with the kernels of `set`.
void cross_fade(kernel_set set, float* x_left, const float* s_left, float* x_right,
                const float* s_right, size_t n);

// The kernels, one source file per instruction set; each is built only
// where its compiler flags are available (kernels.cpp knows which).
void band_cascade_x86_64_v3(stereo_eq_t* eq, float* left, float* right, int frames);
void band_cascade_x86_64_v4(stereo_eq_t* eq, float* left, float* right, int frames);
void band_cascade_neon(stereo_eq_t* eq, float* left, float* right, int frames);
void band_cascade_pair_x86_64_v4(stereo_eq_t* eq_a, float* left_a, float* right_a,
                                 stereo_eq_t* eq_b, float* left_b, float* right_b, int frames);
void cross_fade_x86_64_v3(float* x_left, const float* s_left, float* x_right,
                          const float* s_right, size_t n);
void cross_fade_x86_64_v4(float* x_left, const float* s_left, float* x_right,
                          const float* s_right, size_t n);
void cross_fade_neon(float* x_left, const float* s_left, float* x_right, const float* s_right,
                     size_t n);

}  // namespace lumo

#endif  // LUMO_EQ_KERNELS_H
