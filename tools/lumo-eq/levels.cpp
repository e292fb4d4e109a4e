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
  for (size_t i = 0; i < n; ++i) {
    const double x = to_float(cls, samples, i);
    sum_squares += x * x;
    peak = std::max(peak, std::fabs(x));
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
  for (size_t i = 0; i < frames; ++i) {
    for (int side = 0; side < 2; ++side) {
      const double dry = in[2 * i + side];
      double y = dry;
      if (active_) {
        for (Band& b : bands_) {
          const double out = b.q.b0 * y + b.q.b1 * b.x1[side] + b.q.b2 * b.x2[side] - b.q.a1 * b.y1[side] -
                             b.q.a2 * b.y2[side];
          b.x2[side] = b.x1[side];
          b.x1[side] = y;
          b.y2[side] = b.y1[side];
          b.y1[side] = out;
          y = out;
        }
        y *= preamp_;
        if (!ring_.empty()) std::swap(y, ring_[ring_at_ + side]);
      }
      predicted[2 * i + side] = static_cast<float>(accumulate_ ? dry + y : y);
    }
    if (active_ && !ring_.empty()) ring_at_ = (ring_at_ + 2) % ring_.size();
  }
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
