// Helpers of the LV2 plugin tests: signals, the designed response computed
// independently in double precision, float WAV files and the LV2 tools.
#ifndef LUMO_TESTS_LV2_LV2_SUPPORT_H
#define LUMO_TESTS_LV2_LV2_SUPPORT_H

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/lv2_names.h"

#ifndef LUMO_LV2_SANITIZED
#define LUMO_LV2_SANITIZED 0
#endif

namespace lumo_lv2_test {

constexpr int kBands = 10;
using Gains = std::array<float, kBands>;

// Band centres in Hz, 31 Hz first; the plugin's gain ports carry these names.
extern const int kBandCentreHz[kBands];
// Port symbols of the band gains, in band order: the plugin's own table, which
// the preset generator uses too; the lv2info test holds it to lumo_eq.ttl.
inline const char* const* const kBandSymbol = kLumoEqLv2BandSymbol;

// Latency that the plugin reports: one 20 ms block plus the peak limiter's
// look-ahead delay of L - 1 frames (worked out by hand for each rate).
int expected_latency(int rate_hz);

// Interleaved stereo noise in [-0.5, 0.5) with a tone under it, so that no
// stretch of it is digital silence; the same seed gives the same signal.
std::vector<float> stereo_noise(size_t frames, uint32_t seed);

// Gain in dB of the impulse response `h` (samples of one channel, scaled by
// 1 / `amplitude`) at `freq_hz`.
double measured_response_db(const std::vector<float>& h, double amplitude, double freq_hz,
                            int rate_hz);

// Float WAV files of interleaved frames (stereo unless `channels` says).
void write_float_wav(const std::string& path, const std::vector<float>& interleaved, int rate_hz,
                     int channels = 2);
std::vector<float> read_float_wav(const std::string& path, int* rate_hz = nullptr, int channels = 2);

// Runs a program (argv[0] a path) with LV2_PATH set to the build's bundle
// folder; returns its exit status and collects standard output.
int run_tool(const std::vector<std::string>& argv, std::string* output = nullptr);

// The plugin applied by lv2apply to interleaved stereo `input` at
// `rate_hz`, with controls given by port symbol; the files live in `dir`.
// Throws when lv2apply fails or its output does not match the input's shape.
using Controls = std::vector<std::pair<std::string, float>>;
std::vector<float> lv2apply(const std::string& dir, const std::vector<float>& input, int rate_hz,
                            const Controls& controls);

// A fresh temporary folder for one test's files.
std::string temp_dir();

// Frames [actual_from, +frames) of the interleaved stereo stream `actual`
// have the bit patterns of frames [expected_from, +frames) of `expected`.
::testing::AssertionResult same_frames(const std::vector<float>& actual, size_t actual_from,
                                       const std::vector<float>& expected, size_t expected_from,
                                       size_t frames);

}  // namespace lumo_lv2_test

#endif  // LUMO_TESTS_LV2_LV2_SUPPORT_H
