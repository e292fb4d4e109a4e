#include "levels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace lumo_tool {
namespace {

// Buffers whose prediction is below this level (-70 dBFS) say nothing
// about the limiters.
constexpr double kQuietMeanSquare = 1e-7;
constexpr double kReducedDb = 1.0;

// In double, four partial sums: one running sum would wait on every
// addition.
double sum_of_squares(const float* x, size_t n) {
  double s[4] = {0.0, 0.0, 0.0, 0.0};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int k = 0; k < 4; ++k) s[k] += static_cast<double>(x[i + k]) * x[i + k];
  }
  for (; i < n; ++i) s[0] += static_cast<double>(x[i]) * x[i];
  return (s[0] + s[1]) + (s[2] + s[3]);
}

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

namespace {

// The look-ahead of the effect's peak limiter, less the one sample of its
// ring: what the prediction lags the input by.
size_t look_ahead_frames(int sample_rate_hz) {
  return static_cast<size_t>(std::max(0L, static_cast<long>(sample_rate_hz * 0.0025) - 1));
}

#if defined(__x86_64__)
#define LUMO_TOOL_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define LUMO_TOOL_CLONES
#endif

typedef float f8 __attribute__((vector_size(32)));
constexpr int kVectors = 3;
static_assert(2 * LinearModel::kStages == 8 * kVectors, "three whole vectors of stages");

// The whole wavefront, `frames` steps; lanes are stage-major, left then
// right, eight to a vector, the three vectors written out so that the state
// stays in registers. Each step hands every stage the output its
// predecessor made two steps before (two lanes on), so that only a stage's
// own last output (a multiply and a subtraction) lies between one step and
// the next; the new frame goes into stage 0. The stages after the last
// band (`last`) run on zero coefficients, and nothing reads them.
LUMO_TOOL_CLONES
void run_wavefront(LinearModel::Wavefront& w, int last, const float* in, float* out, size_t frames, float preamp) {
  // Copied in and out whole: no vector crosses a function boundary, whose
  // passing would differ between the clones.
  f8 b0[kVectors], b1[kVectors], b2[kVectors], a1[kVectors], a2[kVectors];
  std::memcpy(b0, w.b0, sizeof b0), std::memcpy(b1, w.b1, sizeof b1), std::memcpy(b2, w.b2, sizeof b2);
  std::memcpy(a1, w.a1, sizeof a1), std::memcpy(a2, w.a2, sizeof a2);
  f8 x1[kVectors], x2[kVectors], y1[kVectors], y2[kVectors];
  std::memcpy(x1, w.x1, sizeof x1), std::memcpy(x2, w.x2, sizeof x2);
  std::memcpy(y1, w.y1, sizeof y1), std::memcpy(y2, w.y2, sizeof y2);
  f8 xa1 = x1[0], xb1 = x1[1], xc1 = x1[2], xa2 = x2[0], xb2 = x2[1], xc2 = x2[2];
  f8 ya1 = y1[0], yb1 = y1[1], yc1 = y1[2], ya2 = y2[0], yb2 = y2[1], yc2 = y2[2];
  float lanes[8 * kVectors];
  float* const from = lanes + 2 * last;
  const int holder = last / 4;
  // One step, from the last (the 1s) and the one before (the 2s); what it
  // makes takes the place of the 2s, which it no longer needs, so that two
  // steps with the roles swapped move no state at all.
  auto step = [&](size_t i, f8& a1x, f8& b1x, f8& c1x, f8& a2x, f8& b2x, f8& c2x, f8& a1y, f8& b1y, f8& c1y,
                  f8& a2y, f8& b2y, f8& c2y) __attribute__((always_inline)) {
    f8 frame = {};
    if (in != nullptr) frame[0] = in[2 * i], frame[1] = in[2 * i + 1];
    // The last vector first: each one's shift reads the 2s of the vector
    // before it, which are still the old ones, and so only one shifted
    // vector is alive at a time. Shuffles take lanes 0 to 7 of the first
    // operand, then 8 to 15 of the second.
    const f8 xc = __builtin_shufflevector(b2y, c2y, 6, 7, 8, 9, 10, 11, 12, 13);  // one stage on
    c2y = b0[2] * xc + b1[2] * c1x + b2[2] * c2x - a2[2] * c2y - a1[2] * c1y;
    c2x = xc;
    const f8 xb = __builtin_shufflevector(a2y, b2y, 6, 7, 8, 9, 10, 11, 12, 13);
    b2y = b0[1] * xb + b1[1] * b1x + b2[1] * b2x - a2[1] * b2y - a1[1] * b1y;
    b2x = xb;
    const f8 xa = __builtin_shufflevector(a2y, frame, 8, 9, 0, 1, 2, 3, 4, 5);  // the frame, then stages 0 to 2
    a2y = b0[0] * xa + b1[0] * a1x + b2[0] * a2x - a2[0] * a2y - a1[0] * a1y;
    a2x = xa;
    // Only the vector that holds the last band goes through memory.
    if (holder == 2) {
      std::memcpy(lanes + 16, &c2y, sizeof c2y);
    } else if (holder == 1) {
      std::memcpy(lanes + 8, &b2y, sizeof b2y);
    } else {
      std::memcpy(lanes, &a2y, sizeof a2y);
    }
    out[2 * i] = from[0] * preamp;
    out[2 * i + 1] = from[1] * preamp;
  };
  size_t i = 0;
  for (; i + 2 <= frames; i += 2) {
    step(i, xa1, xb1, xc1, xa2, xb2, xc2, ya1, yb1, yc1, ya2, yb2, yc2);
    step(i + 1, xa2, xb2, xc2, xa1, xb1, xc1, ya2, yb2, yc2, ya1, yb1, yc1);
  }
  if (i < frames) {
    step(i, xa1, xb1, xc1, xa2, xb2, xc2, ya1, yb1, yc1, ya2, yb2, yc2);
    std::swap(xa1, xa2), std::swap(xb1, xb2), std::swap(xc1, xc2);
    std::swap(ya1, ya2), std::swap(yb1, yb2), std::swap(yc1, yc2);
  }
  x1[0] = xa1, x1[1] = xb1, x1[2] = xc1, x2[0] = xa2, x2[1] = xb2, x2[2] = xc2;
  y1[0] = ya1, y1[1] = yb1, y1[2] = yc1, y2[0] = ya2, y2[1] = yb2, y2[2] = yc2;
  std::memcpy(w.x1, x1, sizeof x1), std::memcpy(w.x2, x2, sizeof x2);
  std::memcpy(w.y1, y1, sizeof y1), std::memcpy(w.y2, y2, sizeof y2);
}

}  // namespace

