// The fit against an independent optimum. For each fixture the reference
// is another search in this file: its own evaluation of the bands (each
// band's response by design_band and biquad_response_db, summed in dB),
// the same grid, the same equal weights and the same best-level rule, and a
// different algorithm (Subplex) from many random starts. The fit must come
// within 0.01 dB RMS of it, and well below the centre reading where that is
// poor; and among the fits that good it must be the quietest, against a
// second independent search for the quietest (penalties, Subplex, several
// starts along the valley of equal fits).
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

// One Subplex search within ±range from `x`, which it leaves at the point
// found; returns the objective there (the last point tried, should NLopt
// give up).
double subplex(nlopt::func objective, void* data, double range, int evaluations, std::vector<double>& x) {
  nlopt::opt opt(nlopt::LN_SBPLX, kBands);
  opt.set_lower_bounds(std::vector<double>(kBands, -range));
  opt.set_upper_bounds(std::vector<double>(kBands, range));
  opt.set_min_objective(objective, data);
  opt.set_xtol_abs(1e-4);
  opt.set_maxeval(evaluations);
  double value = 0.0;
  try {
    opt.optimize(x, value);
  } catch (const std::exception&) {
  }
  return value;
}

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
    std::vector<double> x(kBands);
    for (double& v : x) v = s == 0 ? 0.0 : spread(random);
    const double value = subplex(objective, &data, range, 6000, x);
    if (std::sqrt(value) < best.rms_db) {
      best.rms_db = std::sqrt(value);
      for (int j = 0; j < kBands; ++j) best.gains[j] = static_cast<float>(x[j]);
    }
  }
  return best;
}

// The whole effect's response on the grid as this file computes it: each
// band's float design summed in dB (reference_rms's evaluation), plus the
// preamp offset from the gains.
double reference_loudness(const FitGrid& grid, const Gains& g) {
  bool any = false;
  for (float v : g) any = any || v != 0.0f;
  if (!any) return 0.0;
  std::vector<Biquad> filters;
  for (int j = 0; j < kBands; ++j) {
    if (g[j] != 0.0f) filters.push_back(design_band(j, g[j], kRate));
  }
  double peak = -INFINITY;
  for (double f : grid.freq_hz) {
    double bands = 0.0;
    for (const Biquad& q : filters) bands += biquad_response_db(q, f, kRate);
    peak = std::max(peak, bands);
  }
  return std::max(0.0, peak + preamp_offset_db(g));
}

Gains snapped(const std::vector<double>& x) {
  Gains g{};
  for (int j = 0; j < kBands; ++j) g[j] = std::fabs(x[j]) < 0.05 ? 0.0f : static_cast<float>(x[j]);
  return g;
}

// The quietest of the fits within 0.01 dB RMS of `best`: max(peak, 0) plus
// a thousandth of sum |gain| (the tie-break), with a steep penalty beyond
// the allowance (0.01 dB beyond `best_rms`), minimised by Subplex from
// `best` moved by common gains of -6 to +6 dB; every candidate judged after
// the snap to exact zeros.
struct Quietest {
  double loudness = INFINITY, rms_db = INFINITY;
  Gains gains{};
};

