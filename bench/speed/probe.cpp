// Built with the fused multiply-add instruction enabled: std::fma is then the
// instruction, not a library call, and the chain is what the band filter's
// feedback costs when nothing else is in the way.
#include "probe.h"

#include <cmath>

bool probe_available() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma") > 0;
#else
  return true;
#endif
}

float feedback_chain(long steps, float a1, float a2, float y2, float ff, float y) {
  for (long i = 0; i < steps; ++i) {
    float fb = a1 * y;
    fb = std::fma(a2, y2, fb);
    y = ff - fb;
  }
  return y;
}
