#include "levels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumo_tool {
namespace {

// Buffers whose prediction is below this level (-70 dBFS) say nothing
// about the limiters.
constexpr double kQuietMeanSquare = 1e-7;
constexpr double kReducedDb = 1.0;

}  // namespace

void LevelMeter::add(SampleClass cls, const void* samples, size_t n) {
  auto run = [&](const auto* v, double scale) {
    for (size_t i = 0; i < n; ++i) {
      const double x = static_cast<double>(v[i]) * scale;
      sum_squares += x * x;
      peak = std::max(peak, std::fabs(x));
    }
  };
  // The scales of to_float, which are powers of two: exact in double.
  switch (cls) {
    case SampleClass::kInt16: run(static_cast<const int16_t*>(samples), 1.0 / 32768); break;
    case SampleClass::kInt24: run(static_cast<const int32_t*>(samples), 1.0 / 8388608); break;
    case SampleClass::kInt32: run(static_cast<const int32_t*>(samples), 1.0 / 2147483648.0); break;
    case SampleClass::kFloat: run(static_cast<const float*>(samples), 1.0); break;
  }
  count += static_cast<long long>(n);
}

double LevelMeter::rms_db() const {
  return count && sum_squares > 0 ? 10.0 * std::log10(sum_squares / count) : -INFINITY;
}

double LevelMeter::peak_db() const { return peak > 0 ? 20.0 * std::log10(peak) : -INFINITY; }

long long count_clipped(SampleClass from, const void* samples, SampleClass to, size_t count) {
  if (to == SampleClass::kFloat) return 0;
  long long clipped = 0;
  if (from == to) {
    if (to != SampleClass::kInt24) return 0;  // an exact copy
    const auto* v = static_cast<const int32_t*>(samples);
    for (size_t i = 0; i < count; ++i) clipped += v[i] < -8388608 || v[i] > 8388607;
    return clipped;
  }
  // Scaling by a power of two is exact, so double shows what the single
  // precision product would be; the bounds are where rounding would leave
  // the range before the clamp.
  const double scale = to == SampleClass::kInt16 ? 32768.0 : to == SampleClass::kInt24 ? 8388608.0 : 2147483648.0;
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(to_float(from, samples, i)) * scale;
    clipped += !(t < scale - 0.5 && t > -scale - 0.5);
  }
  return clipped;
}

LinearModel::LinearModel(int sample_rate_hz, bool accumulate)
    : rate_(sample_rate_hz),
      accumulate_(accumulate),
      ring_(2 * static_cast<size_t>(std::max(0L, static_cast<long>(sample_rate_hz * 0.0025) - 1)), 0.0) {}

void LinearModel::set_gains(const Gains& applied_db) {
  active_ = rate_is_equalized(rate_) && any_band_active(applied_db);
  bands_.clear();
  if (!active_) return;
  for (int j = 0; j < kBands; ++j) {
    if (applied_db[j] == 0.0f) continue;
    const Biquad q = design_band(j, applied_db[j], rate_);
    // A design that is undefined is skipped by the effect too.
    if (!std::isfinite(q.b0) || !std::isfinite(q.b1) || !std::isfinite(q.b2) || !std::isfinite(q.a1) ||
        !std::isfinite(q.a2)) {
      continue;
    }
    bands_.push_back(Band{q, {0, 0}, {0, 0}, {0, 0}, {0, 0}});
  }
  preamp_ = preamp_gain(applied_db);
}

void LinearModel::run(const float* in, float* predicted, size_t frames) {
  if (!active_) {
    for (size_t i = 0; i < 2 * frames; ++i) {
      const double dry = in[i];
      predicted[i] = static_cast<float>(accumulate_ ? dry + dry : dry);
    }
    return;
  }
  // The band cascade runs over the whole buffer two bands at a time, the
  // second one sample behind the first, on both channels at once: four
  // independent recursions keep the processor busy where one would wait on
  // its own last output. Each band still sees exactly its input sequence.
  work_.assign(in, in + 2 * frames);
  size_t k = 0;
  for (; k + 1 < bands_.size(); k += 2) run_two_bands(bands_[k], bands_[k + 1], frames);
  if (k < bands_.size()) run_one_band(bands_[k], frames);

  // The look-ahead: what the ring held comes out first, the ring keeps
  // the newest samples.
  const size_t held = ring_.size();
  delayed_.resize(held + 2 * frames);
  std::copy(ring_.begin(), ring_.end(), delayed_.begin());
  for (size_t i = 0; i < 2 * frames; ++i) delayed_[held + i] = work_[i] * preamp_;
  for (size_t i = 0; i < 2 * frames; ++i) {
    const double dry = in[i];
    predicted[i] = static_cast<float>(accumulate_ ? dry + delayed_[i] : delayed_[i]);
  }
  std::copy(delayed_.end() - static_cast<std::ptrdiff_t>(held), delayed_.end(), ring_.begin());
}

