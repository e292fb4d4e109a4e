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
// "Within 0.01 dB RMS of the best": the search for the quietest fit aims a
// little inside, so that the optimiser's own tolerance cannot carry it past.
constexpr double kEqualFitDb = 0.01;
constexpr double kEqualFitSlackDb = 0.008;
// Peaks within 0.01 dB count as equal; aimed inside in the same way.
constexpr double kEqualPeakSlackDb = 0.008;
constexpr int kRandomStarts = 5;
constexpr double kLimitMarginDb = 0.05;
// A fitted gain smaller than this is no correction: the band is left off.
constexpr double kZeroSnapDb = 0.05;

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
  size_t size() const { return free_.size(); }
  size_t grid_size() const { return grid_.freq_hz.size(); }

  double mean_square(const double* x) {
    bands_db_on_grid(grid_, gains_of(x), &scratch_, false);
    return mean_square_with_best_level(grid_, scratch_);
  }
  double rms(const double* x) { return std::sqrt(mean_square(x)); }
  // The RMS error with the effect's float coefficients, as reported.
  double stored_rms(const double* x) {
    bands_db_on_grid(grid_, gains_of(x), &scratch_, true);
    return std::sqrt(mean_square_with_best_level(grid_, scratch_));
  }

  // The whole effect's response (bands and preamp offset) on the grid, in
  // `scratch_`, and the mean square of the fit.
  double effect_and_mean_square(const double* x) {
    const Gains g = gains_of(x);
    bands_db_on_grid(grid_, g, &scratch_, false);
    const double ms = mean_square_with_best_level(grid_, scratch_);
    const double offset = any_band_active(g) ? preamp_offset_db(g) : 0.0;
    for (double& v : scratch_) v += offset;
    return ms;
  }
  const std::vector<double>& effect() const { return scratch_; }

  // The largest of the effect's response, and never below 0 dB.
  double loudness(const double* x) {
    effect_and_mean_square(x);
    return std::max(0.0, *std::max_element(scratch_.begin(), scratch_.end()));
  }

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

// The quietest of the equal fits, in two constrained searches over the
// gains y (and, first, one more variable t):
//  1. the lowest t >= 0 with the effect's response at most t everywhere on
//     the grid and the RMS error at most `rms_limit`;
//  2. the smallest sum of |gain| with the response at most that t (plus the
//     slack of equal peaks) and the same RMS limit: a flat target stays
//     flat instead of taking small boosts that only lower the level.
// Both are COBYLA's, whose linear models take the many constraints and the
// kinks of max and |.|.
struct QuietSearch {
  Problem* problem;
  double ms_limit;
  double peak_cap;  // stage 2
};

void peak_constraints(unsigned m, double* result, unsigned n, const double* y, double*, void* data) {
  auto& s = *static_cast<QuietSearch*>(data);
  const double ms = s.problem->effect_and_mean_square(y);
  const std::vector<double>& effect = s.problem->effect();
  const bool first = n == s.problem->size() + 1;
  const double cap = first ? y[n - 1] : s.peak_cap;
  for (unsigned i = 0; i + 1 < m; ++i) result[i] = effect[i] - cap;
  result[m - 1] = ms - s.ms_limit;
}

double stage_one_objective(unsigned n, const double* y, double*, void*) { return y[n - 1]; }

double stage_two_objective(unsigned n, const double* y, double*, void*) {
  double sum = 0.0;
  for (unsigned k = 0; k < n; ++k) sum += std::fabs(y[k]);
  return sum;
}

void run_cobyla(QuietSearch& search, std::vector<double>& y, const std::vector<double>& lo,
                const std::vector<double>& hi, nlopt::func objective_fn) {
  nlopt::opt opt(nlopt::LN_COBYLA, static_cast<unsigned>(y.size()));
  opt.set_lower_bounds(lo);
  opt.set_upper_bounds(hi);
  opt.set_min_objective(objective_fn, nullptr);
  const unsigned m = static_cast<unsigned>(search.problem->grid_size() + 1);
  opt.add_inequality_mconstraint(peak_constraints, &search, std::vector<double>(m, 1e-7));
  opt.set_xtol_abs(1e-5);
  opt.set_maxeval(6000);
  opt.set_initial_step(0.5);
  double value = 0.0;
  try {
    opt.optimize(y, value);
  } catch (const std::exception&) {
    // Its best point so far stays in y.
  }
}

