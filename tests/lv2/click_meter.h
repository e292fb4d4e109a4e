// How audible a switch is: the energy above a cut-off frequency in a window
// of the output, relative to the strongest component (the tone) there.
#ifndef LUMO_TESTS_LV2_CLICK_METER_H
#define LUMO_TESTS_LV2_CLICK_METER_H

#include <cstddef>
#include <vector>

namespace lumo_lv2_test {

// Channel `channel` of the interleaved stereo `signal`, in a Hann window of
// the smallest power of two of at least `min_length` frames centred on frame
// `centre`: the energy of the bins above `cutoff_hz` over that of the
// strongest bin, in dB (-inf when there is none).
double high_band_db(const std::vector<float>& signal, int channel, size_t centre, size_t min_length,
                    int rate_hz, double cutoff_hz);

}  // namespace lumo_lv2_test

#endif  // LUMO_TESTS_LV2_CLICK_METER_H
