// A target curve: what a correction file asks the equalizer to do, in dB over
// frequency. Two text forms people already have:
//  - parametric: "Preamp: -6.1 dB" and "Filter 1: ON PK Fc 31 Hz Gain 5.8 dB Q 1.41",
//    every filter of the common format, evaluated as the audio-cookbook
//    biquads at the sample rate in use and summed in dB;
//  - graphic: "GraphicEQ: 20 -6.2; 21 -6.1; ..." (Hz and dB pairs), linear in
//    dB over log frequency between its points and flat beyond its ends;
//  - a measured curve: two (or more) columns of plain numbers, frequency
//    and dB, as measurement software exports a response, with comments and
//    one header line naming the columns; read like a graphic curve, its
//    absolute level free (measurements are often in SPL).
#ifndef LUMO_TOOL_TARGET_H
#define LUMO_TOOL_TARGET_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "design.h"
#include "gain_limits.h"

namespace lumo_tool {

// Filter gains in a target file beyond kMaxGainDb are refused (the limit
// --gains has too), and beyond kWarnGainDb they are accepted with a warning.
// The Q a filter gets when the line gives none (shelves: the cookbook's
// slope S = 1, which is the same alpha).
constexpr double kDefaultQ = 0.7071;

enum class FilterType { kPeak, kLowShelf, kHighShelf, kLowPass, kHighPass, kNotch, kAllPass };

struct TargetFilter {
  FilterType type;
  double fc_hz;
  double gain_db;            // peaks and shelves; 0 for the others
  std::optional<double> q;   // "Q n"
  std::optional<double> bw_octaves;  // "BW Oct n"
  std::optional<double> slope;       // "Slope S", shelves only
  std::string name;          // "Filter 3 (PK at 1000 Hz)", for messages
  int line = 0;              // its line in the file
};

struct Target {
  std::string source;                                // the file, for messages
  bool graphic = false;                              // the curve holds it (GraphicEQ or measured)
  bool measured = false;                             // a column file
  std::vector<std::string> columns;                  // a column file's header names, if any
  std::string column;                                // the column read (empty: the second)
  std::vector<TargetFilter> filters;                 // parametric form, the ON filters
  std::vector<std::pair<double, double>> curve;      // graphic form: (Hz, dB), rising in Hz
  double preamp_db = 0.0;                            // the file's Preamp lines, summed
  bool has_preamp = false;
  std::vector<std::string> warnings;                 // every filter skipped or doubtful, by line
};

// The malformed lines of a target file, each "source:LINE: what: 'line'",
// as data (for a page that shows them) beside the one message main prints.
struct TargetFileError : ToolError {
  TargetFileError(const std::string& message, std::vector<std::string> all)
      : ToolError(message, kExitUsage), lines(std::move(all)) {}
  std::vector<std::string> lines;  // every one, not only the first 20
};

// Parses `text`; `source` names the file in messages. Every malformed line
// is reported (each as "source:LINE: what", the first 20 and a count of the
// rest), together in one usage error (a TargetFileError). `column` names the dB column of a
// column file by its header (empty: the second column); other files ignore it.
Target parse_target(const std::string& text, const std::string& source, const std::string& column = "");

// Reads and parses a file: an unreadable file fails, a folder or a file that
// is not text (an audio file given by mistake) is a usage error; UTF-16
// with a byte-order mark is read as its text.
Target read_target_file(const std::string& path, const std::string& column = "");
// The same checks and parse on a file's contents already read (`path`
// names it in messages).
Target parse_target_file(std::string text, const std::string& path, const std::string& column = "");

// The parser's warnings and, at a sample rate, one for each filter at or
// above the Nyquist frequency, which is left out everywhere.
std::vector<std::string> target_warnings(const Target& target, int sample_rate_hz);

// Refuses (usage error) a target that has nothing usable at a sample rate:
// a filter list with no filter below the Nyquist frequency (as an all-OFF
// file is refused), or one that adds up to more than +60 dB anywhere
// (stacked boosts). Curves, cuts, notches and pass filters are not limited.
void check_target_at_rate(const Target& target, int sample_rate_hz);

// A number as target files write it: decimal only (no hexadecimal, no
// infinity or NaN), finite.
bool read_decimal(const std::string& text, double* value);

// The curve's mean in dB over log2 f on [f 2^(-1/(2N)), f 2^(1/(2N))]: its
// 1/N-octave smoothing at `freq_hz`, exact for the piecewise-linear curve.
double smoothed_curve_db(const std::vector<std::pair<double, double>>& curve, double freq_hz, int n);

// The cookbook biquad of one filter at `sample_rate_hz`, normalised (a0 = 1).
Biquad cookbook_biquad(const TargetFilter& filter, int sample_rate_hz);

// The target's value in dB at `freq_hz` (the file's preamp included).
double target_db(const Target& target, double freq_hz, int sample_rate_hz);

// How --import read a target before the fit, kept as the figure the fit is
// measured against: a peaking filter within a third of an octave of a band
// centre adds its gain to that band, every other filter is left out; a
// graphic curve is read at the band centres.
Gains centre_reading(const Target& target);

// A graphic curve's value: linear in log frequency between points, the end
// values beyond them.
double curve_value_db(const std::vector<std::pair<double, double>>& curve, double freq_hz);

}  // namespace lumo_tool

#endif  // LUMO_TOOL_TARGET_H
