// The platform services on Android: forwards to liblog, the property store
// and the audio utilities. Built only for Android.
#include <stdarg.h>

#include <android/log.h>
#include <audio_utils/format.h>
#include <cutils/properties.h>

#include "platform/platform.h"
#include "platform/platform_internal.h"

extern "C" {

void lumo_log(int priority, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (!lumo::log_to_sink(priority, tag, format, args)) {
    va_end(args);
    va_start(args, format);
    __android_log_vprint(priority, tag, format, args);
  }
  va_end(args);
}

int lumo_property_get(const char* key, char* value, const char* default_value) {
  // The store's values are shorter than our buffer (PROPERTY_VALUE_MAX).
  static_assert(PROPERTY_VALUE_MAX <= LUMO_PROPERTY_VALUE_MAX, "property buffer too small");
  return property_get(key, value, default_value);
}

void lumo_memcpy_by_audio_format(void* dst, uint32_t dst_format, const void* src,
                                 uint32_t src_format, size_t count) {
  memcpy_by_audio_format(dst, static_cast<audio_format_t>(dst_format), src,
                         static_cast<audio_format_t>(src_format), count);
}

const char* lumo_platform_dump_dir(void) { return "/data/qmxlog/audio_dump"; }

}  // extern "C"
