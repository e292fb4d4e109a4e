// The silence gate, the pause fade and the two ramps they fade with. All of
// them work in place on the context's interleaved stereo float work buffer
// (frame_count frames) and keep their state in the context.
#ifndef LUMO_EFFECT_GATE_FADE_H
#define LUMO_EFFECT_GATE_FADE_H

#include "effect/lumo_eq.h"

// Frames of continuous silence after which the gate mutes (about 104 ms at
// 48000 Hz), whatever the buffer size; every new context starts with it.
#define LUMO_SILENCE_LIMIT_FRAMES 5000

// Fades `frames` stereo frames out over at most 480 frames, zero after that;
// every sample is clamped to +-0.9999. Nothing for frames < 1.
void rampdown_stereo_float(float* buffer, int frames);
// Fades `frames` stereo frames in across the whole buffer, from 0 to
// (frames-1)/frames; every sample is clamped to +-0.9999. Nothing for frames < 1.
void rampup_stereo_float(float* buffer, int frames);

// Silence decision on the converted input: updates the gate and answers
// whether this buffer is to be equalized. A muted buffer also sets
// prev_mute_state here.
bool lumo_gate_decide(lumo_eq_context_t* context);
// One step of the pause fade on an equalized buffer, by vol_state.
void lumo_pause_fade_step(lumo_eq_context_t* context);
// The gate's fade-out on the buffer that enters silence.
void lumo_gate_fade_out(lumo_eq_context_t* context);
// The gate's fade-in on the first buffer with sound after a mute; then
// prev_mute_state follows mute_state.
void lumo_gate_fade_in(lumo_eq_context_t* context);

#endif  // LUMO_EFFECT_GATE_FADE_H
