// What a run did to the audio, measured by the tool itself: levels, samples
// clipped by a conversion, and how much the limiters took off, estimated
// against the tool's own linear model of the band filters and the preamp
// offset (the effect's interface does not report its limiters, and the tool
// does not reach inside the library).
#ifndef LUMO_TOOL_LEVELS_H
#define LUMO_TOOL_LEVELS_H

#include <array>
#include <cstddef>
#include <vector>

#include "convert.h"
#include "design.h"

namespace lumo_tool {

// Peak and mean square of float-scaled samples, summed in double.
struct LevelMeter {
  double sum_squares = 0.0;
  double peak = 0.0;
  long long count = 0;

  void add(SampleClass cls, const void* samples, size_t n);
  // -inf for digital silence (or no samples at all).
  double rms_db() const;
  double peak_db() const;
};

// How many of `count` samples of class `from` lose more than rounding when
// they are converted to class `to` (convert_samples): beyond the integer
// range, or NaN. Float holds everything; a 24-bit value beyond 24 bits (an
// 8.24 stream carries them) counts as clipped for a 24-bit file.
long long count_clipped(SampleClass from, const void* samples, SampleClass to, size_t count);

// The effect as a linear system: the ten band filters (the designed
// coefficients, as the effect stores them), the preamp gain and the peak
// limiter's look-ahead delay; with no band on, or at a rate the effect
// passes through, the identity. In accumulate mode the dry input is added,
// undelayed. It is an estimate, run in single precision: each band is
// b0 x + b1 x1 + b2 x2 - a2 y2 - a1 y1 in that order, the output times the
// preamp, plus the dry input when accumulating.
class LinearModel {
 public:
  LinearModel(int sample_rate_hz, bool accumulate);
  // New gains (as applied on the device): the band memory starts from zero,
  // as the effect designs into a fresh instance; the delay runs on.
  void set_gains(const Gains& applied_db);
  // False while the model is the identity: nothing for the limiters to do.
  bool active() const { return active_; }
  // `frames` interleaved stereo floats in, the prediction out.
  void run(const float* in, float* predicted, size_t frames);

  // Every band and channel at once, as a wavefront: stage k works on the
  // sample that stage k - 1 finished two steps before, so all the
  // recursions advance together instead of waiting on each other.
  // Three vectors of eight lanes: ten bands of two channels and room.
  static constexpr int kStages = 12;
  struct Wavefront {
    float b0[2 * kStages], b1[2 * kStages], b2[2 * kStages], a1[2 * kStages], a2[2 * kStages];
    float x1[2 * kStages], x2[2 * kStages], y1[2 * kStages], y2[2 * kStages];
  };

 private:
  // Steps the wavefront once per input frame (a null input steps it with
  // silence) and appends what leaves the last band, times the preamp, to
  // `finished_` (skipping the first `skip_`, which no input went into).
  void step_wavefront(const float* in, size_t frames);
  // Steps from a sample into the first band to it out of the last.
  size_t lag() const { return static_cast<size_t>(2 * last_); }

  int rate_;
  bool accumulate_;
  bool active_ = false;
  int last_ = -1;  // stage of the last band, -1 while there is none
  Wavefront wave_{};
  float preamp_ = 1.0f;
  size_t skip_ = 0;
  // The look-ahead delay, interleaved stereo, oldest first: what the bands
  // finished, waiting to come out.
  std::vector<float> finished_;
};

// The largest drop of the effect's output below the linear model, buffer
// by buffer, and how long the output lay 1 dB or more below it.
class ReductionMeter {
 public:
  // One buffer of `frames` stereo frames: the model's prediction and the
  // effect's output. Buffers the caller knows to differ from the model for
  // other reasons (cross-fades, fades of the silence gate and the pause)
  // are passed with `skip`.
  void add(const float* predicted, const float* actual, size_t frames, bool skip);
  double max_db() const { return max_db_; }
  long long frames_reduced() const { return frames_reduced_; }

 private:
  double max_db_ = 0.0;
  long long frames_reduced_ = 0;
};

}  // namespace lumo_tool

#endif  // LUMO_TOOL_LEVELS_H
