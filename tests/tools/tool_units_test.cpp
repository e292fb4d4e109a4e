// The tool's own arithmetic and parsers, without the library: the sample
// conversions, the designed response and the command-line values (the
// target curves and the fit have their own suite).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "convert.h"
#include "design.h"
#include "gain_limits.h"
#include "levels.h"
#include "options.h"
#include "response.h"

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

TEST(ToolOptions, GainsBeyondFortyDbAreRefusedAndBeyondFifteenWarned) {
  struct Row {
    Gains gains;
    bool refused;
    bool warned;
  };
  const Row rows[] = {
      {{40, 0, 0, 0, 0, 0, 0, 0, 0, -40}, false, true},
      {{15, 0, 0, 0, 0, 0, 0, 0, 0, -15}, false, false},
      {{0, 0, 0, 15.5f, 0, 0, 0, 0, 0, 0}, false, true},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 40.01f}, true, true},
      {{-1e30f, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(gains_text(r.gains));
    testing::internal::CaptureStderr();
    bool refused = false;
    try {
      check_gain_limits("--gains", r.gains);
    } catch (const ToolError& e) {
      refused = true;
      EXPECT_EQ(e.exit_code, kExitUsage);
      EXPECT_NE(std::string(e.what()).find("beyond ±40 dB"), std::string::npos) << e.what();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused, r.refused);
    if (!r.refused) {
      EXPECT_EQ(err.find("beyond ±15 dB") != std::string::npos, r.warned) << err;
    }
  }
  // The built-in presets stay where the limiters rest.
  for (const Preset& p : presets()) {
    testing::internal::CaptureStderr();
    check_gain_limits(p.name, p.gains);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << p.name;
  }
}

// ---- Reports ---------------------------------------------------------------------

TEST(ToolReport, TitlesRoundToATenthAndMarkBandsThatAreOff) {
  const Gains imported = {-3.687084f, 0, 6, 0.04f, -0.05f, 1, 2, 3, 4, 5};
  EXPECT_EQ(response_title(imported, "imported from x.txt", 48000),
            "LUMO EQ response: gains -3.7, off, 6.0, 0.0, -0.1, 1.0, 2.0, 3.0, 4.0, 5.0 dB (imported from x.txt)");
  // On the loudspeaker the two lowest bands are off.
  EXPECT_EQ(response_title(gains_on_device(find_preset("loudness").gains, 0x2), "", 48000),
            "LUMO EQ response: gains off, off, 2.5, 0.5, -1.0, -1.0, off, 2.0, 4.0, 5.0 dB");
  EXPECT_EQ(response_title(imported, "preset x", 22050), "LUMO EQ response: not equalized (rate 22050 Hz) (preset x)");
}

TEST(ToolReport, TheSubtitleGivesThePreampOffsetTheCurveIncludes) {
  const std::string measured = "broad blue: measured through the effect library (sines at -30 dBFS, 48000 Hz); "
                               "black dashes: as designed";
  EXPECT_EQ(response_subtitle({{}, -30.0, true, -3.987}, 48000), measured + "; both include the preamp offset, -3.99 dB");
  EXPECT_EQ(response_subtitle({{}, -30.0, true, 5.0}, 48000), measured + "; both include the preamp offset, +5.00 dB");
  // With every band off, or at a rate passed through, nothing is offset.
  EXPECT_EQ(response_subtitle({{}, -30.0, false, 0.0}, 48000), measured);
}

TEST(ToolReport, GainsTextWritesABandThatIsOffAsTheTitleDoes) {
  EXPECT_EQ(gains_text({6, 4.5f, 2.5f, 0.5f, -1, -1, 0, 2, 4, 5}), "6, 4.5, 2.5, 0.5, -1, -1, off, 2, 4, 5");
  EXPECT_EQ(gains_text({-0.0f, 0.04f, -15, 0, 0, 0, 0, 0, 0, 1}), "off, 0.04, -15, off, off, off, off, off, off, 1");
}

