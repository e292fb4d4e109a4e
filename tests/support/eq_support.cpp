/*
 * Evaluates filters and signals in double, so the meters add little rounding of their own to the
 * single-precision values under test. The filter functions work from stored coefficients at one
 * frequency; the signal functions build a tone and recover its amplitude. None keeps state.
 */
#include "support/eq_support.h"

#include <cmath>

namespace lumo_test {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Taking the magnitude first makes the step point away from zero for either sign; 1.0f gives
// 2^-24.
double half_ulp(float x) {
  const float a = std::fabs(x);
  return (static_cast<double>(std::nextafter(a, INFINITY)) - a) / 2.0;
}

}  // namespace

std::complex<double> biquad_response(const float* c, double w) {
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = std::polar(1.0, -2.0 * w);
  const std::complex<double> num = double(c[0]) + double(c[1]) * z1 + double(c[2]) * z2;
  const std::complex<double> den = 1.0 + double(c[3]) * z1 + double(c[4]) * z2;
  return num / den;
}

double magnitude_db(std::complex<double> h) { return 20.0 * std::log10(std::abs(h)); }

float linear_gain_as_designed(float db) {
  const float exponent = db * 0.05f;
  return static_cast<float>(std::exp2(static_cast<double>(exponent) * 3.321928094887362));
}

double coeff_rounding_tolerance_db(const float* c, double w) {
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = std::polar(1.0, -2.0 * w);
  const double num = std::abs(double(c[0]) + double(c[1]) * z1 + double(c[2]) * z2);
  const double den = std::abs(1.0 + double(c[3]) * z1 + double(c[4]) * z2);
  const double rel = (half_ulp(c[0]) + half_ulp(c[1]) + half_ulp(c[2])) / num +
                     (half_ulp(c[3]) + half_ulp(c[4])) / den;
  // For small rel, 20 log10(1 + rel) is about 8.686 rel: 0.001 gives about 0.0087 dB.
  return 20.0 / std::log(10.0) * rel;
}

std::vector<float> stereo_sine(size_t frames, double freq_hz, double rate_hz, double amplitude,
                               size_t start) {
  std::vector<float> out(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    // The phase comes from the absolute index, so blocks with consecutive starts join without a
    // jump.
    const double phase = 2.0 * kPi * freq_hz * static_cast<double>(start + i) / rate_hz;
    out[2 * i] = out[2 * i + 1] = static_cast<float>(amplitude * std::sin(phase));
  }
  return out;
}

double sine_amplitude(const float* x, size_t count, size_t stride, double freq_hz,
                      double rate_hz) {
  // Normal equations of x ~ a cos + b sin.
  double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
  for (size_t i = 0; i < count; ++i) {
    const double phase = 2.0 * kPi * freq_hz * static_cast<double>(i) / rate_hz;
    const double c = std::cos(phase), s = std::sin(phase), v = x[i * stride];
    cc += c * c;
    ss += s * s;
    cs += c * s;
    xc += v * c;
    xs += v * s;
  }
  // The cs term matters over partial periods, where cosine and sine are not orthogonal. At 0 Hz or
  // with a single sample the sine terms vanish and det is zero, so neither can be measured.
  const double det = cc * ss - cs * cs;
  const double a = (xc * ss - xs * cs) / det;
  const double b = (xs * cc - xc * cs) / det;
  return std::hypot(a, b);
}

}  // namespace lumo_test
