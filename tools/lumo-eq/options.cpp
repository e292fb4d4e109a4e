/*
 * Turns command-line text into typed values, and turns gains, devices and stream formats back into
 * text for reports. Gains and times share one number reader, while preset and device names are
 * normalised and then looked up in tables built on first use. Rejected text ends in usage_error,
 * which must not return: several functions here have no return statement after it.
 */
#include "options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "console.h"
#include "desktop/named_gains.h"
#include "effect/framework_api.h"

namespace lumo_tool {
namespace {

// Each inner space or underscore becomes one hyphen and letters become lower case, so " Bass_Boost
// " gives "bass-boost". Two spaces in a row give two hyphens and match no single-hyphen name.
std::string normalise_name(const std::string& text) {
  std::string out;
  for (char c : trim_text(text)) {
    out += (c == ' ' || c == '_') ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

std::string trim_text(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// On failure *value is left untouched, so callers must test the result before using it.
bool read_finite_number(const std::string& text, double* value) {
  const std::string t = trim_text(text);
  if (t.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it, so an old ERANGE would reject a good
  // number.
  errno = 0;
  const double v = std::strtod(t.c_str(), &end);
  // Comparing `end` with the full length rejects trailing text such as "3dB". The isfinite test is
  // needed because strtod also accepts "inf" and "nan".
  if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

Gains parse_gain_list(const std::string& option, const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // Empty fields are kept, so "1,,2" yields three fields and a trailing comma adds an empty one.
    // A missing gain therefore fails the checks below and never shifts the later bands.
    fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (fields.size() != kBands) {
    usage_error(option + " needs ten gains in dB separated by commas (band 31 Hz first), got " +
                std::to_string(fields.size()) + " in '" + text + "'");
  }
  Gains gains{};
  for (int j = 0; j < kBands; ++j) {
    double v = 0.0;
    // The number must also be finite as a float: 1e39 fits a double but not the float that Gains
    // stores.
    if (!read_finite_number(fields[j], &v) || !std::isfinite(static_cast<float>(v))) {
      usage_error(option + ": gain " + std::to_string(j + 1) + " ('" + trim_text(fields[j]) +
                  "') is not a finite number of dB");
    }
    gains[j] = static_cast<float>(v);
  }
  return gains;
}

TimedGains parse_timed_gains(const std::string& option, const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    usage_error(option + " needs SECONDS:g0,...,g9, got '" + text + "'");
  }
  TimedGains out;
  // Only the first colon splits the text; a second one would land in the gain list and fail there
  // as a bad number.
  out.seconds = parse_seconds(option, text.substr(0, colon));
  out.gains = parse_gain_list(option, text.substr(colon + 1));
  return out;
}

const std::vector<Preset>& presets() {
  // The lambda runs once, on the first call. The table is never changed afterwards, so the
  // references that find_preset returns into it stay valid.
  static const std::vector<Preset> table = [] {
    std::vector<Preset> rows;
    for (const lumo_desktop::NamedGains& row : lumo_desktop::kNamedGains) {
      Preset preset{row.name, row.description, {}};
      std::copy(std::begin(row.gains), std::end(row.gains), preset.gains.begin());
      rows.push_back(preset);
    }
    return rows;
  }();
  return table;
}

const Preset& find_preset(const std::string& name) {
  const std::string key = normalise_name(name);
  for (const Preset& p : presets()) {
    // Only the requested name is normalised, so a table name must itself be lower case with
    // hyphens to be found.
    if (key == p.name) return p;
  }
  std::string names;
  for (const Preset& p : presets()) names += std::string(names.empty() ? "" : ", ") + p.name;
  usage_error("unknown preset '" + name + "' (known: " + names + ")");
}

const std::vector<DeviceName>& device_names() {
  static const std::vector<DeviceName> table = {
      {"earpiece", AUDIO_DEVICE_OUT_EARPIECE, "the phone's earpiece"},
      {"speaker", AUDIO_DEVICE_OUT_SPEAKER, "the loudspeaker: the effect switches the 31 and 63 Hz bands off"},
      {"headset", AUDIO_DEVICE_OUT_WIRED_HEADSET, "a wired headset"},
      {"headphone", AUDIO_DEVICE_OUT_WIRED_HEADPHONE, "wired headphones (default: every band applies)"},
      {"bt-a2dp", AUDIO_DEVICE_OUT_BLUETOOTH_A2DP, "Bluetooth A2DP"},
      {"usb", AUDIO_DEVICE_OUT_USB_DEVICE, "a USB audio device"},
  };
  return table;
}

// Known names win over numbers. The first character must be a digit because strtoull would accept
// "-1" and wrap it to a huge value.
uint32_t parse_device(const std::string& text) {
  const std::string key = normalise_name(text);
  for (const DeviceName& d : device_names()) {
    if (key == d.name) return d.bits;
  }
  if (!key.empty() && std::isdigit(static_cast<unsigned char>(key[0]))) {
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose the base: "0x8" and "8" both give 8. The 64-bit result is then
    // checked against the 32-bit limit before it is narrowed.
    const unsigned long long v = std::strtoull(key.c_str(), &end, 0);
    if (*end == '\0' && errno == 0 && v <= 0xFFFFFFFFull) {
      if (v == 0) usage_error("--device 0 is no output device");
      return static_cast<uint32_t>(v);
    }
  }
  std::string names;
  for (const DeviceName& d : device_names()) names += std::string(names.empty() ? "" : ", ") + d.name;
  usage_error("unknown device '" + text + "' (known: " + names + ", or a number such as 0x8)");
}

// Only an exact match yields a name; a value with several device bits set that is not in the table
// prints as hexadecimal.
std::string device_text(uint32_t bits) {
  for (const DeviceName& d : device_names()) {
    if (d.bits == bits) return d.name;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%#x", bits);
  return text;
}

StreamFormat parse_stream_format(const std::string& text) {
  if (text == "float") return StreamFormat::kFloat;
  if (text == "16") return StreamFormat::k16;
  if (text == "8.24") return StreamFormat::k824;
  if (text == "32") return StreamFormat::k32;
  usage_error("--format must be float, 16, 8.24 or 32, got '" + text + "'");
}

SampleClass stream_class(StreamFormat format) {
  switch (format) {
    case StreamFormat::k16: return SampleClass::kInt16;
    case StreamFormat::k824: return SampleClass::kInt24;
    case StreamFormat::k32: return SampleClass::kInt32;
    // Float leaves the switch for the final return, which also gives a value outside the enum a
    // defined result.
    case StreamFormat::kFloat: break;
  }
  return SampleClass::kFloat;
}

const char* stream_format_text(StreamFormat format) {
  switch (format) {
    case StreamFormat::k16: return "16-bit";
    case StreamFormat::k824: return "8.24";
    case StreamFormat::k32: return "32-bit";
    case StreamFormat::kFloat: break;
  }
  return "float";
}

SampleClass parse_out_depth(const std::string& text) {
  if (text == "16") return SampleClass::kInt16;
  if (text == "24") return SampleClass::kInt24;
  if (text == "32") return SampleClass::kInt32;
  if (text == "float") return SampleClass::kFloat;
  usage_error("--out-depth must be 16, 24, 32 or float, got '" + text + "'");
}

double parse_seconds(const std::string& option, const std::string& text) {
  double v = 0.0;
  if (!read_finite_number(text, &v) || v < 0.0) {
    usage_error(option + " needs a time in seconds (0 or more), got '" + text + "'");
  }
  return v;
}

// Both limits are inclusive. The text is not trimmed first: strtol skips leading blanks, but a
// trailing one stops it early and is rejected.
long parse_count(const std::string& option, const std::string& text, long min, long max) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < min || v > max) {
    usage_error(option + " needs a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                ", got '" + text + "'");
  }
  return v;
}

std::string gains_text(const Gains& gains) {
  std::string out;
  // A gain of exactly zero prints as "off", so 6, 4.5, 0 begins "6, 4.5, off".
  for (int j = 0; j < kBands; ++j) out += (j ? ", " : "") + (gains[j] == 0.0f ? "off" : format_number(gains[j]));
  return out;
}

}  // namespace lumo_tool
