// Linked into every fuzzer: the library's log lines (refused commands log
// warnings by design) go nowhere, instead of flooding the fuzzer's output
// and slowing it down.
#include "platform/platform.h"

namespace {

void discard_log(int, const char*, const char*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumo_platform_set_log_sink(discard_log, nullptr);
  return 0;
}