// The best fit at one level of the effect: the lowest RMS error with the
// weighted sum of the gains that sets the preamp offset held at `sum`. The
// search runs over any z, read as z moved by one common gain onto that sum
// (so the optimiser needs no equality constraint); outside the range is
// penalised.
struct LevelFit {
  Problem* problem;
  std::vector<double> weight;  // each free band's weight in the offset
  double weight_total;
  double sum;
  double range;
  std::vector<double> x;

  const std::vector<double>& gains_of(const double* z) {
    double w = 0.0;
    for (size_t k = 0; k < weight.size(); ++k) w += weight[k] * z[k];
    const double shift = (sum - w) / weight_total;
    x.resize(weight.size());
    for (size_t k = 0; k < weight.size(); ++k) x[k] = z[k] + shift;
    return x;
  }
};

double level_fit_objective(unsigned, const double* z, double*, void* data) {
  auto& f = *static_cast<LevelFit*>(data);
  const std::vector<double>& x = f.gains_of(z);
  double outside = 0.0;
  for (double v : x) outside += std::pow(std::max(0.0, std::fabs(v) - f.range), 2);
  std::vector<double> clamped(x);
  for (double& v : clamped) v = std::clamp(v, -f.range, f.range);
  return f.problem->mean_square(clamped.data()) + 100.0 * outside;
}

// Fits at `sum` from `x` (left with the result, within the range); returns
// its RMS error.
double fit_at_level(LevelFit& f, std::vector<double>& x, double sum) {
  f.sum = sum;
  nlopt::opt opt(nlopt::LN_BOBYQA, static_cast<unsigned>(x.size()));
  opt.set_lower_bounds(std::vector<double>(x.size(), -2.0 * f.range));
  opt.set_upper_bounds(std::vector<double>(x.size(), 2.0 * f.range));
  opt.set_min_objective(level_fit_objective, &f);
  opt.set_xtol_abs(1e-5);
  opt.set_maxeval(8000);
  opt.set_initial_step(0.5);
  std::vector<double> z(x);
  double value = 0.0;
  try {
    opt.optimize(z, value);
  } catch (const std::exception&) {
  }
  x = f.gains_of(z.data());
  for (double& v : x) v = std::clamp(v, -f.range, f.range);
  return f.problem->rms(x.data());
}

