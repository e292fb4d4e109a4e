// Reads a headphone-correction curve in the two text forms people already
// have, and maps it onto the ten bands:
//  - parametric: "Preamp: -6.1 dB" and "Filter 1: ON PK Fc 31 Hz Gain 5.8 dB Q 1.41";
//    a peaking filter within a third of an octave of a band centre sets that
//    band's gain, everything else is skipped with a warning;
//  - graphic: "GraphicEQ: 20 -6.2; 21 -6.1; ..." (Hz and dB pairs); each band
//    takes the curve's value at its centre, interpolated in log frequency.
// The file's own preamp is read and reported, never applied: the effect
// derives its own offset from the gains.
#ifndef LUMO_TOOL_IMPORT_H
#define LUMO_TOOL_IMPORT_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "design.h"

namespace lumo_tool {

struct ImportedCurve {
  Gains gains{};                                    // dB per band
  bool graphic = false;                             // the GraphicEQ form
  std::optional<double> file_preamp_db;             // the file's own preamp, if it has one
  std::vector<std::pair<double, double>> curve;     // graphic form: (Hz, dB), rising in Hz
  std::vector<std::string> warnings;                // every filter skipped or bent, by name
};

// Parses `text`; `source` names the file in messages. A malformed line is a
// usage error naming the source and the line number.
ImportedCurve parse_import(const std::string& text, const std::string& source);

// Reads and parses a file; an unreadable file is an error.
ImportedCurve import_file(const std::string& path);

// The curve's value at `freq_hz`: linear in log frequency between points,
// the end values beyond them.
double curve_value_db(const std::vector<std::pair<double, double>>& curve, double freq_hz);

// Largest |curve - bands' designed response| over 20 Hz to 20 kHz (or to just
// below the Nyquist frequency), and where it occurs.
struct CurveError {
  double max_db;
  double at_hz;
};
CurveError curve_error(const ImportedCurve& imported, int sample_rate_hz);

// Prints the warnings and the report: the gains, the preamps and, for the
// graphic form, the largest deviation.
void report_import(const ImportedCurve& imported, const std::string& path, int sample_rate_hz);

}  // namespace lumo_tool

#endif  // LUMO_TOOL_IMPORT_H
