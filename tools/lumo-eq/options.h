// Parsing of the values that the command line carries: gain vectors, preset
// names, devices, stream formats, file depths, times and counts. Each parser
// throws a usage error (kExitUsage) that names the option and the bad text.
#ifndef LUMO_TOOL_OPTIONS_H
#define LUMO_TOOL_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "convert.h"
#include "design.h"

namespace lumo_tool {

// `text` without leading and trailing blanks (spaces, tabs, CR, LF).
std::string trim_text(const std::string& text);
// The whole of `text` (blanks around it aside) as one finite number.
bool read_finite_number(const std::string& text, double* value);

// Ten finite numbers in dB separated by commas, band 0 first.
Gains parse_gain_list(const std::string& option, const std::string& text);

// "SECONDS:g0,...,g9", a gain change at a time.
struct TimedGains {
  double seconds;
  Gains gains;
};
TimedGains parse_timed_gains(const std::string& option, const std::string& text);

struct Preset {
  const char* name;
  const char* description;
  Gains gains;
};
const std::vector<Preset>& presets();
// The named preset; spaces and underscores are read as hyphens, case ignored.
const Preset& find_preset(const std::string& name);

struct DeviceName {
  const char* name;
  uint32_t bits;
  const char* description;
};
const std::vector<DeviceName>& device_names();
// A name from device_names() or a non-zero number (decimal or 0x...).
uint32_t parse_device(const std::string& text);
// The name of a device value, or its hexadecimal number.
std::string device_text(uint32_t bits);

// The stream format the effect is configured with (the framework's values).
enum class StreamFormat : uint32_t { k16 = 1, k32 = 3, k824 = 4, kFloat = 5 };
StreamFormat parse_stream_format(const std::string& text);  // float|16|8.24|32
SampleClass stream_class(StreamFormat format);
const char* stream_format_text(StreamFormat format);

// The sample depth of an output file (--out-depth 16|24|32|float).
SampleClass parse_out_depth(const std::string& text);

double parse_seconds(const std::string& option, const std::string& text);
long parse_count(const std::string& option, const std::string& text, long min, long max);

// "6, 4.5, 0, ..." for titles and reports.
std::string gains_text(const Gains& gains);
// "6,4.5,0,...": what --gains takes, every gain as the float it is.
std::string gain_list(const Gains& gains);

}  // namespace lumo_tool

#endif  // LUMO_TOOL_OPTIONS_H