// Moves `x` (a best fit) to the quietest equal fit. It walks the valley of
// equal fits, which is nearly all gains up or down at once and which the
// preamp offset turns into a large change of level, at levels 0.5 dB apart
// (in a common gain) with the edge of the allowance bisected; it caps every
// gain as low as the allowance lets it; then the two constrained searches,
// the first from both, the second from the quieter.
// `rms_limit` bounds the RMS error with the exact design, `stored_limit`
// with the effect's float design; a fit must keep to both.
void quietest_equal_fit(Problem& problem, std::vector<double>& x, double rms_limit, double stored_limit, double range,
                        const std::vector<int>& free) {
  constexpr double kOffsetWeight[kBands] = {8.5, 24, 30, 32.5, 32.5, 30, 26, 17.5, 7, 0};
  constexpr double kLevelStepDb = 0.5;
  constexpr int kEdgeBisections = 6;
  const size_t n = x.size();
  auto sum_abs = [](const std::vector<double>& v) {
    double s = 0.0;
    for (double g : v) s += std::fabs(g);
    return s;
  };
  // Quieter: a lower max(peak, 0) beyond the slack of equal peaks, else as
  // loud and a smaller sum of |gain|.
  auto quieter = [&](const std::vector<double>& a, const std::vector<double>& b) {
    const double la = problem.loudness(a.data()), lb = problem.loudness(b.data());
    if (la < lb - kEqualPeakSlackDb) return true;
    return la <= lb + kEqualPeakSlackDb && sum_abs(a) < sum_abs(b);
  };

  LevelFit level{&problem, {}, 0.0, 0.0, range, {}};
  double start_sum = 0.0;
  for (size_t k = 0; k < n; ++k) {
    level.weight.push_back(kOffsetWeight[free[k]]);
    level.weight_total += kOffsetWeight[free[k]];
    start_sum += kOffsetWeight[free[k]] * x[k];
  }
  std::vector<double> quietest(x);
  if (level.weight_total > 0.0) {
    for (int direction : {1, -1}) {
      std::vector<double> y(x), inside(x);
      double inside_d = 0.0;
      for (int step = 1; step <= static_cast<int>(4 * range / kLevelStepDb); ++step) {
        const double d = direction * step * kLevelStepDb;
        if (fit_at_level(level, y, start_sum + d * level.weight_total) > rms_limit ||
            problem.stored_rms(y.data()) > stored_limit) {
          // The edge of the allowance lies between: bisect towards it.
          double lo = inside_d, hi = d;
          std::vector<double> edge(inside);
          for (int b = 0; b < kEdgeBisections; ++b) {
            const double mid = 0.5 * (lo + hi);
            std::vector<double> t(edge);
            if (fit_at_level(level, t, start_sum + mid * level.weight_total) <= rms_limit &&
                problem.stored_rms(t.data()) <= stored_limit) {
              lo = mid, edge = t;
            } else {
              hi = mid;
            }
          }
          if (quieter(edge, quietest)) quietest = edge;
          break;
        }
        inside = y, inside_d = d;
        if (quieter(y, quietest)) quietest = y;
      }
    }
  }
  // A second start: every gain capped, the cap as low as the allowance
  // lets it go (bisected), each cap fitted from the best so far moved under
  // it. Where cuts hold the preamp offset at its upper limit, the peak is
  // the largest boost's, which this lowers directly.
  std::vector<double> capped(x);
  {
    constexpr int kCapBisections = 12;
    const auto largest = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    double good = largest(capped), bad = good - 2.0 * range;
    for (int step = 0; step < kCapBisections && good - bad > 0.005; ++step) {
      const double cap = bad + (good - bad) / 2.0;
      std::vector<double> y(capped);
      const double shift = largest(capped) - cap;
      for (double& v : y) v = std::max(-range, v - shift);
      local_fit(problem, y, -range, std::vector<double>(n, std::max(cap, -range)));
      if (problem.rms(y.data()) <= rms_limit && problem.stored_rms(y.data()) <= stored_limit) {
        capped = y;
        good = cap;
      } else {
        bad = cap;
      }
    }
  }

  // From each start, the lowest peak under the RMS limit; the quietest wins.
  QuietSearch search{&problem, rms_limit * rms_limit, 0.0};
  auto acceptable = [&](const std::vector<double>& y) {
    return problem.rms(y.data()) <= rms_limit + 1e-9 && problem.stored_rms(y.data()) <= stored_limit;
  };
  std::vector<double> lo(n + 1, -range), hi(n + 1, range);
  lo[n] = 0.0;
  x = quietest;
  if (quieter(capped, x)) x = capped;
  for (const std::vector<double>* start : {&quietest, &capped}) {
    std::vector<double> y(*start);
    y.push_back(problem.loudness(start->data()));
    hi[n] = y[n] + 1.0;
    run_cobyla(search, y, lo, hi, stage_one_objective);
    y.pop_back();
    if (acceptable(y) && quieter(y, x)) x = y;
  }

  search.peak_cap = problem.loudness(x.data()) + kEqualPeakSlackDb;
  std::vector<double> y(x);
  lo.pop_back();
  hi.pop_back();
  run_cobyla(search, y, lo, hi, stage_two_objective);
  if (acceptable(y) && problem.loudness(y.data()) <= search.peak_cap + 1e-9 && sum_abs(y) < sum_abs(x)) x = y;
}

}  // namespace

double measured_curve_db(const Target& measured, double freq_hz, int smooth_n) {
  return smooth_n > 0 ? smoothed_curve_db(measured.curve, freq_hz, smooth_n) : curve_value_db(measured.curve, freq_hz);
}

double correction_db(const Target& target, const Target* measured, int smooth_n, double freq_hz, int sample_rate_hz) {
  const double t = target_db(target, freq_hz, sample_rate_hz);
  return measured == nullptr ? t : t - measured_curve_db(*measured, freq_hz, smooth_n);
}

