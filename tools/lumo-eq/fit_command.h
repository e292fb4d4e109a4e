// `lumo-eq fit FILE`: the ten gains for a target curve, how close they come,
// the plot and CSV of target, fit and measurement, and where the gains go
// next (a --gains line, the effect's parameter vector, an LV2 preset).
#ifndef LUMO_TOOL_FIT_COMMAND_H
#define LUMO_TOOL_FIT_COMMAND_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fit.h"
#include "target.h"

namespace lumo_tool {

// The help text of the target file forms, for every command with --import.
extern const char kTargetFileHelp[];
// The help of `fit` (its own options, before the common ones).
extern const char kFitHelp[];

// What a fit aims at: a target (flat when only a measurement is given), and
// perhaps a measured curve that the correction is for.
struct FitSubject {
  Target target;
  std::string target_path;  // "flat" when none was given
  std::optional<Target> measured;
  std::string measured_path;
  int smooth_n = 6;  // the measurement smoothed to 1/N octave; 0 off
};

// Reads the files of a fit (`target_path` empty: a flat target); usage
// errors for what is malformed (TargetFileError carries the lines).
FitSubject read_fit_subject(const std::string& target_path, const std::string& measured_path,
                            const std::string& column, int smooth_n);
// The same with the files read by `read` (path, column), for files that are
// already in memory.
FitSubject make_fit_subject(const std::string& target_path, const std::string& measured_path, const std::string& column,
                            int smooth_n, const std::function<Target(const std::string&, const std::string&)>& read);

// The 0 dB target of a fit against a measurement alone.
Target flat_target();

// The PipeWire filter-chain configuration that --write-pipewire writes for
// gains named `name` (the sink "LUMO EQ (NAME)") on `device`.
std::string pipewire_config(const std::string& name, const Gains& gains, uint32_t device);

// The fit of a subject at a rate, and everything that was warned about it.
struct FitRun {
  FitGrid grid;
  FitResult fit;
  std::vector<std::string> warnings;  // "FILE: line N: what", and the fit's own
};
FitRun run_fit_model(const FitSubject& subject, int sample_rate_hz, const FitOptions& options);

struct FitCommand {
  std::string target_path;    // empty: flat (with a measurement)
  std::string measured_path;  // --measured
  std::string column;         // --column
  int smooth_n = 6;           // --smooth 1/N, 0 for off
  int sample_rate_hz = 48000;
  FitOptions fit;
  std::string plot_path;      // --out, empty for none
  std::string csv_path;       // --csv, "-" for standard output
  std::string preset_name;    // --write-preset
  std::string preset_dir;     // --preset-dir, empty for ~/.lv2
  std::string pipewire_path;  // --write-pipewire
  std::string library;        // the library that measures the fitted gains
};

// Reads --smooth: "1/N" with N a whole number from 1, or "off" (0).
int parse_smooth(const std::string& text);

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
  // Against a measurement (else empty): the measured curve and the result
  // it predicts (both at a 0 dB mean over 100 Hz to 10 kHz, and the target
  // with them), and the correction at the effect's level.
  std::vector<double> user_measured_db, correction_db, predicted_db;
  std::vector<double> measured_hz, measured_db;       // the measurement's own frequencies
  std::vector<bool> band_centre;                      // per measured frequency
  int sample_rate_hz = 48000;
  std::string title, subtitle;
};
void draw_fit_plot(const std::string& path, const std::string& write_to, const FitPlot& plot);

// Prints the fit: the target's warnings, the bands at their limit, the
// gains as a --gains line, the errors beside the centre reading's, the
// levels and the effect's parameter vector.
void report_fit(const FitSubject& subject, const FitRun& run, int sample_rate_hz, uint32_t device, double range_db);

}  // namespace lumo_tool

#endif  // LUMO_TOOL_FIT_COMMAND_H
