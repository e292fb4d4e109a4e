#include "fit.h"

#include <nlopt.hpp>

#include <algorithm>
#include <cmath>
#include <random>

#include "console.h"

namespace lumo_tool {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kLowHz = 20.0, kHighHz = 20000.0;
constexpr double kMidLowHz = 100.0, kMidHighHz = 10000.0;
// A notch's null is -infinity dB exactly at its centre; on the grid the
// target is held above this so that the squares stay finite.
constexpr double kFloorDb = -120.0;
// "Within 0.01 dB RMS of the best": the boost-lowering step aims a little
// inside, so the optimiser's own tolerance cannot carry it past.
constexpr double kBoostSlackDb = 0.008;
constexpr int kRandomStarts = 5;
constexpr int kBoostBisections = 12;
constexpr double kLimitMarginDb = 0.05;

// Weighted (all weights alike) mean of target - bands: the best constant.
double best_level(const FitGrid& grid, const std::vector<double>& bands) {
  double sum = 0.0;
  for (size_t i = 0; i < bands.size(); ++i) sum += grid.target_db[i] - bands[i];
  return sum / static_cast<double>(bands.size());
}

// The mean square (not its root, whose kink at 0 would stall the quadratic
// models of the optimiser near an exact fit).
double mean_square_with_best_level(const FitGrid& grid, const std::vector<double>& bands) {
  const double level = best_level(grid, bands);
  double sum = 0.0;
  for (size_t i = 0; i < bands.size(); ++i) {
    const double d = bands[i] + level - grid.target_db[i];
    sum += d * d;
  }
  return sum / static_cast<double>(bands.size());
}

// The optimisation over the free bands only (the loudspeaker's two lowest
// bands are held at 0, not merely bounded there). It works on the bands'
// exact design: the effect's float coefficients jitter the response by
// hundredths of a dB from one gain to the next near the lowest bands' poles,
// which stalls any optimiser far from the optimum; the errors reported are
// those of the float coefficients.
class Problem {
 public:
  Problem(const FitGrid& grid, const std::vector<int>& free) : grid_(grid), free_(free) {}

  Gains gains_of(const double* x) const {
    Gains g{};
    for (size_t k = 0; k < free_.size(); ++k) g[free_[k]] = static_cast<float>(x[k]);
    return g;
  }

  double mean_square(const double* x) {
    bands_db_on_grid(grid_, gains_of(x), &scratch_, false);
    return mean_square_with_best_level(grid_, scratch_);
  }
  double rms(const double* x) { return std::sqrt(mean_square(x)); }

 private:
  const FitGrid& grid_;
  const std::vector<int>& free_;
  std::vector<double> scratch_;
};

double objective(unsigned, const double* x, double*, void* data) {
  return static_cast<Problem*>(data)->mean_square(x);  // derivative-free algorithms only
}

// One local search from `x` within [lo, hi] per gain; leaves the optimum in
// `x` and returns its RMS error.
double local_fit(Problem& problem, std::vector<double>& x, double lo, const std::vector<double>& hi) {
  nlopt::opt opt(nlopt::LN_BOBYQA, static_cast<unsigned>(x.size()));
  opt.set_lower_bounds(std::vector<double>(x.size(), lo));
  opt.set_upper_bounds(hi);
  opt.set_min_objective(objective, &problem);
  opt.set_xtol_abs(1e-6);
  opt.set_maxeval(20000);
  opt.set_initial_step(1.0);
  for (size_t k = 0; k < x.size(); ++k) x[k] = std::clamp(x[k], lo, hi[k]);
  double value = 0.0;
  try {
    opt.optimize(x, value);
  } catch (const std::exception&) {
    // A run stopped by a numerical fault still leaves its best point in x.
  }
  return problem.rms(x.data());
}

double largest_boost(const std::vector<double>& x) { return std::max(0.0, *std::max_element(x.begin(), x.end())); }

// Among the gain vectors within kBoostSlackDb of `best_rms`, the one with
// the smallest largest boost: bisection on a cap for every gain, each cap
// fitted from the best vector so far moved down under it (the bands' near
// equivalence is all of them up or down at once).
void lower_the_boost(Problem& problem, std::vector<double>& x, double best_rms, double range) {
  double good = largest_boost(x), bad = 0.0;
  if (good <= 0.0) return;  // nothing is boosted: nothing to lower
  const double limit = best_rms + kBoostSlackDb;
  for (int step = 0; step < kBoostBisections && good - bad > 0.005; ++step) {
    const double cap = bad + (good - bad) / 2.0;
    std::vector<double> y(x);
    const double shift = largest_boost(x) - cap;
    for (double& v : y) v -= shift;
    if (local_fit(problem, y, -range, std::vector<double>(x.size(), cap)) <= limit) {
      x = y;
      good = cap;
    } else {
      bad = cap;
    }
  }
}

}  // namespace

FitGrid make_fit_grid(const Target& target, int sample_rate_hz) {
  FitGrid grid;
  grid.sample_rate_hz = sample_rate_hz;
  const int steps = static_cast<int>(std::ceil(kGridStepsPerOctave * std::log2(kHighHz / kLowHz)));
  for (int i = 0; i <= steps; ++i) {
    const double f = kLowHz * std::pow(kHighHz / kLowHz, static_cast<double>(i) / steps);
    const double w = kTwoPi * f / sample_rate_hz;
    grid.freq_hz.push_back(f);
    grid.cos1.push_back(std::cos(w));
    grid.sin1.push_back(std::sin(w));
    grid.cos2.push_back(std::cos(2.0 * w));
    grid.sin2.push_back(std::sin(2.0 * w));
    grid.target_db.push_back(std::max(kFloorDb, target_db(target, f, sample_rate_hz)));
  }
  for (int j = 0; j < kBands; ++j) {
    grid.centre_target_db[j] = std::max(kFloorDb, target_db(target, kBandCentreHz[j], sample_rate_hz));
  }
  grid.centre_reading = centre_reading(target);
  return grid;
}