FitGrid make_fit_grid(const Target& target, int sample_rate_hz, const Target* measured, int smooth_n) {
  check_target_at_rate(target, sample_rate_hz);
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
    grid.target_db.push_back(std::max(kFloorDb, correction_db(target, measured, smooth_n, f, sample_rate_hz)));
  }
  for (int j = 0; j < kBands; ++j) {
    grid.centre_target_db[j] =
        std::max(kFloorDb, correction_db(target, measured, smooth_n, kBandCentreHz[j], sample_rate_hz));
  }
  if (measured == nullptr) {
    grid.centre_reading = centre_reading(target);
  } else {
    // Against a measurement the correction is a curve, read at the centres.
    for (int j = 0; j < kBands; ++j) grid.centre_reading[j] = static_cast<float>(grid.centre_target_db[j]);
  }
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

EffectPeak effect_peak(const FitGrid& grid, const Gains& gains) {
  EffectPeak peak{0.0, grid.freq_hz[0]};
  if (!any_band_active(gains)) return peak;
  std::vector<double> bands;
  bands_db_on_grid(grid, gains, &bands);
  const size_t at = static_cast<size_t>(std::max_element(bands.begin(), bands.end()) - bands.begin());
  peak.db = bands[at] + preamp_offset_db(gains);
  peak.at_hz = grid.freq_hz[at];
  return peak;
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
  // A band the range stops is judged on the best fit, before the level is
  // chosen (which may move every band off the limit a little).
  const double margin = std::min(kLimitMarginDb, range / 100.0);
  for (size_t k = 0; k < free.size(); ++k) {
    if (std::fabs(best[k]) >= range - margin) result.bands_at_limit.push_back(free[k]);
  }
  result.best_rms_db = fit_errors(grid, problem.gains_of(best.data())).rms_db;
  // The quietest of the equal fits, its gains below the snap exactly 0:
  // where that costs more than the allowance, the other bands are fitted
  // again with those held off, and the quietest of their equal fits taken.
  const auto quietest = [&](double slack) {
    const double rms_limit = best_rms + slack, stored_limit = result.best_rms_db + slack;
    std::vector<double> x = best;
    quietest_equal_fit(problem, x, rms_limit, stored_limit, range, free);
    std::vector<int> kept = free;
    for (int pass = 0; pass < 3; ++pass) {
      std::vector<int> next;
      std::vector<double> y;
      for (size_t k = 0; k < kept.size(); ++k) {
        if (std::fabs(x[k]) >= kZeroSnapDb) next.push_back(kept[k]), y.push_back(x[k]);
      }
      if (next.size() == kept.size() || next.empty()) break;
      Problem reduced(grid, next);
      if (reduced.rms(y.data()) > rms_limit || reduced.stored_rms(y.data()) > stored_limit) {
        local_fit(reduced, y, -range, std::vector<double>(y.size(), range));
        quietest_equal_fit(reduced, y, rms_limit, stored_limit, range, next);
      }
      kept = next;
      x = y;
    }
    Gains g{};
    for (size_t k = 0; k < kept.size(); ++k) {
      g[kept[k]] = std::fabs(x[k]) < kZeroSnapDb ? 0.0f : static_cast<float>(x[k]);
    }
    return g;
  };
  // Judged with the effect's float design, whose jitter may carry a fit
  // past the allowance: then the search runs again aiming further inside,
  // and at last the best fit itself stands.
  Gains gains{};
  bool found = false;
  for (double slack : {kEqualFitSlackDb, kEqualFitSlackDb / 2, 0.0}) {
    gains = quietest(slack);
    if (fit_errors(grid, gains).rms_db <= result.best_rms_db + kEqualFitDb) {
      found = true;
      break;
    }
  }
  if (!found) {
    gains = Gains{};
    for (size_t k = 0; k < free.size(); ++k) gains[free[k]] = static_cast<float>(best[k]);
  }
  for (float& g : gains) {
    if (options.round) g = static_cast<float>(std::round(g * 10.0) / 10.0);
    if (g == 0.0f) g = 0.0f;  // never -0
  }
  result.gains = gains;
  result.errors = fit_errors(grid, result.gains);
  result.peak = effect_peak(grid, result.gains);
  return result;
}

}  // namespace lumo_tool
