// Band design and preamp offset: responses measured from the stored
// coefficients in double precision, the preamp offset against the band
// weights, and what a design call leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "eq/stereo_eq_internal.h"
#include "platform/platform.h"
#include "support/dynamics_support.h"
#include "support/eq_support.h"
#include "support/log_capture.h"

namespace {

using lumo_test::LogCapture;

constexpr double kPi = 3.14159265358979323846;
const double kCentreHz[10] = {31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
const double kWidthHz[10] = {15, 31, 68, 148, 316, 682, 1414, 2828, 5656, 11312};

// Slack for the design's own single-precision steps (the linear gain and its
// square are floats, relative error ~1e-7, i.e. ~1e-6 dB), on top of the
// coefficient rounding bound.
constexpr double kDesignSlackDb = 1e-5;

std::vector<float> one_band(int band, float gain_db) {
  std::vector<float> gains(10, 0.0f);
  gains[band] = gain_db;
  return gains;
}

// Gain at half the sample rate of the analogue peaking prototype with the
// same centre, bandwidth gain GB^2 = 0.707 G^2 + 0.293 and reference gain 1,
// computed directly in double.
double analogue_nyquist_gain_db(double gain_db, double w0, double dw) {
  const double G2 = std::pow(10.0, gain_db / 10.0);
  const double GB2 = 0.707 * G2 + (1.0 - 0.707);
  const double ratio = std::fabs(GB2 - 1.0) / std::fabs(G2 - GB2);
  const double p = (w0 * w0 - kPi * kPi) * (w0 * w0 - kPi * kPi);
  const double x = dw * dw * kPi * kPi * ratio;
  return 10.0 * std::log10((p + G2 * x) / (p + x));
}

TEST(BandDesign, ResponseAtCentreDcAndNyquist) {
  const int rates[] = {44100, 48000, 96000};
  const float gains[] = {6.0f, -6.0f, 12.0f, -12.0f, 1.5f};
  double worst_dc_tol = 0;
  for (int rate : rates) {
    for (int band = 0; band < 10; ++band) {
      for (float gain : gains) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, band " << band << ", " << gain << " dB");
        lumo_test::EqInstance eq(rate);
        stereo_eq_set_gains(eq.handle(), one_band(band, gain).data());
        ASSERT_EQ(eq->band_active[band], 1);
        const float* c = eq->coeffs[band];
        const double w0 = 2 * kPi * kCentreHz[band] / rate;
        const double dw = 2 * kPi * kWidthHz[band] / rate;

        const double centre = lumo_test::magnitude_db(lumo_test::biquad_response(c, w0));
        EXPECT_NEAR(centre, gain, lumo_test::coeff_rounding_tolerance_db(c, w0) + kDesignSlackDb);

        const double dc_tol = lumo_test::coeff_rounding_tolerance_db(c, 0.0) + kDesignSlackDb;
        worst_dc_tol = std::max(worst_dc_tol, dc_tol);
        EXPECT_NEAR(lumo_test::magnitude_db(lumo_test::biquad_response(c, 0.0)), 0.0, dc_tol);

        EXPECT_NEAR(lumo_test::magnitude_db(lumo_test::biquad_response(c, kPi)),
                    analogue_nyquist_gain_db(gain, w0, dw),
                    lumo_test::coeff_rounding_tolerance_db(c, kPi) + kDesignSlackDb);
        // The bits of the coefficients and of band_gain are the golden
        // table's to pin (tests/golden); this test is about the response.
      }
    }
  }
  // The bound must stay meaningful. Float coefficients really do move the
  // lowest band's DC gain, by about 0.13 dB at +-6 dB and 0.25 dB at +-12 dB
  // at 96 kHz; the bound there is about 0.5 dB, and far tighter elsewhere.
  EXPECT_LT(worst_dc_tol, 2.0);
}

TEST(BandDesign, AnaloguePrototypeFigures) {
  // The figures the prototype is known for at 48 kHz and +6 dB: about
  // +4.6 dB at Nyquist for band 9, under +0.03 dB for bands 0 to 5.
  const double w = 2 * kPi / 48000;
  EXPECT_NEAR(analogue_nyquist_gain_db(6.0, 16000 * w, 11312 * w), 4.6, 0.05);
  for (int band = 0; band <= 5; ++band) {
    const double g = analogue_nyquist_gain_db(6.0, kCentreHz[band] * w, kWidthHz[band] * w);
    EXPECT_GT(g, 0.0);
    EXPECT_LT(g, 0.03);
  }
}

struct OffsetRow {
  const char* name;
  float gains[10];
};

// total_offset from the per-band weights, in double; offset and its limits.
double expected_total(const float* g) {
  const double weight[10] = {8.5, 24, 30, 32.5, 32.5, 30, 26, 17.5, 7, 0};
  double total = 0;
  for (int i = 0; i < 10; ++i) total += weight[i] * g[i];
  return total;
}

double limited_offset_db(double total) {
  const double offset = total * -0.015931373;
  if (offset > 5.0) return 5.0;
  return offset >= -14.5 ? offset : -14.5;  // NaN too
}

TEST(BandDesign, PreampOffset) {
  const OffsetRow rows[] = {
      {"all +6", {6, 6, 6, 6, 6, 6, 6, 6, 6, 6}},           // 1248: limited to -14.5
      {"all -6", {-6, -6, -6, -6, -6, -6, -6, -6, -6, -6}},  // -1248: limited to +5
      {"all +3", {3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},            // 624: -9.94 dB
      {"band 0 +6", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0}},         // 51
      {"band 4 +6", {0, 0, 0, 0, 6, 0, 0, 0, 0, 0}},         // 195: -3.11 dB
      {"band 6 -4", {0, 0, 0, 0, 0, 0, -4, 0, 0, 0}},        // -104
      {"band 8 +2", {0, 0, 0, 0, 0, 0, 0, 0, 2, 0}},         // 14
      {"mixed", {3, -2, 1.5f, 0, -4, 2, 5, -1, 2.5f, 7}},
  };
  for (const OffsetRow& row : rows) {
    SCOPED_TRACE(row.name);
    lumo_test::EqInstance eq(48000);
    LogCapture log;
    stereo_eq_set_gains(eq.handle(), row.gains);
    const double total = expected_total(row.gains);
    const double offset = limited_offset_db(total);
    EXPECT_EQ(eq->eq_active, 1);
    // Where a limit fixes the offset, the preamp's bits follow from it
    // alone; the others' bits are pinned by the golden table (tests/golden),
    // and their figures here by the log line.
    if (offset == 5.0 || offset == -14.5) {
      EXPECT_EQ(eq->preamp_gain, lumo_test::linear_gain_as_designed(static_cast<float>(offset)));
    }
    char line[128];
    std::snprintf(line, sizeof line, "stereo_eq_set_gains: total_offset %.1f, offset %.2fdB", total,
                  offset);
    ASSERT_EQ(log.lines().size(), 1u) << lumo_test::to_string(log.lines());
    EXPECT_EQ(log.lines()[0], (lumo_test::LogLine{LUMO_LOG_DEBUG, "TARN_LUMO", line}));
  }
}

TEST(BandDesign, OffsetFiguresFromTheWeights) {
  // The rows above lean on expected_total; pin the figures themselves.
  const float all6[10] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6};
  EXPECT_EQ(expected_total(all6), 208 * 6);
  EXPECT_EQ(expected_total(one_band(0, 6).data()), 51);
  EXPECT_EQ(expected_total(one_band(4, 6).data()), 195);
  EXPECT_NEAR(limited_offset_db(195), -3.11, 0.005);
  EXPECT_NEAR(limited_offset_db(624), -9.94, 0.005);
}

