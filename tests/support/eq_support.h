// Signals, double-precision meters and owning handles for the equalizer's
// tests.
#ifndef LUMO_TESTS_SUPPORT_EQ_SUPPORT_H
#define LUMO_TESTS_SUPPORT_EQ_SUPPORT_H

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "eq/eq_wrapper_internal.h"
#include "eq/stereo_eq_internal.h"

namespace lumo_test {

// Response of one stored band filter, b0 b1 b2 a1 a2 with a0 = 1, at the
// angular frequency w (radians per sample), evaluated in double.
std::complex<double> biquad_response(const float* coeffs, double w);

// Magnitude in dB of 20 log10 |h|.
double magnitude_db(std::complex<double> h);

// First-order bound, in dB, on how far rounding each designed coefficient to
// single precision (half an ulp of the stored value) can move the band's
// gain at w: each coefficient moves the numerator or the denominator by at
// most its rounding error, so the relative change is at most
// sum(b errors) / |numerator| + sum(a errors) / |denominator|. It is large
// where numerator and denominator are both small: near DC for the lowest
// bands, whose poles sit close to z = 1, and more so at higher rates.
double coeff_rounding_tolerance_db(const float* coeffs, double w);

// 10^(db / 20) as the band design and the preamp form it: the exponent
// db * 0.05 in single precision, exp2 of it times log2(10) in double,
// narrowed to single precision.
float linear_gain_as_designed(float db);

// Interleaved stereo sine, `amplitude` peak, left and right equal, starting
// at sample index `start` of a continuous stream.
std::vector<float> stereo_sine(size_t frames, double freq_hz, double rate_hz, double amplitude,
                               size_t start = 0);

// Peak amplitude of the sinusoid at `freq_hz` in `count` samples taken every
// `stride` floats from `x`: a least-squares fit of a cosine and a sine, exact
// for a pure tone of that frequency whatever the number of periods.
double sine_amplitude(const float* x, size_t count, size_t stride, double freq_hz,
                      double rate_hz);

// A stereo equalizer instance for one test, with its record in reach.
class EqInstance {
 public:
  explicit EqInstance(int rate_hz) : handle_(stereo_eq_init(rate_hz)) {}
  ~EqInstance() { stereo_eq_deinit(handle_); }
  EqInstance(const EqInstance&) = delete;
  EqInstance& operator=(const EqInstance&) = delete;
  void* handle() const { return handle_; }
  stereo_eq_t* operator->() const { return static_cast<stereo_eq_t*>(handle_); }

 private:
  void* handle_;
};

// An EQ wrapper for one test, with its record in reach.
class Wrapper {
 public:
  explicit Wrapper(int rate_hz) : handle_(eq_wrapper_init(rate_hz)) {}
  ~Wrapper() { eq_wrapper_deinit(handle_); }
  Wrapper(const Wrapper&) = delete;
  Wrapper& operator=(const Wrapper&) = delete;
  void* handle() const { return handle_; }
  eq_wrapper_t* operator->() const { return static_cast<eq_wrapper_t*>(handle_); }
  void set(const std::vector<float>& gains) const { eq_wrapper_set_params(handle_, gains.data()); }
  // Processes an interleaved stereo buffer in place.
  void process(std::vector<float>& buffer) const {
    eq_wrapper_process(handle_, buffer.data(), buffer.size() / 2);
  }

 private:
  void* handle_;
};

}  // namespace lumo_test

#endif  // LUMO_TESTS_SUPPORT_EQ_SUPPORT_H
