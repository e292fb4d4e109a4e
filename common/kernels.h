// Which build of the fast kernels the process path runs (C++ only, internal).
//
// The library is built for the baseline ABI of its target; the few kernels
// whose speed depends on the instruction set (the band cascade and the
// cross-fade need fused multiply-adds, which baseline x86-64 lacks) are also
// built for newer processors, and one set is chosen once, when the library is
// loaded, from what the processor offers. Every set gives the same bits.
// `reference` is the plain per-sample arithmetic of every stage, kept for the
// tests and benchmarks that compare against it.
#ifndef LUMO_COMMON_KERNELS_H
#define LUMO_COMMON_KERNELS_H

namespace lumo {

enum class kernel_set {
  reference,  // the plain per-sample code of every stage
  baseline,   // portable fast paths, built for the baseline ABI
  x86_64_v3,  // AVX2 and FMA
  x86_64_v4,  // AVX-512 (F, VL, BW, DQ)
  neon,       // arm64
};

// The set in use: the best one that this build and processor support,
// chosen at load time, unless a test or benchmark chose another.
kernel_set active_kernels();

// Whether this build contains `set` and this processor can run it.
bool kernels_supported(kernel_set set);

// Makes `set` the one in use, if supported (returns false otherwise). For
// tests and benchmarks; never while any instance is processing.
bool use_kernels(kernel_set set);

// The best supported set, as chosen at load time.
kernel_set best_kernels();

// "reference", "baseline", "x86-64-v3", "x86-64-v4" or "neon".
const char* kernel_name(kernel_set set);

}  // namespace lumo

#endif  // LUMO_COMMON_KERNELS_H
