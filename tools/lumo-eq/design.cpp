/*
 * Turns ten band gains into peaking biquads, evaluates their magnitude at a frequency, and works
 * out the preamp offset that goes with them. A full response passes through rate_is_equalized and
 * any_band_active first, then sums the band responses in dB and adds the preamp. Nothing is kept
 * between calls, so order does not matter. Single and double precision are mixed on purpose, and
 * regrouping the arithmetic can change results.
 */
#include "design.h"

#include <cmath>
#include <complex>

namespace lumo_tool {
namespace {

constexpr double kLog2Of10 = 3.321928094887362;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPiSquared = 9.869604401089358;

// 10^(db/20) the way the effect forms it: the exponent scaled in single
// precision, the power taken in double, the result narrowed.
float db_to_linear(float db) {
  // 6 dB gives t = 0.3, and 2^(0.3 * 3.3219) is about 1.995.
  const float t = db * 0.05f;
  return static_cast<float>(std::exp2(static_cast<double>(t) * kLog2Of10));
}

}  // namespace

Biquad design_band(int band, float gain_db, int sample_rate_hz, bool as_stored) {
  const double fs = sample_rate_hz;
  const double w0 = (kBandCentreHz[band] * kTwoPi) / fs;
  const double dw = (kBandWidthHz[band] * kTwoPi) / fs;

  // Gain, bandwidth gain (0.707 G^2 + 0.293) and distance from unity in
  // single precision, as designed; everything after in double.
  const float g_lin = db_to_linear(gain_db);
  const float g2_f = g_lin * g_lin;
  // The two weights add up to one, so this lies between unity and the peak: for 6 dB, G^2 = 3.981
  // gives about 3.108.
  const float gb2_f = std::fmaf(g2_f, 0.707f, 0.29299998f);
  // Zero at 0 dB, and a divisor in w2 below, which is why the gain must be non-zero.
  const float g00_f = std::fabs(g2_f - 1.0f);
  const double g2 = g2_f, gb2 = gb2_f, g00 = g00_f;

  const double f = std::fabs(g2 - gb2);
  const double inv_f = 1.0 / f;
  const double f00 = std::fabs(gb2 - 1.0);
  const double p = std::fma(w0, w0, -kPiSquared);
  const double q = p * p;
  const double x = (dw * dw) * (f00 * kPiSquared);

  // Gain at the Nyquist frequency, matched to the analogue prototype.
  const double g1sq = std::fma((x * g2), inv_f, q) / std::fma(x, inv_f, q);
  const double g1 = std::sqrt(g1sq);
  const double g11 = std::fabs(g2 - g1sq);
  const double f11 = std::fabs(gb2 - g1sq);
  const double g01 = std::fabs(g2 - g1);
  const double f01 = std::fabs(gb2 - g1);

  const double tan_half = std::tan(w0 / 2.0);
  const double w2 = tan_half * tan_half * std::sqrt(g11 / g00);
  const double s = std::sin(dw / 2.0);
  const double c = std::cos(dw / 2.0);
  const double dwt = std::fma((w2 * std::sqrt(f00 / f11)), s, s) / c;
  const double cc = std::fma((dwt * dwt), f11, (w2 + w2) * (std::sqrt(f11 * f00) - f01));
  const double d = (w2 + w2) * (g01 - std::sqrt(g11 * g00));
  const double a = std::sqrt((cc + d) * inv_f);
  const double b = std::sqrt(std::fma(cc, g2, d * gb2) * inv_f);
  const double norm = 1.0 / (a + (w2 + 1.0));

  auto stored = [as_stored](double v) { return as_stored ? static_cast<double>(static_cast<float>(v)) : v; };
  Biquad out;
  // Before narrowing, numerator and denominator both sum to 4 * w2 * norm at 0 Hz, so the gain
  // there is 1; at Nyquist they give 4 * g1 * norm over 4 * norm, which is g1.
  out.b0 = stored((b + (w2 + g1)) * norm);
  out.b1 = stored(((g1 - w2) * -2.0) * norm);
  out.b2 = stored(((w2 + g1) - b) * norm);
  out.a1 = stored(((w2 + w2) - 2.0) * norm);
  out.a2 = stored(((w2 + 1.0) - a) * norm);
  return out;
}

double biquad_response_db(const Biquad& q, double freq_hz, int sample_rate_hz) {
  const double w = kTwoPi * freq_hz / sample_rate_hz;
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = z1 * z1;
  const std::complex<double> num = q.b0 + q.b1 * z1 + q.b2 * z2;
  const std::complex<double> den = 1.0 + q.a1 * z1 + q.a2 * z2;
  return 20.0 * std::log10(std::abs(num / den));
}

float preamp_offset_db(const Gains& g) {
  // Each of the first nine bands with its neighbours at a quarter weight;
  // the order of the single-precision sums is part of the result.
  auto quarter = [](float v) { return v * 0.25f; };
  const float s22 = ((g[3] + quarter(g[2])) + (quarter(g[3]) + g[4])) + (quarter(g[4]) + quarter(g[5]));
  const float s20 = ((g[2] + quarter(g[1])) + (quarter(g[3]) + quarter(g[4]))) + (g[5] + quarter(g[6]));
  const float s18 =
      ((std::fmaf(g[0], 0.25f, g[1]) + quarter(g[2])) + (quarter(g[5]) + g[6])) + quarter(g[7]);
  const float s12 = std::fmaf(g[8], 0.25f, (g[7] + quarter(g[6])));
  const float s4 = (quarter(g[1]) + g[0]) + (quarter(g[7]) + g[8]);
  // Multiplied out, bands 0 to 8 weigh 8.5, 24, 30, 32.5, 32.5, 30, 26, 17.5 and 7. Band 3 alone
  // at +6 dB totals 195, an offset of about -3.11 dB.
  const float total = std::fmaf(
      s4, 4.0f, std::fmaf(s18, 18.0f, std::fmaf(s12, 12.0f, std::fmaf(s20, 20.0f, s22 * 22.0f))));
  float offset = total * -0.015931373f;
  if (offset > 5.0f) {
    // The negated test below also catches NaN, which fails both comparisons and ends at -14.5.
    offset = 5.0f;
  } else if (!(offset >= -14.5f)) {
    offset = -14.5f;
  }
  return offset;
}

float preamp_gain(const Gains& gains_db) { return db_to_linear(preamp_offset_db(gains_db)); }

bool any_band_active(const Gains& gains_db) {
  for (float g : gains_db) {
    // Negative zero compares equal to zero, so it counts as off too.
    if (g != 0.0f) return true;
  }
  return false;
}

double applied_offset_db(const Gains& gains_db) {
  return any_band_active(gains_db) ? preamp_offset_db(gains_db) : 0.0;
}

bool rate_is_equalized(int sample_rate_hz) {
  return sample_rate_hz >= kMinEqRateHz && sample_rate_hz <= kMaxEqRateHz;
}

Gains gains_on_device(const Gains& gains_db, uint32_t device) {
  constexpr uint32_t kSpeaker = 0x2;
  Gains applied = gains_db;
  // Compared as a whole value, not as a bit mask, so 0x3 keeps both bands.
  if (device == kSpeaker) applied[0] = applied[1] = 0.0f;
  return applied;
}

double bands_response_db(const Gains& gains_db, double freq_hz, int sample_rate_hz) {
  double sum = 0.0;
  for (int j = 0; j < kBands; ++j) {
    if (gains_db[j] == 0.0f) continue;
    const Biquad q = design_band(j, gains_db[j], sample_rate_hz);
    // Where the design is undefined (a gain too small to leave 1.0 in single
    // precision, or too large to square) the effect leaves the band out.
    if (std::isfinite(q.b0) && std::isfinite(q.b1) && std::isfinite(q.b2) && std::isfinite(q.a1) &&
        std::isfinite(q.a2)) {
      // Filters in series multiply their magnitudes, so their dB values add.
      sum += biquad_response_db(q, freq_hz, sample_rate_hz);
    }
  }
  return sum;
}

double designed_response_db(const Gains& gains_db, double freq_hz, int sample_rate_hz) {
  if (!rate_is_equalized(sample_rate_hz) || !any_band_active(gains_db)) return 0.0;
  return bands_response_db(gains_db, freq_hz, sample_rate_hz) +
         20.0 * std::log10(static_cast<double>(preamp_gain(gains_db)));
}

}  // namespace lumo_tool
