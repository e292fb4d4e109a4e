// The latency of one band-filter feedback step on this machine.
#ifndef LUMO_BENCH_SPEED_PROBE_H
#define LUMO_BENCH_SPEED_PROBE_H

// Whether the processor has the fused multiply-add instruction the probe uses.
bool probe_available();

// `steps` dependent feedback steps of the band filter: fb = a1 * y;
// fb = fused(a2 * y2 + fb); y = ff - fb, each y feeding the next step.
// Returns the last y, so nothing can be left out.
float feedback_chain(long steps, float a1, float a2, float y2, float ff, float y);

#endif  // LUMO_BENCH_SPEED_PROBE_H