LinearModel::LinearModel(int sample_rate_hz, bool accumulate)
    : rate_(sample_rate_hz), accumulate_(accumulate) {
  // The delay starts silent.
  finished_.assign(2 * look_ahead_frames(sample_rate_hz), 0.0f);
}

void LinearModel::set_gains(const Gains& applied_db) {
  // What the old bands still hold finishes through them and joins the delay.
  if (last_ >= 0) step_wavefront(nullptr, lag());
  active_ = rate_is_equalized(rate_) && any_band_active(applied_db);
  last_ = -1;
  wave_ = Wavefront{};
  if (!active_) return;
  for (int j = 0; j < kBands; ++j) {
    if (applied_db[j] == 0.0f) continue;
    const Biquad q = design_band(j, applied_db[j], rate_);
    // A design that is undefined is skipped by the effect too.
    if (!std::isfinite(q.b0) || !std::isfinite(q.b1) || !std::isfinite(q.b2) || !std::isfinite(q.a1) ||
        !std::isfinite(q.a2)) {
      continue;
    }
    ++last_;
    for (int k = 2 * last_; k < 2 * last_ + 2; ++k) {
      wave_.b0[k] = static_cast<float>(q.b0), wave_.b1[k] = static_cast<float>(q.b1);
      wave_.b2[k] = static_cast<float>(q.b2), wave_.a1[k] = static_cast<float>(q.a1);
      wave_.a2[k] = static_cast<float>(q.a2);
    }
  }
  // Every band's design undefined: the bands are the identity.
  if (last_ < 0) {
    last_ = 0;
    wave_.b0[0] = wave_.b0[1] = 1.0f;
  }
  preamp_ = static_cast<float>(preamp_gain(applied_db));
  // The new bands' first outputs come from before any input reached them.
  skip_ = lag();
}

void LinearModel::step_wavefront(const float* in, size_t frames) {
  const size_t held = finished_.size();
  finished_.resize(held + 2 * frames);
  run_wavefront(wave_, last_, in, finished_.data() + held, frames, preamp_);
  const size_t dropped = std::min(skip_, frames);
  finished_.erase(finished_.begin() + static_cast<std::ptrdiff_t>(held),
                  finished_.begin() + static_cast<std::ptrdiff_t>(held + 2 * dropped));
  skip_ -= dropped;
}

void LinearModel::run(const float* in, float* predicted, size_t frames) {
  if (!active_) {
    for (size_t i = 0; i < 2 * frames; ++i) predicted[i] = accumulate_ ? in[i] + in[i] : in[i];
    return;
  }
  step_wavefront(in, frames);
  // The oldest come out; the delay keeps the rest.
  const size_t out = std::min(2 * frames, finished_.size());
  std::copy(finished_.begin(), finished_.begin() + static_cast<std::ptrdiff_t>(out), predicted);
  std::fill(predicted + out, predicted + 2 * frames, 0.0f);
  if (accumulate_) {
    for (size_t i = 0; i < 2 * frames; ++i) predicted[i] += in[i];
  }
  finished_.erase(finished_.begin(), finished_.begin() + static_cast<std::ptrdiff_t>(out));
}

void ReductionMeter::add(const float* predicted, const float* actual, size_t frames, bool skip) {
  if (skip || frames == 0) return;
  const double expected = sum_of_squares(predicted, 2 * frames);
  const double got = sum_of_squares(actual, 2 * frames);
  if (!(expected / (2.0 * frames) > kQuietMeanSquare) || !(got > 0.0)) return;
  const double db = 10.0 * std::log10(expected / got);
  max_db_ = std::max(max_db_, db);
  if (db >= kReducedDb) frames_reduced_ += static_cast<long long>(frames);
}

}  // namespace lumo_tool
