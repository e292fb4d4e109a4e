// The band filter cascade of one stereo equalizer instance (C++ only,
// internal): every active band over a block of both channels, in place.
#ifndef LUMO_EQ_BAND_CASCADE_H
#define LUMO_EQ_BAND_CASCADE_H

#include "common/kernels.h"
#include "eq/stereo_eq_internal.h"

namespace lumo {

// Band after band in band order, each over the whole block, left then right:
// the arithmetic as written, sample by sample. What the fast kernels match.
void band_cascade_reference(stereo_eq_t* eq, float* left, float* right, int frames);

// The same bits with the kernels of `set`.
void band_cascade(kernel_set set, stereo_eq_t* eq, float* left, float* right, int frames);

// The software-pipelined kernels, one per instruction set; each is built
// only where its compiler flags are available (band_cascade.cpp knows which).
void band_cascade_x86_64_v3(stereo_eq_t* eq, float* left, float* right, int frames);
void band_cascade_x86_64_v4(stereo_eq_t* eq, float* left, float* right, int frames);
void band_cascade_neon(stereo_eq_t* eq, float* left, float* right, int frames);

}  // namespace lumo

#endif  // LUMO_EQ_BAND_CASCADE_H
