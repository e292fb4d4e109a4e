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
  bool progress = true;  // the bar on a terminal (off for the jobs of a batch)
};

struct ProcessSummary {
  long long frames = 0;
  int sample_rate = 0;
  int channels = 0;
  StreamFormat format = StreamFormat::kFloat;
  bool equalized = true;  // false at a rate the effect passes through
  // IN as read and OUT as written, in dBFS.
  double in_rms_db = 0, in_peak_db = 0, out_rms_db = 0, out_peak_db = 0;
  long long in_clipped = 0;   // by the conversion into the stream format
  long long out_clipped = 0;  // by the conversion into OUT's samples
  const char* out_depth_text = "";  // "16-bit", ... : what OUT holds
  // The limiters, against the tool's linear model (an estimate).
  double reduction_db = 0;
  double reduced_seconds = 0;
  // "--gains-at 1 s: sent with the buffer at 1.000 s", ... in time order.
  std::vector<std::string> events;
  int mutes = -1;  // times the silence gate muted; -1 when the status text does not say
  long long muted_frames = 0;
  std::string status_text;
};

// The stream format the effect gets for a file of this class by default.
StreamFormat default_stream_format(SampleClass file_class);

ProcessSummary run_process(const ProcessOptions& options);
struct MemoryFile;
// The same run on files held in memory: `in` holds IN's bytes, and `out`
// gets OUT's (its format from options.output's extension, as for a file);
// options.input and options.output only name them in messages.
ProcessSummary process_in_memory(const ProcessOptions& options, MemoryFile* in, MemoryFile* out);
void print_summary(const ProcessOptions& options, const ProcessSummary& summary);
// The summary as one line, for a batch.
std::string summary_line(const ProcessOptions& options, const ProcessSummary& summary);

}  // namespace lumo_tool

#endif  // LUMO_TOOL_PROCESS_H
