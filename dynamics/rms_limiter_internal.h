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

}  // namespace lumo

#endif  // LUMO_DYNAMICS_RMS_LIMITER_INTERNAL_H
