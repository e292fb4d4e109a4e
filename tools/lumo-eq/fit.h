// The ten gains whose designed response comes closest to a target curve.
//
// The bands overlap strongly, so the right gains are a fitting problem, not a
// lookup: the fit minimises the mean squared difference in dB between the
// bands' designed response plus one free constant and the target, on a grid
// of 1/24 octave from 20 Hz to 20 kHz, every grid point weighted alike (equal
// weight per octave). The constant serves the shape comparison only: the
// level the effect plays at is its preamp offset's, which falls about 3.3 dB
// for every dB all bands rise. So among the fits within 0.01 dB RMS of the
// best the quietest is taken: the one whose whole response (bands and
// preamp offset) peaks lowest, no peak below 0 dB counting as quieter, and
// of those the one with the smallest sum of |gain|. Gains below 0.05 dB are
// exactly 0 (the band off).
#ifndef LUMO_TOOL_FIT_H
#define LUMO_TOOL_FIT_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "design.h"
#include "target.h"

namespace lumo_tool {

constexpr double kDefaultRangeDb = 15.0;
constexpr double kMaxRangeDb = 40.0;
constexpr int kGridStepsPerOctave = 24;

// The fit's frequencies and the target on them.
struct FitGrid {
  std::vector<double> freq_hz;
  std::vector<double> target_db;
  std::array<double, kBands> centre_target_db{};  // the target at the band centres
  Gains centre_reading{};                          // see centre_reading()
  int sample_rate_hz = 48000;
  // e^-jw and e^-2jw at each frequency, for the band responses.
  std::vector<double> cos1, sin1, cos2, sin2;
};
// 20 Hz to 20 kHz in 1/24 octave steps at `sample_rate_hz` (44100 to 96000).
// With `measured` (a curve) the fit aims at target minus measured, the
// measurement first smoothed to 1/`smooth_n` octave (0: as it is). Refuses
// a target that has nothing usable at the rate (see check_target_at_rate).
FitGrid make_fit_grid(const Target& target, int sample_rate_hz, const Target* measured = nullptr, int smooth_n = 0);

// A measured curve as the fit reads it: smoothed to 1/`smooth_n` octave
// (0: as it is).
double measured_curve_db(const Target& measured, double freq_hz, int smooth_n);
// What the fit aims at: the target, less the measured curve if there is one.
double correction_db(const Target& target, const Target* measured, int smooth_n, double freq_hz, int sample_rate_hz);

// How far `gains` are from the target: RMS and largest difference in dB,
// with the level that fits best over the whole grid, over 20 Hz to 20 kHz
// and over 100 Hz to 10 kHz.
struct FitErrors {
  double level_db;  // the constant: the level the target wants over the bands
  double rms_db, max_db, max_at_hz;
  double mid_rms_db, mid_max_db;
};
FitErrors fit_errors(const FitGrid& grid, const Gains& gains);

// The bands' designed response (no preamp) on the grid, in dB: the same
// filters as design_band (with `as_stored`), the product of the ten taken
// before the log.
void bands_db_on_grid(const FitGrid& grid, const Gains& gains, std::vector<double>* out, bool as_stored = true);

struct FitOptions {
  double range_db = kDefaultRangeDb;  // gains within +-range
  uint32_t device = 0x8;              // on the loudspeaker (0x2) bands 0 and 1 stay 0
  bool round = false;                 // gains to 0.1 dB, errors after rounding
};

// The whole effect's largest gain on the grid (bands and preamp offset, the
// effect's float design) and where; 0 dB when every band is off.
struct EffectPeak {
  double db;
  double at_hz;
};
EffectPeak effect_peak(const FitGrid& grid, const Gains& gains);

struct FitResult {
  Gains gains{};
  FitErrors errors{};
  EffectPeak peak{};
  double best_rms_db = 0.0;  // the best fit's RMS error, before the quietest was chosen
  Gains centre_gains{};  // the centre reading, within the range and on the device
  FitErrors centre_errors{};
  std::vector<int> bands_at_limit;  // bands that the range stopped
};

// Fits; `grid` from make_fit_grid.
FitResult fit_gains(const FitGrid& grid, const FitOptions& options);

}  // namespace lumo_tool

#endif  // LUMO_TOOL_FIT_H
