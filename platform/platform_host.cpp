// Host stand-ins for the platform services: the log goes to standard error,
// properties come from the environment, and the format copy is our own.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace {

constexpr uint32_t kFormatPcm16 = 0x1;
constexpr uint32_t kFormatPcm32 = 0x3;
constexpr uint32_t kFormatPcm8_24 = 0x4;
constexpr uint32_t kFormatFloat = 0x5;

// Longest property key looked up, terminating zero included.
constexpr size_t kPropertyKeyMax = 256;

// Lowest priority shown on standard error, from LUMO_EQ_LOG. Read on every
// line, so a test or a tool can change it while the library is loaded.
int log_threshold() {
  const char* level = getenv("LUMO_EQ_LOG");
  if (level == nullptr) return LUMO_LOG_WARN;
  static const struct {
    const char* name;
    int priority;
  } kLevels[] = {
      {"debug", LUMO_LOG_DEBUG}, {"info", LUMO_LOG_INFO},   {"warn", LUMO_LOG_WARN},
      {"error", LUMO_LOG_ERROR}, {"silent", LUMO_LOG_FATAL + 1},
  };
  for (const auto& entry : kLevels) {
    if (strcmp(level, entry.name) == 0) return entry.priority;
  }
  return LUMO_LOG_WARN;
}

char priority_letter(int priority) {
  static const char kLetters[] = "VDIWEF";
  if (priority < LUMO_LOG_VERBOSE || priority > LUMO_LOG_FATAL) return '?';
  return kLetters[priority - LUMO_LOG_VERBOSE];
}

// Float samples on the full-scale convention of the way back: each integer
// format is scaled by the reciprocal of its full scale, a power of two, so
// the only rounding is the integer-to-float conversion.
template <typename Sample>
void to_float(float* dst, const Sample* src, size_t count, float scale) {
  // From the last sample down: a 16-bit source converted in place (dst ==
  // src) is then read before the wider float overwrites it.
  for (size_t i = count; i-- > 0;) dst[i] = static_cast<float>(src[i]) * scale;
}

}  // namespace

extern "C" {

void lumo_log(int priority, const char* tag, const char* format, ...) {
  if (format == nullptr) return;
  if (tag == nullptr) tag = "";
  va_list args;
  va_start(args, format);
  bool sunk = lumo::log_to_sink(priority, tag, format, args);
  va_end(args);
  if (sunk || priority < log_threshold()) return;

  char message[lumo::kLogMessageMax];
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // One write per line, so lines of concurrent instances do not interleave.
  fprintf(stderr, "%c/%s: %s\n", priority_letter(priority), tag, message);
}

int lumo_property_get(const char* key, char* value, const char* default_value) {
  if (value == nullptr) return 0;
  // "audio.lumo.eq.dump" is looked up as AUDIO_LUMO_EQ_DUMP. A key too
  // long for the name buffer is never set.
  const char* found = nullptr;
  char name[kPropertyKeyMax];
  if (key != nullptr && strnlen(key, sizeof name) < sizeof name) {
    size_t i = 0;
    for (; key[i] != '\0'; ++i) {
      const char c = key[i];
      name[i] = c == '.' ? '_' : (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    name[i] = '\0';
    found = getenv(name);
  }
  // Like the property store, an empty value counts as not set.
  if (found == nullptr || found[0] == '\0') found = default_value != nullptr ? default_value : "";
  size_t length = strnlen(found, LUMO_PROPERTY_VALUE_MAX - 1);
  memcpy(value, found, length);
  value[length] = '\0';
  return static_cast<int>(length);
}

void lumo_memcpy_by_audio_format(void* dst, uint32_t dst_format, const void* src,
                                 uint32_t src_format, size_t count) {
  // The library only ever converts to float; nothing else is provided.
  if (dst == nullptr || src == nullptr || dst_format != kFormatFloat) return;
  float* out = static_cast<float*>(dst);
  switch (src_format) {
    case kFormatPcm16:
      to_float(out, static_cast<const int16_t*>(src), count, 1.0f / 32768.0f);
      break;
    case kFormatPcm8_24:
      to_float(out, static_cast<const int32_t*>(src), count, 1.0f / 8388608.0f);
      break;
    case kFormatPcm32:
      to_float(out, static_cast<const int32_t*>(src), count, 1.0f / 2147483648.0f);
      break;
    case kFormatFloat:
      if (dst != src) memmove(dst, src, count * sizeof(float));
      break;
    default:
      break;
  }
}

const char* lumo_platform_dump_dir(void) {
  const char* dir = getenv("LUMO_EQ_DUMP_DIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/data/qmxlog/audio_dump";
}

}  // extern "C"