TEST(BandDesign, OnlyBand9LeavesPreampAtExactlyOne) {
  lumo_test::EqInstance eq(48000);
  eq->preamp_gain = 0.25f;  // a previous design's value must not survive
  stereo_eq_set_gains(eq.handle(), one_band(9, 6.0f).data());
  EXPECT_EQ(eq->eq_active, 1);
  EXPECT_EQ(eq->band_active[9], 1);
  EXPECT_EQ(eq->preamp_gain, 1.0f);
}

void fill_state(stereo_eq_t* eq, float value) {
  for (auto& channel : eq->filter_state)
    for (auto& band : channel)
      for (float& v : band) v = value;
}

bool state_is_zero(const stereo_eq_t* eq) {
  for (const auto& channel : eq->filter_state)
    for (const auto& band : channel)
      for (float v : band)
        if (v != 0.0f || std::signbit(v)) return false;
  return true;
}

TEST(BandDesign, AllZerosSwitchOffKeepPreampAndCoefficients) {
  lumo_test::EqInstance eq(48000);
  const float first[10] = {6, -3, 0, 2, 0, 0, 0, 0, 0, 4};
  stereo_eq_set_gains(eq.handle(), first);
  const float preamp = eq->preamp_gain;
  float coeffs[10][5];
  std::memcpy(coeffs, eq->coeffs, sizeof coeffs);
  fill_state(eq.operator->(), 0.5f);

  LogCapture log;
  float zeros[10] = {0, 0, 0, -0.0f, 0, 0, 0, 0, 0, 0};
  stereo_eq_set_gains(eq.handle(), zeros);
  EXPECT_EQ(eq->eq_active, 0);
  EXPECT_EQ(eq->preamp_gain, preamp);
  EXPECT_TRUE(state_is_zero(eq.operator->()));
  EXPECT_EQ(std::memcmp(coeffs, eq->coeffs, sizeof coeffs), 0);
  for (int band = 0; band < 10; ++band) EXPECT_EQ(eq->band_active[band], 0) << band;
  EXPECT_TRUE(log.lines().empty()) << lumo_test::to_string(log.lines());
}