Quietest reference_quietest(const FitGrid& grid, const Reference& best, double best_rms, double range) {
  struct Data {
    const FitGrid* grid;
    double limit;
  } data{&grid, best_rms + 0.008};
  auto objective = [](unsigned, const double* x, double*, void* d) {
    const auto& data = *static_cast<Data*>(d);
    Gains g{};
    double sum = 0.0;
    for (int j = 0; j < kBands; ++j) g[j] = static_cast<float>(x[j]), sum += std::fabs(x[j]);
    const double over = std::max(0.0, reference_rms(*data.grid, g) - data.limit);
    return reference_loudness(*data.grid, g) + 1e-3 * sum + 1e4 * over;
  };
  Quietest q;
  for (double shift = -6.0; shift <= 6.0; shift += 2.0) {
    std::vector<double> x(kBands);
    for (int j = 0; j < kBands; ++j) x[j] = std::clamp(best.gains[j] + shift, -range, range);
    subplex(objective, &data, range, 3000, x);
    const Gains g = snapped(x);
    const double rms = reference_rms(grid, g), loud = reference_loudness(grid, g);
    if (rms <= best_rms + 0.01 && loud < q.loudness) q = Quietest{loud, rms, g};
  }
  return q;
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

// The designed response of `g` (bands only, times `sign`), at 1/48 octave
// from 10 Hz to 24 kHz: a GraphicEQ line, or (`columns`) a measurement's
// two columns.
std::string response_curve(const Gains& g, double sign, bool columns) {
  std::string text = columns ? "Frequency(Hz) SPL(dB)\n" : "GraphicEQ:";
  for (int i = 0; i <= 48 * 11; ++i) {
    const double f = 10.0 * std::pow(2.0, i / 48.0);
    if (f > 24000) break;
    char pair[64];
    std::snprintf(pair, sizeof pair, columns ? "%.6f\t%.9f\n" : " %.6f %.9f;", f,
                  80.0 + sign * bands_response_db(g, f, kRate) - (columns ? 0.0 : 80.0));
    text += pair;
  }
  return columns ? text : text + "\n";
}

// Band 4 (500 Hz) at -7.5 dB, its own designed response as a graphic curve.
std::string single_band_curve() {
  Gains g{};
  g[4] = -7.5f;
  return response_curve(g, 1.0, false);
}

// `got` is `want` moved by one common gain, within `tolerance` (the fits
// as good as the best differ so).
void expect_same_but_common_gain(const Gains& got, const Gains& want, double tolerance) {
  double lo = INFINITY, hi = -INFINITY;
  for (int j = 0; j < kBands; ++j) lo = std::min(lo, double(got[j]) - want[j]), hi = std::max(hi, double(got[j]) - want[j]);
  EXPECT_LE(hi - lo, 2 * tolerance) << ::testing::PrintToString(got) << " vs " << ::testing::PrintToString(want);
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
  // Among the fits that good, the quietest: its whole response peaks no
  // higher (nor above 0 dB) than the independent search's quietest, which
  // may go 0.01 dB beyond the better of the two best fits.
  const Quietest quiet =
      reference_quietest(grid, reference, std::min(reference.rms_db, fit.best_rms_db), kDefaultRangeDb);
  EXPECT_LE(fit.errors.rms_db, std::min(reference.rms_db, fit.best_rms_db) + 0.01);
  EXPECT_LE(reference_loudness(grid, fit.gains), quiet.loudness + 0.1)
      << ::testing::PrintToString(fit.gains) << " vs " << ::testing::PrintToString(quiet.gains);
  if (fit.peak.db > 0) {
    EXPECT_NEAR(fit.peak.db, reference_loudness(grid, fit.gains), 1e-3);
  }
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
  Gains want{};
  want[4] = -7.5f;
  expect_same_but_common_gain(fit.gains, want, 0.1);
  EXPECT_LT(fit.errors.rms_db, 0.02);
}

TEST(Fit, AFlatTargetGivesTheFlatPresetExactly) {
  // "GraphicEQ: 1000 3" is +3 dB everywhere: a level, not a shape. Every
  // gain is exactly 0 (the bands off), not a small boost or cut.
  for (const char* text : {"GraphicEQ: 1000 3\n", "GraphicEQ: 20 0; 20000 0\n"}) {
    const FitResult fit = fit_gains(make_fit_grid(parse_target(text, "g"), kRate), FitOptions{});
    EXPECT_EQ(fit.gains, Gains{}) << text;
    EXPECT_EQ(fit.peak.db, 0.0);
    EXPECT_LT(fit.errors.max_db, 1e-9);
  }
  const FitResult fit = fit_gains(make_fit_grid(parse_target("GraphicEQ: 1000 3\n", "g"), kRate), FitOptions{});
  EXPECT_NEAR(fit.errors.level_db, 3.0, 1e-9);
  // Read at the centres, all ten bands at +3 miss by their overlap.
  EXPECT_GT(fit.centre_errors.max_db, 3.0);
}

TEST(Fit, AMeasurementThatIsMinusKnownGainsIsCorrectedByThem) {
  // Measured: 80 dB SPL minus the bands' response at K; flat target, no
  // smoothing: the correction is the response of K, and K comes back.
  const Gains k{3.0f, -2.0f, 4.5f, 0.0f, -3.0f, 2.0f, 5.0f, -4.0f, 1.5f, 3.0f};
  const Target measured = parse_target(response_curve(k, -1.0, true), "m.txt");
  ASSERT_TRUE(measured.measured);
  const Target flat = parse_target("GraphicEQ: 1000 0\n", "flat");
  const FitResult fit = fit_gains(make_fit_grid(flat, kRate, &measured, 0), FitOptions{});
  expect_same_but_common_gain(fit.gains, k, 0.1);
  EXPECT_LT(fit.errors.rms_db, 0.02);
}

TEST(Fit, SmoothingIsTheWindowMeanOfTheCurve) {
  // A 3 dB-wide peak of +12 dB at 1 kHz over 70 dB, 1/24-octave points.
  std::string text = "# f dB\n";
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i <= 240; ++i) {
    const double f = 20.0 * std::pow(2.0, i / 24.0);
    const double v = 70.0 + (std::fabs(std::log2(f / 1000.0)) < 0.05 ? 12.0 : 0.0);
    points.emplace_back(f, v);
    text += std::to_string(f) + " " + std::to_string(v) + "\n";
  }
  const Target m = parse_target(text, "m.txt");
  ASSERT_EQ(m.curve.size(), points.size());
  // The mean over log2 f of the interpolated curve, by 20000 midpoints.
  auto window_mean = [&](double f, int n) {
    const double lo = std::log2(f) - 0.5 / n, hi = std::log2(f) + 0.5 / n;
    double sum = 0.0;
    const int steps = 20000;
    for (int s = 0; s < steps; ++s) {
      const double u = lo + (hi - lo) * (s + 0.5) / steps, x = std::exp2(u);
      size_t i = 1;
      while (i + 1 < points.size() && points[i].first < x) ++i;
      const double t = std::log(x / points[i - 1].first) / std::log(points[i].first / points[i - 1].first);
      sum += points[i - 1].second + std::clamp(t, 0.0, 1.0) * (points[i].second - points[i - 1].second);
    }
    return sum / steps;
  };
  for (int n : {1, 3, 6, 24}) {
    for (double f : {700.0, 950.0, 1000.0, 1040.0, 1500.0}) {
      EXPECT_NEAR(measured_curve_db(m, f, n), window_mean(f, n), 1e-3) << "1/" << n << " at " << f;
    }
  }
  EXPECT_LT(measured_curve_db(m, 1000.0, 3), measured_curve_db(m, 1000.0, 24));
  EXPECT_DOUBLE_EQ(measured_curve_db(m, 1000.0, 0), 82.0);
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
  // A 25 dB peak, or cut, at 2 kHz with a 6 dB range: band 6 stops there.
  for (const char* gain : {"25", "-25"}) {
    const FitGrid grid = make_fit_grid(
        parse_target(std::string("Filter 1: ON PK Fc 2000 Hz Gain ") + gain + " dB Q 1.4\n", "p"), kRate);
    FitOptions options;
    options.range_db = 6.0;
    const FitResult fit = fit_gains(grid, options);
    for (float g : fit.gains) EXPECT_LE(std::fabs(g), 6.0f);
    EXPECT_NE(std::find(fit.bands_at_limit.begin(), fit.bands_at_limit.end(), 6), fit.bands_at_limit.end()) << gain;
  }

  // --round is the unrounded fit rounded band by band, halves away from 0.
  const FitGrid grid = make_fit_grid(parse_target("Filter 1: ON PK Fc 2000 Hz Gain 7 dB Q 1.4\n"
                                                  "Filter 2: ON LS Fc 90 Hz Gain -3.3 dB\n", "p"), kRate);
  FitOptions options;
  const FitResult unrounded = fit_gains(grid, options);
  options.round = true;
  const FitResult rounded = fit_gains(grid, options);
  for (int j = 0; j < kBands; ++j) {
    EXPECT_EQ(rounded.gains[j], static_cast<float>(std::round(10.0 * unrounded.gains[j]) / 10.0)) << j;
  }
  // The error is that of the rounded gains.
  EXPECT_NEAR(rounded.errors.rms_db, reference_rms(grid, rounded.gains), 1e-6);
}

}  // namespace
}  // namespace lumo_tool
