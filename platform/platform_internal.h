// Shared by the host and the Android implementation of the platform layer.
#ifndef LUMO_PLATFORM_PLATFORM_INTERNAL_H
#define LUMO_PLATFORM_PLATFORM_INTERNAL_H

#include <stdarg.h>

namespace lumo {

// Largest log message, terminating zero included; longer ones are cut.
constexpr int kLogMessageMax = 1024;

// Hands one message to the installed test sink. Returns false (and consumes
// nothing) when no sink is installed, so the caller logs it its own way.
bool log_to_sink(int priority, const char* tag, const char* format, va_list args);

}  // namespace lumo

#endif  // LUMO_PLATFORM_PLATFORM_INTERNAL_H
