// Block measurement shared by the processor and its stateless meter
// (C++ only, internal).
#ifndef LUMO_DYNAMICS_SA6_DYNAMIC_PROCESSOR_INTERNAL_H
#define LUMO_DYNAMICS_SA6_DYNAMIC_PROCESSOR_INTERNAL_H

#include <cstdint>

namespace lumo {

// Sum of squares in a fixed order, so that scalar and vector builds agree to
// the bit: sample i goes to partial i mod 8 as p = p + x * x (product rounded,
// then sum rounded), and the partials are combined pairwise,
// ((p0 + p1) + (p2 + p3)) + ((p4 + p5) + (p6 + p7)).
float sum_of_squares(const float* in, int32_t n);

// sqrt(sum_of_squares / n) in single precision; n must be at least 1.
float block_rms(const float* in, int32_t n);

}  // namespace lumo

#endif  // LUMO_DYNAMICS_SA6_DYNAMIC_PROCESSOR_INTERNAL_H
