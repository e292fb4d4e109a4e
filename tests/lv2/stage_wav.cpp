// The WAV files of the host stages (GStreamer, PipeWire): a generated input
// and the comparison of a host's output with lumo-eq's.
//
//   stage_wav noise OUT RATE FRAMES CHANNELS SEED LEAD PAD [GAP_AT GAP]
//       LEAD frames of zeros, FRAMES frames of float noise with a tone
//       under it (never digital silence but for GAP frames of zeros from
//       its frame GAP_AT on), then PAD frames of zeros
//   stage_wav compare ACTUAL REFERENCE SHIFT FROM [TO]
//       frame f + SHIFT of ACTUAL has the bit patterns of frame f of
//       REFERENCE for every f from FROM up to TO (default: as far as both
//       reach); prints how many frames matched, or the first that did not
//   stage_wav lead ACTUAL
//       prints the frames of digital silence (exact zeros) ACTUAL starts with
//
// Exit status: 0 as stated, 1 a mismatch or an unreadable file, 2 usage.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <exception>
#include <string>
#include <vector>

#include <sndfile.h>

#include "lv2/lv2_support.h"

namespace {

int channels_of(const std::string& path) {
  SF_INFO info = {};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
  sf_close(file);
  return info.channels;
}

size_t number(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') throw std::invalid_argument(std::string("not a count: ") + text);
  return static_cast<size_t>(value);
}

int noise(int argc, char** argv) {
  const int rate = static_cast<int>(number(argv[3]));
  const size_t frames = number(argv[4]);
  const int channels = static_cast<int>(number(argv[5]));
  const auto seed = static_cast<uint32_t>(number(argv[6]));
  const size_t lead = number(argv[7]);
  const size_t pad = number(argv[8]);
  const size_t gap_at = argc > 9 ? number(argv[9]) : 0;
  const size_t gap = argc > 9 ? number(argv[10]) : 0;
  if (channels != 1 && channels != 2) throw std::invalid_argument("1 or 2 channels");
  std::vector<float> stereo = lumo_lv2_test::stereo_noise(frames, seed);
  if (gap_at + gap > frames) throw std::invalid_argument("the gap lies beyond the noise");
  std::fill(stereo.begin() + 2 * gap_at, stereo.begin() + 2 * (gap_at + gap), 0.0f);
  std::vector<float> samples(lead * channels, 0.0f);
  for (size_t i = 0; i < stereo.size(); i += 2 / channels) samples.push_back(stereo[i]);
  samples.resize(samples.size() + pad * channels, 0.0f);
  lumo_lv2_test::write_float_wav(argv[2], samples, rate, channels);
  return 0;
}

int compare(int argc, char** argv) {
  const int channels = channels_of(argv[3]);
  const std::vector<float> actual = lumo_lv2_test::read_float_wav(argv[2], nullptr, channels);
  const std::vector<float> reference = lumo_lv2_test::read_float_wav(argv[3], nullptr, channels);
  const size_t shift = number(argv[4]);
  const size_t from = number(argv[5]);
  size_t to = reference.size() / channels;
  if (actual.size() / channels < shift) to = 0;
  else if (actual.size() / channels - shift < to) to = actual.size() / channels - shift;
  if (argc > 6 && number(argv[6]) < to) to = number(argv[6]);
  if (to <= from) {
    std::printf("nothing to compare: frames %zu to %zu\n", from, to);
    return 1;
  }
  for (size_t f = from; f < to; ++f) {
    for (int c = 0; c < channels; ++c) {
      const float a = actual[(f + shift) * channels + c];
      const float r = reference[f * channels + c];
      if (std::memcmp(&a, &r, sizeof a) != 0) {
        std::printf("frame %zu (channel %d) differs: %.9g, expected %.9g\n", f, c, a, r);
        return 1;
      }
    }
  }
  std::printf("%zu frames bit-identical (reference frames %zu to %zu, shifted by %zu)\n", to - from,
              from, to, shift);
  return 0;
}

int lead(char** argv) {
  const int channels = channels_of(argv[2]);
  const std::vector<float> samples = lumo_lv2_test::read_float_wav(argv[2], nullptr, channels);
  size_t i = 0;
  while (i < samples.size() && samples[i] == 0.0f) ++i;
  std::printf("%zu\n", i / channels);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "noise" && (argc == 9 || argc == 11)) return noise(argc, argv);
    if (command == "compare" && (argc == 6 || argc == 7)) return compare(argc, argv);
    if (command == "lead" && argc == 3) return lead(argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "stage_wav: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: stage_wav noise OUT RATE FRAMES CHANNELS SEED LEAD PAD [GAP_AT GAP]\n"
               "       stage_wav compare ACTUAL REFERENCE SHIFT FROM [TO]\n"
               "       stage_wav lead ACTUAL\n");
  return 2;
}
