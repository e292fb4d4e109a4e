// Band design and preamp offset: a gain vector in dB becomes one peaking
// filter per non-zero band (a digital parametric equalizer whose gain at half
// the sample rate matches its analogue prototype, with reference gain 1) and a
// preamp gain that offsets the overall boost or cut.
//
// The double and single precision steps, the fused multiply-adds and the
// order of every sum are part of the output: keep them as written.
#include <math.h>

#include <cmath>

#include "eq/band_design_internal.h"
#include "eq/stereo_eq_internal.h"
#include "platform/platform.h"

namespace {

const int32_t kBandCentreHz[STEREO_EQ_BANDS] = {31,   63,   125,  250,  500,
                                                1000, 2000, 4000, 8000, 16000};
const int32_t kBandWidthHz[STEREO_EQ_BANDS] = {15,   31,   68,   148,  316,
                                               682,  1414, 2828, 5656, 11312};

constexpr double kLog2Of10 = 3.321928094887362;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPiSquared = 9.869604401089358;

// Linear gain of `db` decibels: 10^(db / 20) through exp2, the exponent
// formed in single precision.
float db_to_linear(float db) {
  const float exponent = db * 0.05f;
  return static_cast<float>(exp2(static_cast<double>(exponent) * kLog2Of10));
}

struct BandDesign {
  float gain;                // linear gain at the centre
  float coeffs[EQ_COEFFS];   // b0 b1 b2 a1 a2
};

// Designs one band. Returns false when the design is undefined there and
// gives a coefficient that is not finite: a gain whose linear value is exactly
// 1.0, a NaN gain, a gain whose square overflows, or a rate at which the band
// does not fit below half the sample rate.
bool design_band(float gain_db, int32_t centre_hz, int32_t width_hz, int32_t sample_rate,
                 BandDesign* out) {
  const float g = db_to_linear(gain_db);
  const double w0 = (centre_hz * kTwoPi) / sample_rate;
  const double dw = (width_hz * kTwoPi) / sample_rate;

  // Squared gains, the bandwidth gain GB^2 = 0.707 G^2 + (1 - 0.707).
  const float g2f = g * g;
  const double G2 = g2f;
  const double GB2 = std::fma(g2f, 0.707f, 0.29299998f);
  const double G00 = std::fabs(g2f - 1.0f);

  const double F = std::fabs(G2 - GB2);
  const double invF = 1.0 / F;
  const double F00 = std::fabs(GB2 - 1.0);

  const double P = std::fma(w0, w0, -kPiSquared);
  const double Q = P * P;
  const double X = (dw * dw) * (F00 * kPiSquared);

  // Gain at half the sample rate, from the analogue prototype.
  const double num = std::fma(X * G2, invF, Q);
  const double den = std::fma(X, invF, Q);
  const double G1sq = num / den;
  const double G1 = std::sqrt(G1sq);

  const double G11 = std::fabs(G2 - G1sq);
  const double F11 = std::fabs(GB2 - G1sq);
  const double G01 = std::fabs(G2 - G1);
  const double F01 = std::fabs(GB2 - G1);

  const double t = tan(w0 / 2.0);
  const double W2 = (t * t) * std::sqrt(G11 / G00);
  double s, c;
  sincos(dw / 2.0, &s, &c);
  const double DW = std::fma(W2 * std::sqrt(F00 / F11), s, s) / c;

  const double C = std::fma(DW * DW, F11, (W2 + W2) * (std::sqrt(F11 * F00) - F01));
  const double D = (W2 + W2) * (G01 - std::sqrt(G11 * G00));
  const double A = std::sqrt((C + D) * invF);
  const double B = std::sqrt(std::fma(C, G2, D * GB2) * invF);
  const double norm = 1.0 / (A + (W2 + 1.0));

  out->gain = g;
  out->coeffs[EQ_B0] = static_cast<float>((B + (W2 + G1)) * norm);
  out->coeffs[EQ_B1] = static_cast<float>(((G1 - W2) * -2.0) * norm);
  out->coeffs[EQ_B2] = static_cast<float>(((W2 + G1) - B) * norm);
  out->coeffs[EQ_A1] = static_cast<float>(((W2 + W2) - 2.0) * norm);
  out->coeffs[EQ_A2] = static_cast<float>(((W2 + 1.0) - A) * norm);
  for (float coeff : out->coeffs) {
    if (!std::isfinite(coeff)) return false;
  }
  return true;
}

}  // namespace

