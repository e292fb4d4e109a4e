/*
 * Picks the kernel set that the process path runs. One support test, combining what was compiled
 * in with what the processor reports, decides both the choice made during static initialization
 * and any later switch. Two variables hold the result: the fixed best set and the active one,
 * which starts equal to it.
 */
#include "common/kernels.h"

#include <initializer_list>

namespace lumo {

namespace {

#if defined(__x86_64__) && defined(LUMO_HAVE_X86_KERNELS)
// The features of the x86-64-v3 level that the kernels' compiler may use,
// by name, since not every compiler knows the level's own name.
bool has_x86_64_v3() {
#if defined(__GNUC__) && !defined(__clang__)
  return __builtin_cpu_supports("x86-64-v3") > 0;
#else
  return __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
         __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("sse4.2");
#endif
}
#endif

bool supported(kernel_set set) {
  switch (set) {
    case kernel_set::reference:
    case kernel_set::baseline:
      return true;
#if defined(__x86_64__) && defined(LUMO_HAVE_X86_KERNELS)
    case kernel_set::x86_64_v3:
      return has_x86_64_v3();
    case kernel_set::x86_64_v4:
      return has_x86_64_v3() && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512vl");
#endif
#if defined(__aarch64__)
    case kernel_set::neon:
      return true;
#endif
    // Sets whose case is compiled out land here, such as neon on x86-64.
    default:
      return false;
  }
}

kernel_set detect() {
#if defined(__x86_64__)
  // Needed before the feature queries, because a static initializer can run before the runtime has
  // filled in the processor data.
  __builtin_cpu_init();
#endif
  // Best first: a processor with AVX2 and FMA but no AVX-512 falls through to x86_64_v3.
  for (kernel_set set : {kernel_set::x86_64_v4, kernel_set::x86_64_v3, kernel_set::neon}) {
    if (supported(set)) return set;
  }
  return kernel_set::baseline;
}

// Chosen once, while the library is loaded; read (never written) on the
// audio path.
const kernel_set g_best = detect();
// Must stay below g_best, since initialization follows declaration order.
kernel_set g_active = g_best;

}  // namespace

kernel_set active_kernels() { return g_active; }

kernel_set best_kernels() { return g_best; }

bool kernels_supported(kernel_set set) { return supported(set); }

bool use_kernels(kernel_set set) {
  // A refused set leaves the previous choice active.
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
