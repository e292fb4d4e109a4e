// The log sink that tests install to read the library's log lines back.
#include <stdio.h>

#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace {

// Set by a test before it drives the library, on the thread that drives it;
// the library itself never installs one.
lumo_log_sink_t g_sink = nullptr;
void* g_sink_user = nullptr;

}  // namespace

extern "C" void lumo_platform_set_log_sink(lumo_log_sink_t sink, void* user) {
  g_sink = sink;
  g_sink_user = sink != nullptr ? user : nullptr;
}

namespace lumo {

bool log_to_sink(int priority, const char* tag, const char* format, va_list args) {
  if (g_sink == nullptr) return false;
  char message[kLogMessageMax];
  vsnprintf(message, sizeof message, format, args);
  g_sink(priority, tag, message, g_sink_user);
  return true;
}

}  // namespace lumo
