// Signals and double-precision meters for the equalizer's tests.
#ifndef LUMO_TESTS_SUPPORT_EQ_SIGNAL_H
#define LUMO_TESTS_SUPPORT_EQ_SIGNAL_H

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// Interleaved stereo sine, `amplitude` peak, left and right equal, starting
// at sample index `start` of a continuous stream.
std::vector<float> stereo_sine(size_t frames, double freq_hz, double rate_hz, double amplitude,
                               size_t start = 0);

// Peak amplitude of the sinusoid at `freq_hz` in `count` samples taken every
// `stride` floats from `x`: a least-squares fit of a cosine and a sine, exact
// for a pure tone of that frequency whatever the number of periods.
double sine_amplitude(const float* x, size_t count, size_t stride, double freq_hz,
                      double rate_hz);

// Float bit patterns equal (so NaNs and signed zeros count).
bool same_bits(const float* a, const float* b, size_t count);

}  // namespace lumo_test

#endif  // LUMO_TESTS_SUPPORT_EQ_SIGNAL_H