namespace {

struct Memory {
  double x1, x2, y1, y2;
};

inline double step(const Biquad& q, Memory& m, double x) {
  const double y = q.b0 * x + q.b1 * m.x1 + q.b2 * m.x2 - q.a1 * m.y1 - q.a2 * m.y2;
  m.x2 = m.x1;
  m.x1 = x;
  m.y2 = m.y1;
  m.y1 = y;
  return y;
}

}  // namespace

void LinearModel::run_one_band(Band& band, size_t frames) {
  const Biquad q = band.q;
  Memory l{band.x1[0], band.x2[0], band.y1[0], band.y2[0]};
  Memory r{band.x1[1], band.x2[1], band.y1[1], band.y2[1]};
  double* w = work_.data();
  for (size_t i = 0; i < frames; ++i) {
    w[2 * i] = step(q, l, w[2 * i]);
    w[2 * i + 1] = step(q, r, w[2 * i + 1]);
  }
  band.x1[0] = l.x1, band.x2[0] = l.x2, band.y1[0] = l.y1, band.y2[0] = l.y2;
  band.x1[1] = r.x1, band.x2[1] = r.x2, band.y1[1] = r.y1, band.y2[1] = r.y2;
}

void LinearModel::run_two_bands(Band& first, Band& second, size_t frames) {
  if (frames == 0) return;
  const Biquad p = first.q, q = second.q;
  Memory pl{first.x1[0], first.x2[0], first.y1[0], first.y2[0]};
  Memory pr{first.x1[1], first.x2[1], first.y1[1], first.y2[1]};
  Memory ql{second.x1[0], second.x2[0], second.y1[0], second.y2[0]};
  Memory qr{second.x1[1], second.x2[1], second.y1[1], second.y2[1]};
  double* w = work_.data();
  double held_l = step(p, pl, w[0]), held_r = step(p, pr, w[1]);
  for (size_t i = 1; i < frames; ++i) {
    const double next_l = step(p, pl, w[2 * i]);
    const double next_r = step(p, pr, w[2 * i + 1]);
    w[2 * i - 2] = step(q, ql, held_l);
    w[2 * i - 1] = step(q, qr, held_r);
    held_l = next_l;
    held_r = next_r;
  }
  w[2 * frames - 2] = step(q, ql, held_l);
  w[2 * frames - 1] = step(q, qr, held_r);
  first.x1[0] = pl.x1, first.x2[0] = pl.x2, first.y1[0] = pl.y1, first.y2[0] = pl.y2;
  first.x1[1] = pr.x1, first.x2[1] = pr.x2, first.y1[1] = pr.y1, first.y2[1] = pr.y2;
  second.x1[0] = ql.x1, second.x2[0] = ql.x2, second.y1[0] = ql.y1, second.y2[0] = ql.y2;
  second.x1[1] = qr.x1, second.x2[1] = qr.x2, second.y1[1] = qr.y1, second.y2[1] = qr.y2;
}

void ReductionMeter::add(const float* predicted, const float* actual, size_t frames, bool skip) {
  if (skip || frames == 0) return;
  double expected = 0.0, got = 0.0;
  for (size_t i = 0; i < 2 * frames; ++i) {
    expected += static_cast<double>(predicted[i]) * predicted[i];
    got += static_cast<double>(actual[i]) * actual[i];
  }
  if (!(expected / (2.0 * frames) > kQuietMeanSquare) || !(got > 0.0)) return;
  const double db = 10.0 * std::log10(expected / got);
  max_db_ = std::max(max_db_, db);
  if (db >= kReducedDb) frames_reduced_ += static_cast<long long>(frames);
}

}  // namespace lumo_tool
