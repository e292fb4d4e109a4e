// Which kernel sets one fuzzer input runs under. Every set gives the same
// bits, so a target runs its work twice, once under each set of a pair the
// input picks among those this build and processor support, and compares:
// a kernel fault then shows as a difference no fixed test needs to foresee.
#ifndef LUMO_FUZZ_KERNEL_CHOICE_H
#define LUMO_FUZZ_KERNEL_CHOICE_H

#include <cstdint>
#include <cstring>

#include "common/kernels.h"
#include "fuzz_input.h"

namespace lumo_fuzz {

struct KernelPair {
  lumo::kernel_set first;
  lumo::kernel_set second;
};

constexpr unsigned kKernelSets = 5;

// The sets that this build and processor support, in a fixed order;
// returns how many (reference and baseline are always among them).
inline unsigned supported_kernels(lumo::kernel_set (&supported)[kKernelSets]) {
  static const lumo::kernel_set kAll[kKernelSets] = {
      lumo::kernel_set::reference, lumo::kernel_set::baseline, lumo::kernel_set::x86_64_v3,
      lumo::kernel_set::x86_64_v4, lumo::kernel_set::neon};
  unsigned count = 0;
  for (lumo::kernel_set set : kAll) {
    if (lumo::kernels_supported(set)) supported[count++] = set;
  }
  return count;
}

// One byte: the low four bits pick the first set, the high four the second.
inline KernelPair pick_kernels(Input& in) {
  lumo::kernel_set supported[kKernelSets];
  const unsigned count = supported_kernels(supported);
  const uint8_t pick = in.u8();
  return {supported[(pick & 0x0F) % count], supported[(pick >> 4) % count]};
}

inline void use(lumo::kernel_set set) {
  if (!lumo::use_kernels(set)) fail("a supported kernel set was refused");
}

// The two runs' results must agree byte for byte.
inline void check_same(const void* a, const void* b, size_t bytes, const char* what) {
  if (bytes > 0 && std::memcmp(a, b, bytes) != 0) fail(what);
}

// Called on the first run's output only. In the build that proves the
// comparisons can fail (LUMO_FUZZ_PLANTED_ULP: fuzz_eq_planted, never the
// library) it moves the first sample by one ulp whenever the first run used
// the reference set, so that a pair of that set with any other, or with
// itself, must be reported as different. Elsewhere it does nothing.
inline void planted_ulp(lumo::kernel_set first, float* out, size_t n) {
#if defined(LUMO_FUZZ_PLANTED_ULP)
  if (first != lumo::kernel_set::reference || n == 0) return;
  uint32_t bits;
  std::memcpy(&bits, out, sizeof bits);
  bits ^= 1u;
  std::memcpy(out, &bits, sizeof bits);
#else
  (void)first;
  (void)out;
  (void)n;
#endif
}

}  // namespace lumo_fuzz

#endif  // LUMO_FUZZ_KERNEL_CHOICE_H