namespace lumo {

// Sum of the first nine band gains, each with its neighbours at a quarter
// weight, weighted 4 18 20 22 22 20 18 12 4 by band: in total 8.5 24 30 32.5
// 32.5 30 26 17.5 7 per band (band 9 does not count).
float preamp_total_offset(const float* g) {
  auto q = [](float x) { return x * 0.25f; };
  const float s22 = ((g[3] + q(g[2])) + (q(g[3]) + g[4])) + (q(g[4]) + q(g[5]));
  const float s20 = ((g[2] + q(g[1])) + (q(g[3]) + q(g[4]))) + (g[5] + q(g[6]));
  const float s18 = ((std::fma(g[0], 0.25f, g[1]) + q(g[2])) + (q(g[5]) + g[6])) + q(g[7]);
  const float s12 = std::fma(g[8], 0.25f, g[7] + q(g[6]));
  const float s4 = (q(g[1]) + g[0]) + (q(g[7]) + g[8]);
  return std::fma(s4, 4.0f,
                  std::fma(s18, 18.0f, std::fma(s12, 12.0f, std::fma(s20, 20.0f, s22 * 22.0f))));
}

// Boosts attenuate, cuts amplify: between -14.5 and +5 dB, NaN to -14.5.
float preamp_offset_db(float total_offset) {
  const float offset_db = total_offset * -0.015931373f;
  if (offset_db > 5.0f) return 5.0f;
  if (offset_db >= -14.5f) return offset_db;
  return -14.5f;
}

}  // namespace lumo

extern "C" void stereo_eq_set_gains(void* handle, const float* gains_db) {
  if (handle == nullptr || gains_db == nullptr) return;
  auto* eq = static_cast<stereo_eq_t*>(handle);

  bool any_gain = false;
  for (int band = 0; band < STEREO_EQ_BANDS; ++band) {
    const float gain_db = gains_db[band];
    if (gain_db == 0.0f) {
      // Off; the last design stays stored.
      eq->band_active[band] = 0;
      continue;
    }
    any_gain = true;
    BandDesign design;
    if (!design_band(gain_db, kBandCentreHz[band], kBandWidthHz[band], eq->sample_rate,
                     &design)) {
      // A filter with a non-finite coefficient would turn the whole output
      // into a constant: skip the band, keep what was stored. It still
      // counts as a gain for the switch and the preamp below.
      eq->band_active[band] = 0;
      continue;
    }
    eq->band_gain[band] = design.gain;
    for (int k = 0; k < EQ_COEFFS; ++k) eq->coeffs[band][k] = design.coeffs[k];
    eq->band_active[band] = 1;
  }

  for (auto& channel : eq->filter_state) {
    for (auto& band : channel) {
      for (float& value : band) value = 0.0f;
    }
  }

  if (!any_gain) {
    eq->eq_active = 0;
    return;
  }
  const float total = lumo::preamp_total_offset(gains_db);
  const float offset_db = lumo::preamp_offset_db(total);
  eq->eq_active = 1;
  eq->preamp_gain = db_to_linear(offset_db);
  lumo_log(LUMO_LOG_DEBUG, LUMO_TAG_EQ, "%s: total_offset %.1f, offset %.2fdB",
           "stereo_eq_set_gains", static_cast<double>(total), static_cast<double>(offset_db));
}
