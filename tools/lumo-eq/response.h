// `lumo-eq response`: the magnitude response of the whole effect, measured
// from the outside with steady sines through the real library, next to the
// response the band design predicts; written as CSV and drawn as a plot.
#ifndef LUMO_TOOL_RESPONSE_H
#define LUMO_TOOL_RESPONSE_H

#include <ostream>
#include <string>
#include <vector>

#include "design.h"

namespace lumo_tool {

class EffectLibrary;

struct ResponsePoint {
  double freq_hz;
  double measured_db;
  double designed_db;
  bool band_centre;
};

// Test level: low enough that the RMS limiter (from -12 dBFS RMS) and the
// peak limiter stay transparent. Vectors whose designed response rises
// above +10 dB are measured lower still, so that the output peaks stay at
// -20 dBFS or below.
constexpr double kMeasureLevelDbfs = -30.0;

struct Response {
  std::vector<ResponsePoint> points;
  double level_dbfs;        // the sines' peak level
  bool equalizing;          // some band on, at a rate the effect equalizes
  double preamp_offset_db;  // what the effect applied (0 unless equalizing)
};

// Measures at the ten band centres and on a log grid from 20 Hz to just
// below the Nyquist frequency.
Response measure_response(const EffectLibrary& library, const Gains& gains_db, int sample_rate_hz, uint32_t device);

void write_response_csv(const std::string& path, const Response& response);
void write_response_csv(std::ostream& out, const Response& response);

// PNG or SVG, by the extension of `path`: measured and designed curves over a
// log frequency axis from 20 Hz to the Nyquist frequency, band centres marked.
void draw_response_plot(const std::string& path, const Response& response, const std::string& title,
                        int sample_rate_hz);
// The same into `file` as it is, PNG or SVG as `svg` says.
void render_response_plot(const std::string& file, bool svg, const Response& response, const std::string& title,
                          int sample_rate_hz);

// The plot's title: the gains as applied on the device, to 0.1 dB, "off" for
// a band that is off, so that it fits and says what the effect was asked to
// do; "not equalized (rate R Hz)" where the effect passes audio through;
// `label` (where the gains came from) in brackets.
std::string response_title(const Gains& applied_db, const std::string& label, int sample_rate_hz);

// The line under the title: what each curve is, and the preamp offset that
// both include.
std::string response_subtitle(const Response& response, int sample_rate_hz);

// Checks that `path` names a plot the tool can draw (before any work is done).
void check_plot_path(const std::string& path);

}  // namespace lumo_tool

#endif  // LUMO_TOOL_RESPONSE_H