TEST(ToolReport, ClippedSamplesAreThoseBeyondTheTargetsRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    SampleClass from;
    double value;  // float-scaled, or the integer for integer classes
    SampleClass to;
    long long clipped;
  };
  const Row rows[] = {
      {SampleClass::kFloat, 32767.0 / 32768, SampleClass::kInt16, 0},
      {SampleClass::kFloat, 32767.5 / 32768, SampleClass::kInt16, 1},  // would round to 32768
      {SampleClass::kFloat, -1.0, SampleClass::kInt16, 0},
      {SampleClass::kFloat, -32768.5 / 32768, SampleClass::kInt16, 1},
      {SampleClass::kFloat, nan, SampleClass::kInt16, 1},
      {SampleClass::kFloat, 1.0, SampleClass::kInt24, 1},
      {SampleClass::kFloat, 1.0, SampleClass::kInt32, 1},
      {SampleClass::kFloat, -1.0, SampleClass::kInt32, 0},
      {SampleClass::kFloat, 8.0, SampleClass::kFloat, 0},
      {SampleClass::kInt24, 8388608, SampleClass::kInt24, 1},  // an 8.24 stream beyond 24 bits
      {SampleClass::kInt24, -8388608, SampleClass::kInt24, 0},
      {SampleClass::kInt32, 2147483647, SampleClass::kInt16, 1},
      {SampleClass::kInt16, 32767, SampleClass::kInt24, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    const float f = static_cast<float>(r.value);
    // Only the row's own class is converted: a 24-bit value does not fit 16 bits.
    const int16_t s16 = r.from == SampleClass::kInt16 ? static_cast<int16_t>(r.value) : 0;
    const int32_t s32 = r.from == SampleClass::kInt24 || r.from == SampleClass::kInt32 ? static_cast<int32_t>(r.value) : 0;
    const void* sample = r.from == SampleClass::kFloat ? static_cast<const void*>(&f)
                         : r.from == SampleClass::kInt16 ? static_cast<const void*>(&s16)
                                                          : static_cast<const void*>(&s32);
    EXPECT_EQ(count_clipped(r.from, sample, r.to, 1), r.clipped);
  }
}

TEST(ToolReport, LinearModelIsTheBandsThePreampAndTheLookAhead) {
  // A 1 kHz tone through the model comes out at the designed response, 119
  // frames late at 48 kHz (2.5 ms of look-ahead, less one).
  const Gains g = {0, 0, 0, 0, 0, 6, 0, 0, 0, 0};
  LinearModel model(48000, false);
  model.set_gains(g);
  const size_t n = 48000;
  std::vector<float> x(2 * n), y(2 * n);
  for (size_t i = 0; i < n; ++i) x[2 * i] = x[2 * i + 1] = static_cast<float>(0.1 * std::sin(2 * M_PI * 1000.0 * i / 48000));
  model.run(x.data(), y.data(), n);
  for (size_t i = 0; i < 2 * 119; ++i) ASSERT_EQ(y[i], 0.0f) << i;
  EXPECT_NE(y[2 * 120], 0.0f);
  double in = 0, out = 0;
  for (size_t i = n / 2; i < n; ++i) {
    in += static_cast<double>(x[2 * i]) * x[2 * i];
    out += static_cast<double>(y[2 * i]) * y[2 * i];
  }
  EXPECT_NEAR(10 * std::log10(out / in), designed_response_db(g, 1000, 48000), 0.01);
  // No band on: the input itself, undelayed.
  LinearModel flat(48000, false);
  flat.set_gains(Gains{});
  flat.run(x.data(), y.data(), n);
  EXPECT_EQ(x, y);
}

