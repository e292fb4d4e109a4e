// The RMS limiter's record, visible to the tests (C++ only, internal).
#ifndef LUMO_DYNAMICS_RMS_LIMITER_INTERNAL_H
#define LUMO_DYNAMICS_RMS_LIMITER_INTERNAL_H

#include <cstdint>

#include "dynamics/sa6_dynamic_processor.h"

struct rms_limiter_t {
  int32_t sample_rate;                        // Hz, as given at creation; nothing reads it
  sa6_dynamic_processor_t* left;              // processor of the left channel
  sa6_dynamic_processor_param_t* left_param;  // its parameter block
  sa6_dynamic_processor_t* right;             // processor of the right channel
  sa6_dynamic_processor_param_t* right_param; // its parameter block
};

namespace lumo {

// The one parameter set both channels are loaded with.
extern const sa6_dynamic_processor_param_t kRmsLimiterParams;

// Both channels multiplied by `gain` in place, then rms_limiter_process on
// them in place: the stereo equalizer's preamp and RMS limiter, the gain and
// the block measurement in one pass over the samples. A null handle only
// scales.
void rms_limiter_process_scaled(void* handle, float* left, float* right, float gain, int32_t n);

}  // namespace lumo

#endif  // LUMO_DYNAMICS_RMS_LIMITER_INTERNAL_H
