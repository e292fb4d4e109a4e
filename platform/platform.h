// The three platform services the library uses: the log, the property store
// and the sample-format copy. The build selects one implementation: the host
// one (standard error, environment variables, a portable converter) or the
// Android one (thin forwards to the platform's libraries). Callers contain no
// #ifdef.
#ifndef LUMO_PLATFORM_PLATFORM_H
#define LUMO_PLATFORM_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Log priorities, as the platform numbers them.
enum {
  LUMO_LOG_VERBOSE = 2,
  LUMO_LOG_DEBUG = 3,
  LUMO_LOG_INFO = 4,
  LUMO_LOG_WARN = 5,
  LUMO_LOG_ERROR = 6,
  LUMO_LOG_FATAL = 7,
};

// Log tags of the two subsystems that log.
#define LUMO_TAG_EFFECT "_T_lumo_eq_sfx"
#define LUMO_TAG_EQ "TARN_LUMO"

// printf-style log line with a priority and a tag. Never fails. The host
// writes "<P>/<tag>: <message>" to standard error (P one of V D I W E F for
// priorities 2 to 7) for priorities at or above LUMO_EQ_LOG: debug, info,
// warn (the default), error or silent.
void lumo_log(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Size of a property value buffer, terminating zero included.
#define LUMO_PROPERTY_VALUE_MAX 256

// Looks `key` up (host: in the environment, with dots turned into
// underscores and letters upper-cased) and writes its value, zero-terminated, into `value`
// (LUMO_PROPERTY_VALUE_MAX bytes); writes `default_value` when the key is
// not set. Returns the length of the text written.
int lumo_property_get(const char* key, char* value, const char* default_value);

// Copies `count` samples from `src` in `src_format` to `dst` in `dst_format`
// (the framework's audio_format_t values). To float (5): 16-bit samples are
// divided by 32768, 8.24 samples by 8388608, 32-bit samples by 2^31, floats are
// copied unchanged. The host converts only to float, from these four formats,
// and leaves `dst` untouched for any other pair; `dst` may be `src`.
void lumo_memcpy_by_audio_format(void* dst, uint32_t dst_format, const void* src,
                                 uint32_t src_format, size_t count);

// Directory the PCM dump writes into. Android: "/data/qmxlog/audio_dump".
// Host: the environment variable LUMO_EQ_DUMP_DIR as given when it is set and
// not empty, else the same fixed path.
const char* lumo_platform_dump_dir(void);

// For tests: a sink that receives every log line, whatever its priority
// (priority, tag and the formatted message, cut to 1023 bytes), instead of
// the platform log. A null sink restores the platform log. Install it before
// driving the library, from the thread that drives it; the library never
// installs one.
typedef void (*lumo_log_sink_t)(int priority, const char* tag, const char* message, void* user);
void lumo_platform_set_log_sink(lumo_log_sink_t sink, void* user);

#ifdef __cplusplus
}
#endif

#endif  // LUMO_PLATFORM_PLATFORM_H
