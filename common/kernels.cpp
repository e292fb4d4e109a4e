#include "common/kernels.h"

#include <initializer_list>

namespace lumo {

namespace {

bool supported(kernel_set set) {
  switch (set) {
    case kernel_set::reference:
    case kernel_set::baseline:
      return true;
#if defined(__x86_64__) && defined(LUMO_HAVE_X86_KERNELS)
    case kernel_set::x86_64_v3:
      return __builtin_cpu_supports("x86-64-v3") > 0;
    case kernel_set::x86_64_v4:
      return __builtin_cpu_supports("x86-64-v4") > 0;
#endif
#if defined(__aarch64__)
    case kernel_set::neon:
      return true;
#endif
    default:
      return false;
  }
}

kernel_set detect() {
#if defined(__x86_64__)
  __builtin_cpu_init();
#endif
  for (kernel_set set : {kernel_set::x86_64_v4, kernel_set::x86_64_v3, kernel_set::neon}) {
    if (supported(set)) return set;
  }
  return kernel_set::baseline;
}

// Chosen once, while the library is loaded; read (never written) on the
// audio path.
const kernel_set g_best = detect();
kernel_set g_active = g_best;

}  // namespace

kernel_set active_kernels() { return g_active; }

kernel_set best_kernels() { return g_best; }

bool kernels_supported(kernel_set set) { return supported(set); }

bool use_kernels(kernel_set set) {
  if (!supported(set)) return false;
  g_active = set;
  return true;
}

const char* kernel_name(kernel_set set) {
  switch (set) {
    case kernel_set::reference:
      return "reference";
    case kernel_set::baseline:
      return "baseline";
    case kernel_set::x86_64_v3:
      return "x86-64-v3";
    case kernel_set::x86_64_v4:
      return "x86-64-v4";
    case kernel_set::neon:
      return "neon";
  }
  return "unknown";
}

}  // namespace lumo
