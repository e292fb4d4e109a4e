// The tool's own arithmetic and parsers, without the library: the sample
// conversions, the designed response and the command-line values (the
// target curves and the fit have their own suite).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "console.h"
#include "convert.h"
#include "design.h"
#include "options.h"

namespace lumo_tool {
namespace {

// ---- Conversions ------------------------------------------------------------

TEST(ToolConvert, WriteRulesRoundAndClampAsTheEffectDoes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    float x;
    int16_t r16;
    int32_t r24;
    int32_t q31;
  };
  const Row rows[] = {
      {0.5f, 16384, 4194304, 1073741824},
      {1.0f, 32767, 8388607, INT32_MAX},
      {-1.0f, -32768, -8388608, INT32_MIN},
      {1.5f, 32767, 8388607, INT32_MAX},
      {0.5f / 32768.0f, 1, 128, 32768},          // a half rounds away from zero
      {-0.5f / 32768.0f, -1, -128, -32768},
      {0.5f / 8388608.0f, 0, 1, 128},
      {0.0f, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.x);
    EXPECT_EQ(round_r16(r.x), r.r16);
    EXPECT_EQ(round_r24(r.x), r.r24);
    EXPECT_EQ(round_q31(r.x), r.q31);
  }
  // fmin first: a NaN leaves the 16- and 24-bit clamps as the upper bound;
  // Q31 sends anything not above -1 to the lowest value.
  EXPECT_EQ(round_r16(nan), 32767);
  EXPECT_EQ(round_r24(nan), 8388607);
  EXPECT_EQ(round_q31(nan), INT32_MIN);
}

TEST(ToolConvert, EveryIntegerSampleSurvivesTheTripThroughFloat) {
  // What a flat pass through a float stream does to an integer file.
  for (int v = -32768; v <= 32767; ++v) {
    const int16_t s = static_cast<int16_t>(v);
    float f;
    int16_t back;
    convert_samples(SampleClass::kInt16, &s, SampleClass::kFloat, &f, 1);
    convert_samples(SampleClass::kFloat, &f, SampleClass::kInt16, &back, 1);
    ASSERT_EQ(back, s);
  }
  for (int32_t v = -8388608; v <= 8388607; v += 997) {
    for (SampleClass stream : {SampleClass::kFloat, SampleClass::kInt32}) {
      int32_t mid[1], back = 0;
      convert_samples(SampleClass::kInt24, &v, stream, mid, 1);
      convert_samples(stream, mid, SampleClass::kInt24, &back, 1);
      ASSERT_EQ(back, v) << static_cast<int>(stream);
    }
  }
  // A 24-bit sample in a 32-bit stream is the sample shifted up by 8.
  const int32_t v24 = -1234567;
  int32_t q31 = 0;
  convert_samples(SampleClass::kInt24, &v24, SampleClass::kInt32, &q31, 1);
  EXPECT_EQ(q31, v24 * 256);
}

// ---- Designed response --------------------------------------------------------

TEST(ToolDesign, PreampOffsetFollowsTheBandWeights) {
  // Each gain counts with 8.5, 24, 30, 32.5, 32.5, 30, 26, 17.5, 7, 0 (sum
  // 208); the offset is -0.015931373 dB per unit, limited to -14.5 .. +5.
  struct Row {
    Gains gains;
    double expected_db;
  };
  const Row rows[] = {
      {{6, 6, 6, 6, 6, 6, 6, 6, 6, 6}, -14.5},
      {{-6, -6, -6, -6, -6, -6, -6, -6, -6, -6}, 5.0},
      {{3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, 208 * 3 * -0.015931373},
      {{0, 0, 0, 0, 6, 0, 0, 0, 0, 0}, 195 * -0.015931373},
      {{6, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 51 * -0.015931373},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 6}, 0.0},
  };
  for (const Row& r : rows) {
    EXPECT_NEAR(preamp_offset_db(r.gains), r.expected_db, 1e-4) << gains_text(r.gains);
  }
  EXPECT_FLOAT_EQ(preamp_gain({6, 6, 6, 6, 6, 6, 6, 6, 6, 6}), static_cast<float>(std::pow(10.0, -14.5 / 20)));
  EXPECT_EQ(preamp_gain({0, 0, 0, 0, 0, 0, 0, 0, 0, 6}), 1.0f);
}

TEST(ToolDesign, EachBandMeetsItsGainAtTheCentreAndUnityAtDc) {
  for (int rate : {44100, 48000, 96000}) {
    for (int band = 0; band < kBands; ++band) {
      for (float gain : {6.0f, -6.0f, 12.0f}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, band " + std::to_string(band) + ", " + std::to_string(gain));
        const Biquad exact = design_band(band, gain, rate, false);
        EXPECT_NEAR(biquad_response_db(exact, kBandCentreHz[band], rate), gain, 1e-6);
        EXPECT_NEAR(biquad_response_db(exact, 0.0, rate), 0.0, 1e-6);
        // Stored as floats, the coefficients move the centre by little.
        EXPECT_NEAR(biquad_response_db(design_band(band, gain, rate), kBandCentreHz[band], rate), gain, 0.02);
      }
    }
  }
  // At the Nyquist frequency the design keeps the analogue prototype's gain:
  // about +4.6 dB for band 9 at +6 dB and 48 kHz, under +0.03 dB for bands 0-5.
  EXPECT_NEAR(biquad_response_db(design_band(9, 6.0f, 48000), 24000.0, 48000), 4.6, 0.1);
  for (int band = 0; band <= 5; ++band) {
    EXPECT_LT(biquad_response_db(design_band(band, 6.0f, 48000), 24000.0, 48000), 0.03);
  }
}

TEST(ToolDesign, WholeResponseIsBandsPlusPreampAndFlatWhereTheEffectBypasses) {
  const Gains g = {6, 0, 0, -4, 0, 3, 0, 0, -6, 2};
  for (double f : {31.0, 440.0, 9000.0}) {
    double sum = 20 * std::log10(static_cast<double>(preamp_gain(g)));
    for (int band : {0, 3, 5, 8, 9}) sum += biquad_response_db(design_band(band, g[band], 48000), f, 48000);
    EXPECT_NEAR(designed_response_db(g, f, 48000), sum, 1e-9);
  }
  EXPECT_EQ(designed_response_db(g, 1000.0, 32000), 0.0);
  // Gains the design cannot take (1.0 in single precision, or an overflowing
  // square) leave their band out; the preamp still counts them.
  EXPECT_EQ(bands_response_db({1e-9f, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 31.0, 48000), 0.0);
  const Gains huge = {0, 0, 0, 0, 1000, 0, 0, 0, 0, 0};
  EXPECT_EQ(bands_response_db(huge, 500.0, 48000), 0.0);
  EXPECT_NEAR(designed_response_db(huge, 500.0, 48000), -14.5, 1e-5);
  EXPECT_EQ(designed_response_db(Gains{}, 1000.0, 48000), 0.0);
}

// ---- Command-line values --------------------------------------------------------

TEST(ToolOptions, GainListsNeedTenFiniteNumbers) {
  const Gains g = parse_gain_list("--gains", "6,4.5, 0 ,-1,-1e0,0,0,2,4,+5");
  const Gains want = {6, 4.5f, 0, -1, -1, 0, 0, 2, 4, 5};
  EXPECT_EQ(g, want);
  for (const char* bad : {"1,2,3,4,5,6,7,8,9", "1,2,3,4,5,6,7,8,9,10,11", "1,2,3,4,5,6,7,8,9,", "nan,0,0,0,0,0,0,0,0,0",
                          "0,inf,0,0,0,0,0,0,0,0", "0,0,1e999,0,0,0,0,0,0,0", "0,0,0,1e39,0,0,0,0,0,0",
                          "0,0,0,0,six,0,0,0,0,0", "0,0,0,0,0,0,0,0,0,1dB", ""}) {
    try {
      parse_gain_list("--gains", bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.exit_code, kExitUsage) << bad;
      EXPECT_NE(std::string(e.what()).find("--gains"), std::string::npos) << e.what();
    }
  }
  const TimedGains t = parse_timed_gains("--gains-at", "1.5:0,0,0,0,0,0,0,0,0,3");
  EXPECT_EQ(t.seconds, 1.5);
  EXPECT_EQ(t.gains[9], 3.0f);
  EXPECT_THROW(parse_timed_gains("--gains-at", "0,0,0,0,0,0,0,0,0,3"), ToolError);
  EXPECT_THROW(parse_timed_gains("--gains-at", "-1:0,0,0,0,0,0,0,0,0,3"), ToolError);
}

TEST(ToolOptions, DevicesPresetsAndFormatsByName) {
  EXPECT_EQ(parse_device("headphone"), 0x8u);
  EXPECT_EQ(parse_device("speaker"), 0x2u);
  EXPECT_EQ(parse_device("bt-a2dp"), 0x80u);
  EXPECT_EQ(parse_device("usb"), 0x4000u);
  EXPECT_EQ(parse_device("0x4"), 0x4u);
  EXPECT_EQ(parse_device("16384"), 0x4000u);
  for (const char* bad : {"0", "hdmi", "0x100000000", "-2", ""}) EXPECT_THROW(parse_device(bad), ToolError) << bad;

  EXPECT_EQ(find_preset("Bass Boost").name, std::string("bass-boost"));
  EXPECT_EQ(find_preset("flat").gains, Gains{});
  EXPECT_THROW(find_preset("loud"), ToolError);

  EXPECT_EQ(parse_stream_format("8.24"), StreamFormat::k824);
  EXPECT_THROW(parse_stream_format("24"), ToolError);
  EXPECT_EQ(parse_out_depth("24"), SampleClass::kInt24);
  EXPECT_THROW(parse_out_depth("8.24"), ToolError);
  EXPECT_THROW(parse_count("--frames", "0", 1, 65536), ToolError);
  EXPECT_THROW(parse_count("--frames", "96x", 1, 65536), ToolError);
}

}  // namespace
}  // namespace lumo_tool
