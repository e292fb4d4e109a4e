// The equalizer's designed response, computed on the host side in double
// precision from the band design: ten peaking filters at fixed centres and
// widths, and the preamp offset that the effect derives from the gains.
// The tool compares what it measures through the library against this, and
// the --import report uses it to show how far the bands follow a curve.
#ifndef LUMO_TOOL_DESIGN_H
#define LUMO_TOOL_DESIGN_H

#include <array>
#include <cstdint>

namespace lumo_tool {

constexpr int kBands = 10;
using Gains = std::array<float, kBands>;  // dB, band 0 (31 Hz) first

constexpr std::array<int, kBands> kBandCentreHz = {31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
constexpr std::array<int, kBands> kBandWidthHz = {15, 31, 68, 148, 316, 682, 1414, 2828, 5656, 11312};

// The effect equalizes only at these rates and passes audio through otherwise.
constexpr int kMinEqRateHz = 44100;
constexpr int kMaxEqRateHz = 96000;

// One band's biquad: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
struct Biquad {
  double b0, b1, b2, a1, a2;
};

// Peaking filter of `band` for a non-zero gain in dB at `sample_rate_hz`.
// The effect stores its coefficients as floats, and near the poles of the
// lowest bands that rounding shows (a few hundredths of a dB at 0 Hz), so by
// default they are narrowed the same way; `as_stored` false keeps them exact.
Biquad design_band(int band, float gain_db, int sample_rate_hz, bool as_stored = true);

// Magnitude of a biquad at `freq_hz`, in dB.
double biquad_response_db(const Biquad& q, double freq_hz, int sample_rate_hz);

// The preamp offset in dB (after its limits +5 / -14.5) and the linear gain
// the effect applies for it.
float preamp_offset_db(const Gains& gains_db);
float preamp_gain(const Gains& gains_db);

// True when some band is switched on (a gain other than exactly 0 dB).
bool any_band_active(const Gains& gains_db);

// The preamp offset in dB that the effect applies for these gains: none when
// every band is off, since the instance is then a pass-through.
double applied_offset_db(const Gains& gains_db);

// The bands alone: sum of the active bands' responses in dB at `freq_hz`.
// A band whose design is undefined counts as 0 dB, as the effect skips it.
double bands_response_db(const Gains& gains_db, double freq_hz, int sample_rate_hz);

// The whole effect as designed: the bands plus the preamp, in dB. Flat when no
// band is active or the rate is one the effect passes through unequalized.
double designed_response_db(const Gains& gains_db, double freq_hz, int sample_rate_hz);

bool rate_is_equalized(int sample_rate_hz);

// The gains the effect applies on output device `device`: on the
// loudspeaker alone (the whole value 0x2) the two lowest bands are off.
Gains gains_on_device(const Gains& gains_db, uint32_t device);

}  // namespace lumo_tool

#endif  // LUMO_TOOL_DESIGN_H
