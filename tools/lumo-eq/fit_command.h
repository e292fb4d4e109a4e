// `lumo-eq fit FILE`: the ten gains for a target curve, how close they come,
// the plot and CSV of target, fit and measurement, and where the gains go
// next (a --gains line, the effect's parameter vector, an LV2 preset).
#ifndef LUMO_TOOL_FIT_COMMAND_H
#define LUMO_TOOL_FIT_COMMAND_H

#include <cstdint>
#include <string>
#include <vector>

#include "fit.h"
#include "target.h"

namespace lumo_tool {

// The help text of the target file forms, for every command with --import.
extern const char kTargetFileHelp[];
// The help of `fit` (its own options, before the common ones).
extern const char kFitHelp[];

struct FitCommand {
  std::string target_path;
  int sample_rate_hz = 48000;
  FitOptions fit;
  std::string plot_path;    // --out, empty for none
  std::string csv_path;     // --csv
  std::string preset_name;  // --write-preset
  std::string preset_dir;   // --preset-dir, empty for ~/.lv2
  std::string library;      // the library that measures the fitted gains
};

// Reads --range: a number of dB above 0, at most 40.
double parse_range(const std::string& text);

// Checks the rate the fit designs the bands at: the effect equalizes only
// at 44100 to 96000 Hz.
void check_fit_rate(int sample_rate_hz);

int run_fit(const FitCommand& command);

// The fit plot: the target, the fitted gains as designed and as measured
// through the library, over a log frequency axis; PNG or SVG by the
// extension of `path`, written into `write_to` (a temporary file beside it).
struct FitPlot {
  std::vector<double> freq_hz, target_db, fitted_db;  // a fine grid: the curves
  std::vector<double> measured_hz, measured_db;       // the measurement's own frequencies
  std::vector<bool> band_centre;                      // per measured frequency
  int sample_rate_hz = 48000;
  std::string title, subtitle;
};
void draw_fit_plot(const std::string& path, const std::string& write_to, const FitPlot& plot);

// The warnings report_fit gives, one line each (without "lumo-eq: warning: ").
std::vector<std::string> fit_warnings(const Target& target, const FitResult& fit, const std::string& path,
                                      int sample_rate_hz, double range_db);

// Prints the fit: the target's warnings, the bands at their limit, the
// gains as a --gains line, the errors beside the centre reading's, the
// levels and the effect's parameter vector.
void report_fit(const Target& target, const FitResult& fit, const std::string& path, int sample_rate_hz,
                uint32_t device, double range_db);

}  // namespace lumo_tool

#endif  // LUMO_TOOL_FIT_COMMAND_H
