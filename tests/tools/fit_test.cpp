// The fit against an independent optimum. For each fixture the reference
// is another search in this file: its own evaluation of the bands (each
// band's response by design_band and biquad_response_db, summed in dB),
// the same grid, the same equal weights and the same best-level rule, and a
// different algorithm (Subplex) from many random starts. The fit must come
// within 0.01 dB RMS of it, and well below the centre reading where that is
// poor.
#include <gtest/gtest.h>
#include <nlopt.hpp>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>

#include "fit.h"
#include "target.h"

namespace lumo_tool {
namespace {

constexpr int kRate = 48000;

// RMS of bands + c - target on the grid, with c the best constant.
double reference_rms(const FitGrid& grid, const Gains& g) {
  std::vector<Biquad> filters;
  for (int j = 0; j < kBands; ++j) {
    if (g[j] != 0.0f) filters.push_back(design_band(j, g[j], kRate));
  }
  std::vector<double> diff;
  for (size_t i = 0; i < grid.freq_hz.size(); ++i) {
    double bands = 0.0;
    for (const Biquad& q : filters) bands += biquad_response_db(q, grid.freq_hz[i], kRate);
    diff.push_back(grid.target_db[i] - bands);
  }
  double mean = 0.0;
  for (double d : diff) mean += d / diff.size();
  double sum = 0.0;
  for (double d : diff) sum += (d - mean) * (d - mean);
  return std::sqrt(sum / diff.size());
}

struct Reference {
  double rms_db = INFINITY;
  Gains gains{};
};

Reference reference_search(const FitGrid& grid, double range, int starts) {
  struct Data {
    const FitGrid* grid;
  } data{&grid};
  auto objective = [](unsigned, const double* x, double*, void* d) {
    Gains g{};
    for (int j = 0; j < kBands; ++j) g[j] = static_cast<float>(x[j]);
    const double rms = reference_rms(*static_cast<Data*>(d)->grid, g);
    return rms * rms;
  };
  std::mt19937 random(12345);
  std::uniform_real_distribution<double> spread(-range, range);
  Reference best;
  for (int s = 0; s < starts; ++s) {
    nlopt::opt opt(nlopt::LN_SBPLX, kBands);
    opt.set_lower_bounds(std::vector<double>(kBands, -range));
    opt.set_upper_bounds(std::vector<double>(kBands, range));
    opt.set_min_objective(objective, &data);
    opt.set_xtol_abs(1e-4);
    opt.set_maxeval(6000);
    std::vector<double> x(kBands);
    for (double& v : x) v = s == 0 ? 0.0 : spread(random);
    double value = 0.0;
    try {
      opt.optimize(x, value);
    } catch (const std::exception&) {
    }
    if (std::sqrt(value) < best.rms_db) {
      best.rms_db = std::sqrt(value);
      for (int j = 0; j < kBands; ++j) best.gains[j] = static_cast<float>(x[j]);
    }
  }
  return best;
}

struct Fixture {
  const char* name;
  std::string text;  // the file's contents, or empty to read `name` from the fixtures
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

std::string fixture_text(const Fixture& f) {
  if (!f.text.empty()) return f.text;
  std::FILE* in = std::fopen((std::string(LUMO_TARGET_FIXTURES) + "/" + f.name).c_str(), "rb");
  EXPECT_NE(in, nullptr) << f.name;
  std::string text;
  if (in != nullptr) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
    std::fclose(in);
  }
  return text;
}

// Band 4 (500 Hz) at -7.5 dB (a cut: for a boost the smallest-largest-boost
// rule may lower every band a little and the level with them), its own designed response written as a
// graphic curve at 1/48 octave from 10 Hz to 24 kHz.
std::string single_band_curve() {
  Gains g{};
  g[4] = -7.5f;
  std::string text = "GraphicEQ:";
  for (int i = 0; i <= 48 * 11; ++i) {
    const double f = 10.0 * std::pow(2.0, i / 48.0);
    if (f > 24000) break;
    char pair[64];
    std::snprintf(pair, sizeof pair, " %.6f %.9f;", f, bands_response_db(g, f, kRate));
    text += pair;
  }
  return text + "\n";
}

class FitFixture : public ::testing::TestWithParam<Fixture> {};

TEST_P(FitFixture, ComesWithinAHundredthOfTheReferenceOptimum) {
  const Fixture& f = GetParam();
  const FitGrid grid = make_fit_grid(parse_target(fixture_text(f), f.name), kRate);
  const FitResult fit = fit_gains(grid, FitOptions{});
  // The report's figure is what the reference evaluation says of the gains.
  EXPECT_NEAR(fit.errors.rms_db, reference_rms(grid, fit.gains), 1e-6);
  const Reference reference = reference_search(grid, kDefaultRangeDb, 8);
  EXPECT_LE(fit.errors.rms_db, reference.rms_db + 0.01) << "reference " << reference.rms_db;
  // Among the fits that good, the smallest largest boost: never more than
  // the reference optimum's, which knows no such rule.
  const auto boost = [](const Gains& g) { return std::max(0.0f, *std::max_element(g.begin(), g.end())); };
  EXPECT_LE(boost(fit.gains), boost(reference.gains) + 0.05)
      << ::testing::PrintToString(fit.gains) << " vs " << ::testing::PrintToString(reference.gains);
  const double centre = reference_rms(grid, fit.centre_gains);
  EXPECT_NEAR(fit.centre_errors.rms_db, centre, 1e-6);
  if (centre > 0.5) {
    EXPECT_LT(fit.errors.rms_db, 0.5 * centre) << "centre reading " << centre;
  }
  for (float g : fit.gains) {
    EXPECT_LE(std::fabs(g), kDefaultRangeDb);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FitFixture,
                         ::testing::Values(Fixture{"single-band", single_band_curve()},
                                           Fixture{"graphic-1khz.txt", ""}, Fixture{"shelf.txt", ""},
                                           Fixture{"correction-a.txt", ""}, Fixture{"correction-b.txt", ""}),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                           std::string n = info.param.name;
                           n = n.substr(0, n.find('.'));
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

TEST(Fit, RecoversASingleBandsOwnResponse) {
  const FitResult fit = fit_gains(make_fit_grid(parse_target(single_band_curve(), "b"), kRate), FitOptions{});
  for (int j = 0; j < kBands; ++j) EXPECT_NEAR(fit.gains[j], j == 4 ? -7.5 : 0.0, 0.05) << "band " << j;
  EXPECT_LT(fit.errors.rms_db, 0.01);
  EXPECT_NEAR(fit.errors.level_db, 0.0, 0.05);
}

TEST(Fit, TheFlatTargetNeedsNoBandAndReportsItsLevel) {
  // "GraphicEQ: 1000 3" is +3 dB everywhere: a level, not a shape.
  const FitResult fit = fit_gains(make_fit_grid(parse_target("GraphicEQ: 1000 3\n", "g"), kRate), FitOptions{});
  for (float g : fit.gains) EXPECT_NEAR(g, 0.0, 0.05);
  EXPECT_NEAR(fit.errors.level_db, 3.0, 0.05);
  EXPECT_LT(fit.errors.max_db, 0.05);
  // Read at the centres, all ten bands at +3 miss by their overlap.
  EXPECT_GT(fit.centre_errors.max_db, 3.0);
}

TEST(Fit, HoldsTheLoudspeakersLowBandsAtZero) {
  const FitGrid grid = make_fit_grid(parse_target("Filter 1: ON LSC Fc 120 Hz Gain 6 dB\n", "s"), kRate);
  FitOptions options;
  options.device = 0x2;
  const FitResult fit = fit_gains(grid, options);
  EXPECT_EQ(fit.gains[0], 0.0f);
  EXPECT_EQ(fit.gains[1], 0.0f);
  EXPECT_EQ(fit.centre_gains[0], 0.0f);
  EXPECT_NE(fit.gains[2], 0.0f);
  // The headphone fit uses them, and fits the shelf better for it.
  EXPECT_LT(fit_gains(grid, FitOptions{}).errors.rms_db, fit.errors.rms_db);
}

TEST(Fit, KeepsToTheRangeNamesTheBandsAtTheLimitAndRoundsOnRequest) {
  // A 25 dB peak at 2 kHz with a 6 dB range: band 6 stops at +6.
  const FitGrid grid = make_fit_grid(parse_target("Filter 1: ON PK Fc 2000 Hz Gain 25 dB Q 1.4\n", "p"), kRate);
  FitOptions options;
  options.range_db = 6.0;
  const FitResult fit = fit_gains(grid, options);
  for (float g : fit.gains) EXPECT_LE(std::fabs(g), 6.0f);
  EXPECT_NE(std::find(fit.bands_at_limit.begin(), fit.bands_at_limit.end(), 6), fit.bands_at_limit.end());

  options.range_db = kDefaultRangeDb;
  options.round = true;
  const FitResult rounded = fit_gains(grid, options);
  for (float g : rounded.gains) EXPECT_FLOAT_EQ(g, std::round(g * 10.0) / 10.0) << g;
  // The error is that of the rounded gains.
  EXPECT_NEAR(rounded.errors.rms_db, reference_rms(grid, rounded.gains), 1e-6);
}

}  // namespace
}  // namespace lumo_tool
