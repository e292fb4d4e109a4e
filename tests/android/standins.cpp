/*
 * Holds the property map, the last key asked for and one copy-call record in function-local
 * statics, shared by the test helpers and the two platform functions, so state outlives a test
 * until it is reset.
 */
#include "standins.h"

#include <stdio.h>
#include <string.h>

#include <map>

#include <audio_utils/format.h>
#include <cutils/properties.h>

namespace lumo_android_test {
namespace {

std::map<std::string, std::string>& properties() {
  static std::map<std::string, std::string> store;
  return store;
}

std::string& last_key() {
  static std::string key;
  return key;
}

}  // namespace

void set_property(const std::string& key, const std::string& value) { properties()[key] = value; }
void clear_properties() { properties().clear(); }
const std::string& last_property_key() { return last_key(); }

FormatCopyCall& format_copy_calls() {
  static FormatCopyCall calls;
  return calls;
}

}  // namespace lumo_android_test

// The platform's contract: the value, else the default (if not null), cut to
// PROPERTY_VALUE_MAX - 1 bytes and always zero-terminated; returns its length.
int property_get(const char* key, char* value, const char* default_value) {
  using namespace lumo_android_test;
  // A null key is kept as an empty string, so the lookup below never builds a string from null.
  last_key() = key != nullptr ? key : "";
  const char* text = default_value != nullptr ? default_value : "";
  auto found = properties().find(last_key());
  // An entry set to empty text counts as not set.
  if (found != properties().end() && !found->second.empty()) text = found->second.c_str();
  snprintf(value, PROPERTY_VALUE_MAX, "%s", text);
  // Measured after the cut, since snprintf returns the uncut length: with a 92-byte limit, 100
  // bytes give 91.
  return static_cast<int>(strlen(value));
}

void memcpy_by_audio_format(void* dst, audio_format_t dst_format, const void* src,
                            audio_format_t src_format, size_t count) {
  lumo_android_test::FormatCopyCall& call = lumo_android_test::format_copy_calls();
  call.dst = dst;
  call.dst_format = dst_format;
  call.src = src;
  call.src_format = src_format;
  call.count = count;
  // Accumulates until the test resets the record, so a doubled forward shows as 2.
  ++call.calls;
}
