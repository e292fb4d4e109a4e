// Test-only stand-in for the platform's audio utilities header, which Debian
// does not ship: the format type with the values the library uses (its
// range is 32 bits wide, as on the platform) and the copy's declaration.
#ifndef LUMO_TESTS_ANDROID_AUDIO_UTILS_FORMAT_H
#define LUMO_TESTS_ANDROID_AUDIO_UTILS_FORMAT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  AUDIO_FORMAT_PCM_16_BIT = 0x1u,
  AUDIO_FORMAT_PCM_32_BIT = 0x3u,
  AUDIO_FORMAT_PCM_8_24_BIT = 0x4u,
  AUDIO_FORMAT_PCM_FLOAT = 0x5u,
  AUDIO_FORMAT_INVALID = 0xFFFFFFFFu,
} audio_format_t;

void memcpy_by_audio_format(void* dst, audio_format_t dst_format, const void* src,
                            audio_format_t src_format, size_t count);

#ifdef __cplusplus
}
#endif

#endif  // LUMO_TESTS_ANDROID_AUDIO_UTILS_FORMAT_H
