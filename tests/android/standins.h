// Test-only stand-ins for the two platform functions that Debian's packages
// lack: property_get (Debian's libcutils has none) and memcpy_by_audio_format
// (no audio utilities at all). They record what they were called with, so a
// test sees what the Android platform layer passes on; they are no model of
// the property store or of the conversion.
#ifndef LUMO_TESTS_ANDROID_STANDINS_H
#define LUMO_TESTS_ANDROID_STANDINS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace lumo_android_test {

// property_get answers `value` for `key` (no key set: every lookup gives the
// default) and remembers the last key it was asked for.
void set_property(const std::string& key, const std::string& value);
void clear_properties();
const std::string& last_property_key();

struct FormatCopyCall {
  void* dst = nullptr;
  uint32_t dst_format = 0;
  const void* src = nullptr;
  uint32_t src_format = 0;
  size_t count = 0;
  int calls = 0;
};
// memcpy_by_audio_format records its arguments here and copies nothing.
FormatCopyCall& format_copy_calls();

}  // namespace lumo_android_test

#endif  // LUMO_TESTS_ANDROID_STANDINS_H
