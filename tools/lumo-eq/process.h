// `lumo-eq process`: an audio file through the effect, buffer by buffer, as
// the framework would feed it, with gain changes and pause requests at given
// times, and a summary of what came out.
#ifndef LUMO_TOOL_PROCESS_H
#define LUMO_TOOL_PROCESS_H

#include <optional>
#include <string>
#include <vector>

#include "convert.h"
#include "design.h"
#include "options.h"

namespace lumo_tool {

struct ProcessOptions {
  std::string input;
  std::string output;
  Gains gains{};
  std::string gains_label;  // where the gains came from, for the summary
  uint32_t device = 0x8;    // wired headphone
  std::optional<StreamFormat> format;  // default: the file's own
  long frames = 960;
  bool accumulate = false;
  std::vector<double> pause_at;    // seconds
  std::vector<TimedGains> gains_at;
  std::optional<SampleClass> out_depth;
  std::string library;  // path of liblumo_eq.so
};

struct ProcessSummary {
  long long frames = 0;
  int sample_rate = 0;
  int channels = 0;
  StreamFormat format = StreamFormat::kFloat;
  double in_rms_db = 0, in_peak_db = 0, out_rms_db = 0, out_peak_db = 0;
  int mutes = -1;  // times the silence gate muted; -1 when the status text does not say
  long long muted_frames = 0;
  std::string status_text;
};

// The stream format the effect gets for a file of this class by default.
StreamFormat default_stream_format(SampleClass file_class);

ProcessSummary run_process(const ProcessOptions& options);
void print_summary(const ProcessOptions& options, const ProcessSummary& summary);

}  // namespace lumo_tool

#endif  // LUMO_TOOL_PROCESS_H
