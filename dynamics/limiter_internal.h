// The peak limiter's record, its reference scans and loop, visible to the tests
// (C++ only, internal).
#ifndef LUMO_DYNAMICS_LIMITER_INTERNAL_H
#define LUMO_DYNAMICS_LIMITER_INTERNAL_H

#include <cstdint>

struct limiter_t {
  // Configuration, fixed at creation.
  int32_t sample_rate;   // Hz
  float threshold;       // linear peak level above which the gain is reduced
  float attack_time;     // look-ahead and attack, seconds (L is derived from it)
  float release_time;    // release, seconds (R is derived from it)
  // Gain machinery.
  float gain;            // linear gain applied to both channels
  float gain_step;       // added to gain at every sample
  // Rings of L slots, indexed by write_index.
  float* delay_left;     // left input
  float* delay_right;    // right input
  float* slope_history;  // gain step decided at the sample in each slot (0 if left alone)
  float* target_history; // gain target of the sample in each slot (1.0 at or below threshold)
  // Sizes.
  int32_t capacity;         // floats allocated in each ring, always more than L
  int32_t attack_samples;   // L: ring length, look-ahead and attack ramp length
  int32_t release_samples;  // R: release ramp length
  int32_t write_index;      // slot of the next sample, 0 <= write_index < L
};

namespace lumo {

// Lowest target in slots [0, length), and the lowest slot index holding it:
// a running minimum from 1.0 that moves only on a strictly smaller entry, so
// equal values keep the earliest slot. With nothing below 1.0: 1.0 and -1.
struct ring_minimum {
  float value;
  int32_t slot;
};
ring_minimum find_ring_minimum(const float* targets, int32_t length);
// The same result, found in vector lanes.
ring_minimum find_ring_minimum_fast(const float* targets, int32_t length);

// True when any of slots [0, length) holds a negative step.
bool any_negative(const float* slopes, int32_t length);

// limiter_process keeps what it knows about the slope and target rings
// from one call to the next (a changed write index it notices itself).
// Code that writes the slope or target ring other than through
// limiter_process and limiter_reset calls this before the next
// limiter_process. The record must come from limiter_init.
void limiter_forget_rings(limiter_t* lim);

// The per-sample loop written out plainly, scanning the rings wherever a step
// asks about them: what limiter_process must match bit for bit. The handle
// must be valid and frames at least 1.
void limiter_process_reference(limiter_t* lim, const float* in_left, const float* in_right,
                               float* out_left, float* out_right, int frames);

}  // namespace lumo

#endif  // LUMO_DYNAMICS_LIMITER_INTERNAL_H
