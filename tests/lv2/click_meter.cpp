/*
 * Cuts a Hann-windowed stretch from one channel, transforms it once with FFTW and compares the
 * summed power above the cut-off with the strongest single bin.
 */
#include "lv2/click_meter.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace lumo_lv2_test {

double high_band_db(const std::vector<float>& signal, int channel, size_t centre, size_t min_length,
                    int rate_hz, double cutoff_hz) {
  // A min_length of 1000 gives 1024.
  size_t length = 1;
  while (length < min_length) length *= 2;
  // The first test also keeps the unsigned subtraction for `from` from wrapping.
  if (centre < length / 2 || 2 * (centre + length / 2) > signal.size()) {
    throw std::out_of_range("click window outside the signal");
  }
  const size_t from = centre - length / 2;
  const double pi = std::acos(-1.0);
  double* in = fftw_alloc_real(length);
  fftw_complex* out = fftw_alloc_complex(length / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(length), in, out, FFTW_ESTIMATE);
  for (size_t i = 0; i < length; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(length));
    // Filled after planning, as FFTW planning may overwrite its arrays.
    in[i] = hann * static_cast<double>(signal[2 * (from + i) + channel]);
  }
  fftw_execute(plan);
  double strongest = 0.0;
  double high = 0.0;
  for (size_t k = 0; k <= length / 2; ++k) {
    const double power = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    strongest = std::max(strongest, power);
    // Bin k lies at k * rate / length: at 48000 Hz and 1024 frames, bin 1 is 46.875 Hz.
    if (static_cast<double>(k) * rate_hz / static_cast<double>(length) > cutoff_hz) high += power;
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
  return 10.0 * std::log10(high / strongest);
}

}  // namespace lumo_lv2_test