uint32_t float_bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The model as plainly as it can be written: each sample through every band
// in turn, in single precision, then the preamp and the look-ahead ring; new
// gains start the bands from zero and leave the ring running; while no band
// is on, the input itself, undelayed. `changes` are (frame, gains) in order.
std::vector<float> plain_model(const std::vector<float>& x, const std::vector<std::pair<size_t, Gains>>& changes,
                               bool accumulate) {
  std::vector<float> want(x.size());
  for (int side = 0; side < 2; ++side) {
    std::vector<std::array<float, 5>> bands;
    std::vector<float> m, ring(119, 0.0f);
    float preamp = 1.0f;
    size_t next = 0, pos = 0;
    for (size_t i = 0; i < x.size() / 2; ++i) {
      while (next < changes.size() && changes[next].first == i) {
        const Gains& g = changes[next++].second;
        bands.clear();
        for (int j = 0; j < kBands; ++j) {
          if (g[j] == 0) continue;
          const Biquad q = design_band(j, g[j], 48000);
          bands.push_back({static_cast<float>(q.b0), static_cast<float>(q.b1), static_cast<float>(q.b2),
                           static_cast<float>(q.a1), static_cast<float>(q.a2)});
        }
        m.assign(4 * bands.size(), 0.0f);
        preamp = static_cast<float>(preamp_gain(g));
      }
      const float dry = x[2 * i + side];
      if (bands.empty()) {
        want[2 * i + side] = accumulate ? dry + dry : dry;
        continue;
      }
      float y = dry;
      for (size_t b = 0; b < bands.size(); ++b) {
        const auto& q = bands[b];
        float* s = &m[4 * b];
        const float out = q[0] * y + q[1] * s[0] + q[2] * s[1] - q[4] * s[3] - q[3] * s[2];
        s[1] = s[0], s[0] = y, s[3] = s[2], s[2] = out;
        y = out;
      }
      y *= preamp;
      std::swap(y, ring[pos]);
      pos = (pos + 1) % ring.size();
      want[2 * i + side] = accumulate ? dry + y : y;
    }
  }
  return want;
}

TEST(ToolReport, LinearModelMatchesAPlainCascadeBitForBit) {
  // The model runs every band and channel at once, each band two samples
  // behind the one before it. Odd and even numbers of bands, all ten and a
  // single one, buffers of one frame and of odd lengths, gain changes right
  // after one another and in the middle of a run, no band on in between, and
  // accumulate.
  const Gains all = {6, -3, 2, 4, -6, 2, 1, -4, 5, 3}, nine = {6, -3, 2, 4, -6, 2, 0, -4, 5, 3},
              one = {0, 0, 0, 0, 3, 0, 0, 0, 0, 0}, loud = {12, 10, 8, 0, 0, 0, 0, 0, 8, 10};
  std::vector<float> x(2 * 6000);
  uint32_t seed = 1;
  for (float& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
  struct Step {
    size_t frames;
    std::optional<Gains> gains;  // sent before the buffer
  };
  const std::vector<std::vector<Step>> runs = {
      {{1, all}, {2, {}}, {7, {}}, {960, {}}, {1, {}}, {333, {}}, {1000, {}}},
      {{500, nine}, {960, {}}, {5, one}, {3, loud}, {1, all}, {960, {}}, {200, Gains{}}, {300, {}}, {960, nine}},
      {{700, one}, {4, {}}, {2000, {}}},
  };
  for (const auto& run : runs) {
    for (bool accumulate : {false, true}) {
      SCOPED_TRACE(testing::Message() << "run " << (&run - runs.data()) << (accumulate ? ", accumulating" : ""));
      std::vector<std::pair<size_t, Gains>> changes;
      LinearModel model(48000, accumulate);
      std::vector<float> got(x.size());
      size_t done = 0;
      for (const Step& step : run) {
        if (step.gains) {
          changes.emplace_back(done, *step.gains);
          model.set_gains(*step.gains);
        }
        model.run(x.data() + 2 * done, got.data() + 2 * done, step.frames);
        done += step.frames;
      }
      ASSERT_LE(done, x.size() / 2);
      got.resize(2 * done);
      std::vector<float> head(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(2 * done));
      const std::vector<float> want = plain_model(head, changes, accumulate);
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(float_bits(got[i]), float_bits(want[i])) << i;
    }
  }
}

}  // namespace
}  // namespace lumo_tool
