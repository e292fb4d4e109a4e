#include "demo.h"

#include <cmath>
#include <cstdint>

#include "audio_file.h"
#include "convert.h"

namespace lumo_tool {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// A small deterministic noise source, so every run makes the same file.
class Noise {
 public:
  double next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state_ >> 11) / 9007199254740992.0 * 2.0 - 1.0;
  }

 private:
  uint64_t state_ = 0x2545F4914F6CDD1Dull;
};

// Four bars of a beat: a pitched kick, a hi-hat of bright noise and a soft
// three-note chord, with the hat panned a little to each side in turn.
void add_bursts(std::vector<float>& out, double from_s, double to_s, Noise& noise) {
  const int rate = kDemoRateHz;
  double hp_state = 0.0, previous = 0.0;
  for (long long i = std::llround(from_s * rate); i < std::llround(to_s * rate); ++i) {
    const double t = static_cast<double>(i) / rate - from_s;
    const double beat = std::fmod(t, 0.25);
    const int beat_no = static_cast<int>(t / 0.25);
    const double kick_freq = 45.0 + 70.0 * std::exp(-beat * 30.0);
    const double kick = (beat_no % 2 == 0) ? 0.45 * std::exp(-beat * 9.0) * std::sin(kTwoPi * kick_freq * beat) : 0.0;
    // First-order high-pass of white noise for the hat.
    const double white = noise.next();
    hp_state = 0.9 * (hp_state + white - previous);
    previous = white;
    const double hat = 0.18 * std::exp(-std::fmod(t, 0.125) * 40.0) * hp_state;
    const double chord = 0.06 * (std::sin(kTwoPi * 220.0 * t) + std::sin(kTwoPi * 277.18 * t) +
                                 std::sin(kTwoPi * 329.63 * t));
    const double pan = (beat_no % 2 == 0) ? 0.7 : 1.3;
    out[2 * i] = static_cast<float>(kick + chord + hat * pan);
    out[2 * i + 1] = static_cast<float>(kick + chord + hat * (2.0 - pan));
  }
}

// A logarithmic sweep from 20 Hz to 20 kHz at -12 dBFS, faded at both ends.
void add_sweep(std::vector<float>& out, double from_s, double to_s) {
  const int rate = kDemoRateHz;
  const double length = to_s - from_s, f0 = 20.0, f1 = 20000.0;
  const double k = std::log(f1 / f0);
  for (long long i = std::llround(from_s * rate); i < std::llround(to_s * rate); ++i) {
    const double t = static_cast<double>(i) / rate - from_s;
    const double phase = kTwoPi * f0 * length / k * (std::exp(t / length * k) - 1.0);
    const double fade = std::fmin(1.0, std::fmin(t, length - t) / 0.01);
    const float x = static_cast<float>(0.25 * fade * std::sin(phase));
    out[2 * i] = x;
    out[2 * i + 1] = x;
  }
}

}  // namespace

std::vector<float> demo_programme() {
  constexpr double kSeconds = 6.0;
  std::vector<float> out(static_cast<size_t>(kSeconds * kDemoRateHz) * 2, 0.0f);
  Noise noise;
  add_bursts(out, 0.0, 2.0, noise);
  add_sweep(out, 2.0, 4.0);
  // 4 s to 5 s stays exact zeros: the silence gate mutes there.
  add_bursts(out, 5.0, 6.0, noise);
  return out;
}

void write_demo_programme(AudioWriter& writer) {
  const std::vector<float> programme = demo_programme();
  std::vector<int16_t> samples(programme.size());
  convert_samples(SampleClass::kFloat, programme.data(), SampleClass::kInt16, samples.data(), samples.size());
  writer.write(samples.data(), static_cast<long long>(samples.size() / 2));
  writer.commit();
}

}  // namespace lumo_tool
