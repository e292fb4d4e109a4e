// A target curve: what a correction file asks the equalizer to do, in dB over
// frequency. Two text forms people already have:
//  - parametric: "Preamp: -6.1 dB" and "Filter 1: ON PK Fc 31 Hz Gain 5.8 dB Q 1.41",
//    every filter of the common format, evaluated as the audio-cookbook
//    biquads at the sample rate in use and summed in dB;
//  - graphic: "GraphicEQ: 20 -6.2; 21 -6.1; ..." (Hz and dB pairs), linear in
//    dB over log frequency between its points and flat beyond its ends.
#ifndef LUMO_TOOL_TARGET_H
#define LUMO_TOOL_TARGET_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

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
};

struct Target {
  bool graphic = false;
  std::vector<TargetFilter> filters;                 // parametric form, the ON filters
  std::vector<std::pair<double, double>> curve;      // graphic form: (Hz, dB), rising in Hz
  double preamp_db = 0.0;                            // the file's Preamp lines, summed
  bool has_preamp = false;
  std::vector<std::string> warnings;                 // every filter skipped or doubtful, by line
};

// Parses `text`; `source` names the file in messages. Every malformed line
// is reported (each as "source:LINE: what"), together in one usage error.
Target parse_target(const std::string& text, const std::string& source);

// Reads and parses a file: an unreadable file fails, a file that is not
// text (an audio file given by mistake) is a usage error.
Target read_target_file(const std::string& path);
// The same checks and parse on a file's contents already read.
Target parse_target_file(const std::string& text, const std::string& path);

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