void bands_db_on_grid(const FitGrid& grid, const Gains& gains, std::vector<double>* out, bool as_stored) {
  const size_t n = grid.freq_hz.size();
  // |H|^2 of every active band multiplied together, one log per frequency.
  std::vector<double>& power = *out;
  power.assign(n, 1.0);
  for (int j = 0; j < kBands; ++j) {
    if (gains[j] == 0.0f) continue;
    const Biquad q = design_band(j, gains[j], grid.sample_rate_hz, as_stored);
    if (!(std::isfinite(q.b0) && std::isfinite(q.b1) && std::isfinite(q.b2) && std::isfinite(q.a1) &&
          std::isfinite(q.a2))) {
      continue;  // the effect leaves an undefined design out
    }
    for (size_t i = 0; i < n; ++i) {
      const double c1 = grid.cos1[i], s1 = grid.sin1[i], c2 = grid.cos2[i], s2 = grid.sin2[i];
      const double nr = q.b0 + q.b1 * c1 + q.b2 * c2, ni = q.b1 * s1 + q.b2 * s2;
      const double dr = 1.0 + q.a1 * c1 + q.a2 * c2, di = q.a1 * s1 + q.a2 * s2;
      power[i] *= (nr * nr + ni * ni) / (dr * dr + di * di);
    }
  }
  for (double& p : power) p = 10.0 * std::log10(p);
}

FitErrors fit_errors(const FitGrid& grid, const Gains& gains) {
  std::vector<double> bands;
  bands_db_on_grid(grid, gains, &bands);
  FitErrors e{};
  e.level_db = best_level(grid, bands);
  e.max_at_hz = grid.freq_hz[0];
  double sum = 0.0, mid_sum = 0.0;
  int mid_count = 0;
  for (size_t i = 0; i < bands.size(); ++i) {
    const double d = std::fabs(bands[i] + e.level_db - grid.target_db[i]);
    sum += d * d;
    if (d > e.max_db) {
      e.max_db = d;
      e.max_at_hz = grid.freq_hz[i];
    }
    if (grid.freq_hz[i] >= kMidLowHz * 0.9999 && grid.freq_hz[i] <= kMidHighHz * 1.0001) {
      mid_sum += d * d;
      ++mid_count;
      e.mid_max_db = std::max(e.mid_max_db, d);
    }
  }
  e.rms_db = std::sqrt(sum / static_cast<double>(bands.size()));
  e.mid_rms_db = std::sqrt(mid_sum / mid_count);
  return e;
}

FitResult fit_gains(const FitGrid& grid, const FitOptions& options) {
  const double range = options.range_db;
  std::vector<int> free;
  const Gains held = gains_on_device(Gains{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, options.device);
  for (int j = 0; j < kBands; ++j) {
    if (held[j] != 0.0f) free.push_back(j);
  }

  FitResult result;
  for (int j : free) {
    result.centre_gains[j] = static_cast<float>(std::clamp<double>(grid.centre_reading[j], -range, range));
  }
  result.centre_errors = fit_errors(grid, result.centre_gains);

  // Several starting points, so that a local minimum does not stand for the
  // answer: the centre reading, the target's values at the band centres,
  // flat, and a few spread over the range (a fixed seed, so the same file
  // always fits the same way).
  std::vector<std::vector<double>> starts(3);
  for (int j : free) {
    starts[0].push_back(result.centre_gains[j]);
    starts[1].push_back(std::clamp(grid.centre_target_db[j] - grid.centre_target_db[5], -range, range));
    starts[2].push_back(0.0);
  }
  std::mt19937 random(20260101u);
  std::uniform_real_distribution<double> spread(-range / 2, range / 2);
  for (int s = 0; s < kRandomStarts; ++s) {
    std::vector<double> x(free.size());
    for (double& v : x) v = spread(random);
    starts.push_back(x);
  }

  Problem problem(grid, free);
  std::vector<double> best;
  double best_rms = INFINITY;
  for (std::vector<double>& x : starts) {
    check_interrupted();
    const double rms = local_fit(problem, x, -range, std::vector<double>(x.size(), range));
    if (rms < best_rms) {
      best_rms = rms;
      best = x;
    }
  }
  // A band the range stops is judged on the best fit, before the boost is
  // lowered (which moves every band off the limit a little).
  const double margin = std::min(kLimitMarginDb, range / 100.0);
  for (size_t k = 0; k < free.size(); ++k) {
    if (std::fabs(best[k]) >= range - margin) result.bands_at_limit.push_back(free[k]);
  }
  lower_the_boost(problem, best, best_rms, range);

  for (size_t k = 0; k < free.size(); ++k) {
    float g = static_cast<float>(best[k]);
    if (options.round) g = static_cast<float>(std::round(best[k] * 10.0) / 10.0);
    result.gains[free[k]] = g;
  }
  result.errors = fit_errors(grid, result.gains);
  return result;
}

}  // namespace lumo_tool
