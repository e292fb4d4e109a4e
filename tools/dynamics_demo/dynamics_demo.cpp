// Runs the RMS limiter and the look-ahead peak limiter, chained as the
// equalizer chains them, over a generated stereo signal and reports what they
// did: a quiet tone, a long loud burst, a quiet tone again; then a single
// over-full-scale spike through a fresh peak limiter.
#include <cmath>
#include <cstdio>
#include <vector>

#include "dynamics/limiter.h"
#include "dynamics/rms_limiter.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;
constexpr double kPi = 3.14159265358979323846;
// The peak limiter delays by L - 1 samples, L = 2.5 ms.
constexpr int kDelay = kRate / 400 - 1;

struct Segment {
  const char* name;
  int seconds;
  double amplitude;  // of the 1 kHz tone
};

double db(double x) { return 20.0 * std::log10(std::fmax(x, 1e-12)); }

struct Meter {
  double sum = 0.0;
  double peak = 0.0;
  long count = 0;
  void add(float x) {
    sum += static_cast<double>(x) * x;
    peak = std::fmax(peak, std::fabs(static_cast<double>(x)));
    ++count;
  }
  double rms_db() const { return db(std::sqrt(sum / static_cast<double>(count))); }
};

}  // namespace

int main() {
  const Segment segments[] = {
      {"quiet", 2, 0.1},   // -23 dBFS RMS: below the RMS limiter's knee
      {"loud", 16, 1.4},   // 0 dBFS RMS, peaks at +2.9 dBFS
      {"quiet", 4, 0.1},
  };
  std::vector<float> in_left, in_right;
  std::vector<const char*> names;
  for (const Segment& seg : segments) {
    for (long i = 0; i < static_cast<long>(seg.seconds) * kRate; ++i) {
      const double phase = 2.0 * kPi * 1000.0 * static_cast<double>(in_left.size()) / kRate;
      in_left.push_back(static_cast<float>(seg.amplitude * std::sin(phase)));
      in_right.push_back(static_cast<float>(seg.amplitude * std::sin(phase + 0.5)));
    }
    for (int s = 0; s < seg.seconds; ++s) names.push_back(seg.name);
  }

  void* rms = rms_limiter_init(kRate);
  void* peak = limiter_init(kRate);
  if (rms == nullptr || peak == nullptr) {
    std::fprintf(stderr, "dynamics_demo: cannot create the limiters\n");
    rms_limiter_deinit(rms);
    limiter_deinit(peak);
    return 1;
  }
  const size_t total = in_left.size();
  std::vector<float> out_left = in_left, out_right = in_right;
  for (size_t pos = 0; pos < total; pos += kBlock) {
    const int n = static_cast<int>(total - pos < kBlock ? total - pos : kBlock);
    float* l = &out_left[pos];
    float* r = &out_right[pos];
    rms_limiter_process(rms, l, r, l, r, n);
    limiter_process(peak, l, r, l, r, n);
  }
  rms_limiter_deinit(rms);
  limiter_deinit(peak);

  std::printf("RMS limiter (threshold -12 dB, ratio 10, at most 6 dB of cut, slow envelope)\n"
              "then peak limiter (ceiling 0.9999, look-ahead 2.5 ms, release 6 ms), %d Hz,\n"
              "blocks of %d frames, left channel, output aligned for the %d-sample delay.\n\n",
              kRate, kBlock, kDelay);
  std::printf("%6s  %-6s %9s %9s %10s %9s %8s\n", "second", "input", "in RMS", "in peak",
              "out RMS", "out peak", "cut dB");
  for (size_t s = 0; s < names.size(); ++s) {
    Meter in, out;
    for (size_t i = s * kRate; i < (s + 1) * kRate && i + kDelay < total; ++i) {
      in.add(in_left[i]);
      out.add(out_left[i + kDelay]);
    }
    std::printf("%6zu  %-6s %6.1f dB %6.1f dB %7.1f dB %6.1f dB %8.2f\n", s, names[s],
                in.rms_db(), db(in.peak), out.rms_db(), db(out.peak), in.rms_db() - out.rms_db());
  }

  // A single sample of 4.0 (+12 dBFS) in silence, through a fresh peak limiter.
  void* fresh = limiter_init(kRate);
  if (fresh == nullptr) return 1;
  std::vector<float> l(kRate / 100, 0.0f), r(kRate / 100, 0.0f);
  const int spike_at = 10;
  l[spike_at] = 4.0f;
  limiter_process(fresh, l.data(), r.data(), l.data(), r.data(), static_cast<int>(l.size()));
  limiter_deinit(fresh);
  int at = -1;
  for (int i = 0; i < static_cast<int>(l.size()) && at < 0; ++i) {
    if (l[i] != 0.0f) at = i;
  }
  if (at < 0) {
    std::printf("\nspike of 4.0: nothing came out\n");
    return 1;
  }
  std::printf("\nspike of 4.0 at sample %d leaves the peak limiter at sample %d as %.4f\n"
              "(delay %d samples = %.2f ms; the gain had fallen to 1/4 by then).\n",
              spike_at, at, l[at], at - spike_at, 1000.0 * (at - spike_at) / kRate);
  return 0;
}
