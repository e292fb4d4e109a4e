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

// One byte: the low four bits pick the first set, the high four the second.
inline KernelPair pick_kernels(Input& in) {
  static const lumo::kernel_set kAll[] = {lumo::kernel_set::reference, lumo::kernel_set::baseline,
                                          lumo::kernel_set::x86_64_v3, lumo::kernel_set::x86_64_v4,
                                          lumo::kernel_set::neon};
  lumo::kernel_set supported[sizeof kAll / sizeof kAll[0]];
  unsigned count = 0;
  for (lumo::kernel_set set : kAll) {
    if (lumo::kernels_supported(set)) supported[count++] = set;
  }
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

}  // namespace lumo_fuzz

#endif  // LUMO_FUZZ_KERNEL_CHOICE_H
