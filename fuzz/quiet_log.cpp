// Linked into every fuzzer: the library's log lines (refused commands log
// warnings by design) go nowhere, instead of flooding the fuzzer's output
// and slowing it down. The fuzzer's own output starts with the kernel sets
// its twins choose among, which the fuzz stage reads; before any input the
// set the library chose at load must be one of them and the active one.
#include <cstdio>

#include "kernel_choice.h"
#include "platform/platform.h"

namespace {

void discard_log(int, const char*, const char*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumo_platform_set_log_sink(discard_log, nullptr);
  lumo::kernel_set supported[lumo_fuzz::kKernelSets];
  const unsigned count = lumo_fuzz::supported_kernels(supported);
  const lumo::kernel_set best = lumo::best_kernels();
  if (!lumo::kernels_supported(best) || lumo::active_kernels() != best) {
    lumo_fuzz::fail("the kernel set chosen at load is not the active, supported one");
  }
  std::fprintf(stderr, "kernel sets:");
  for (unsigned i = 0; i < count; ++i) std::fprintf(stderr, " %s", lumo::kernel_name(supported[i]));
  std::fprintf(stderr, "\n");
  return 0;
}
