// Block measurement shared by the processor and its stateless meter, and the
// static curve for the tests (C++ only, internal).
#ifndef LUMO_DYNAMICS_SA6_DYNAMIC_PROCESSOR_INTERNAL_H
#define LUMO_DYNAMICS_SA6_DYNAMIC_PROCESSOR_INTERNAL_H

#include <cstdint>

#include "dynamics/sa6_dynamic_processor.h"

namespace lumo {

// Sum of squares in a fixed order, so that scalar and vector builds agree to
// the bit: sample i goes to partial i mod 8 as p = p + x * x (product rounded,
// then sum rounded), and the partials are combined pairwise,
// ((p0 + p1) + (p2 + p3)) + ((p4 + p5) + (p6 + p7)).
float sum_of_squares(const float* in, int32_t n);

// sqrt(sum_of_squares / n) in single precision; n must be at least 1.
float block_rms(const float* in, int32_t n);

// The sum_of_squares of each of two channels, with one pass over both.
void sums_of_squares(const float* left, const float* right, int32_t n, float sums[2]);

// Multiplies both channels by `gain` in place and gives the sum_of_squares
// of each as scaled, with one pass over the samples.
void scale_and_sum_squares(float* left, float* right, int32_t n, float gain, float sums[2]);

// sa6_dynamic_processor_process_f with the block's sum_of_squares given
// (`squares`, which must be that of `in`; any value when n < 1).
void dynamic_processor_process_measured(sa6_dynamic_processor_t* processor, const float* in,
                                        float* out, int32_t n, float squares);

// The gain in dB that the static curve gives for an envelope level of
// `level_db`, with the record's threshold, ratio and knee width: before the
// gain limits and the make-up gain.
float static_curve_gain_db(const sa6_dynamic_processor_t* processor, float level_db);

// The ramp toward `target`: before each of the n samples the gain steps by
// `step` while it is short of the target (below it when the step is
// positive, above it otherwise) and sits on the target from the first sample
// it is not; out[i] = in[i] * gain (in place allowed). Returns the last
// gain. The reference is the plain sequential loop; dynamic_ramp gives the
// same bits in runs that do not wait on the previous sample.
float dynamic_ramp_reference(const float* in, float* out, int32_t n, float gain, float step,
                             float target);
float dynamic_ramp(const float* in, float* out, int32_t n, float gain, float step, float target);

}  // namespace lumo

#endif  // LUMO_DYNAMICS_SA6_DYNAMIC_PROCESSOR_INTERNAL_H