TEST(BandDesign, RedesignClearsMemoryAndKeepsZeroBandsCoefficients) {
  lumo_test::EqInstance eq(44100);
  const float gains[10] = {1, 2, 3, 4, 5, -1, -2, -3, -4, -5};
  stereo_eq_set_gains(eq.handle(), gains);
  float coeffs[10][5];
  std::memcpy(coeffs, eq->coeffs, sizeof coeffs);

  fill_state(eq.operator->(), -0.25f);
  stereo_eq_set_gains(eq.handle(), gains);  // the same vector again
  EXPECT_EQ(std::memcmp(coeffs, eq->coeffs, sizeof coeffs), 0);
  EXPECT_TRUE(state_is_zero(eq.operator->()));

  float fewer[10];
  std::memcpy(fewer, gains, sizeof fewer);
  fewer[2] = 0.0f;  // band 2 back to 0 dB: skipped, its design kept
  fill_state(eq.operator->(), 1.0f);
  stereo_eq_set_gains(eq.handle(), fewer);
  EXPECT_EQ(eq->band_active[2], 0);
  EXPECT_EQ(std::memcmp(coeffs[2], eq->coeffs[2], sizeof coeffs[2]), 0);
  EXPECT_EQ(eq->band_active[3], 1);
  EXPECT_TRUE(state_is_zero(eq.operator->()));
}

TEST(BandDesign, UndefinedDesignsSkipTheBand) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 1e-7 dB: the linear gain is exactly 1.0 and the design divides by zero.
  ASSERT_EQ(lumo_test::linear_gain_as_designed(1e-7f), 1.0f);
  struct Row {
    int band;
    float gain_db;
    double total_offset;  // as the weights give it; NaN for a NaN gain
  };
  const Row rows[] = {
      {3, 1e-7f, 32.5 * 1e-7},
      {5, nan, NAN},
      {7, inf, INFINITY},
      {9, 400.0f, 0.0},  // its square overflows
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "band " << row.band << " at " << row.gain_db << " dB");
    lumo_test::EqInstance eq(48000);
    // A defined design first, whose coefficients must survive.
    stereo_eq_set_gains(eq.handle(), one_band(row.band, 3.0f).data());
    float before[5];
    std::memcpy(before, eq->coeffs[row.band], sizeof before);
    const float before_gain = eq->band_gain[row.band];

    std::vector<float> gains = one_band(row.band, row.gain_db);
    gains[0] = row.band == 0 ? gains[0] : 0.0f;
    stereo_eq_set_gains(eq.handle(), gains.data());
    EXPECT_EQ(eq->band_active[row.band], 0);
    EXPECT_EQ(std::memcmp(before, eq->coeffs[row.band], sizeof before), 0);
    EXPECT_EQ(eq->band_gain[row.band], before_gain);
    // Still a non-zero gain: the instance is on and the preamp follows it.
    EXPECT_EQ(eq->eq_active, 1);
    EXPECT_NEAR(eq->preamp_gain, std::pow(10.0, limited_offset_db(row.total_offset) / 20.0),
                1e-6);
  }
}

TEST(BandDesign, NullArgumentsDoNothing) {
  const float gains[10] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6};
  stereo_eq_set_gains(nullptr, gains);
  lumo_test::EqInstance eq(48000);
  stereo_eq_set_gains(eq.handle(), nullptr);
  EXPECT_EQ(eq->eq_active, 0);
}

}  // namespace
