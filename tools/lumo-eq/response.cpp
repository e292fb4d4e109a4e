/*
 * Plays steady sines through one running instance of the effect and compares the amplitude that
 * comes out with the one that went in, which gives a measured curve to set beside the predicted
 * one. measure_response builds the frequency list, picks one level for the whole sweep, then lets
 * each tone settle before it keeps a window to fit. The Response it returns feeds the CSV writers
 * and, through its level and preamp offset, the subtitle. The title and the path check need no
 * measurement, so they can be used before one.
 */
#include "response.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "audio_file.h"
#include "console.h"
#include "effect_host.h"

namespace lumo_tool {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr size_t kBufferFrames = 960;
constexpr int kGridPoints = 72;
// After a change of frequency the slowest band (31 Hz, 15 Hz wide) rings
// with a time constant of about 21 ms: 0.25 s leaves its transient more than
// 100 dB down. The peak limiter's look-ahead is far shorter.
constexpr double kSettleSeconds = 0.25;
// The window is the longer of these two: ten periods take 0.5 s at 20 Hz, while from 100 Hz up the
// 0.1 s rules.
constexpr double kMinMeasureSeconds = 0.1;
constexpr double kMinMeasurePeriods = 10.0;

// Amplitude of the sinusoid at `freq_hz` in `x` (a stride-2 channel), by a
// least-squares fit of a sine and a cosine: exact for a pure tone of any
// phase over any window, so the limiter's delay does not matter.
double fitted_amplitude(const float* x, size_t frames, size_t stride, double freq_hz, int rate, long long start) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double theta = kTwoPi * freq_hz * static_cast<double>(start + static_cast<long long>(i)) / rate;
    const double s = std::sin(theta), c = std::cos(theta), y = x[i * stride];
    ss += s * s;
    cc += c * c;
    sc += s * c;
    ys += y * s;
    yc += y * c;
  }
  // Solves the 2x2 normal equations of y = a sin + b cos. The determinant nears zero when the
  // window covers a small part of a period; over ten periods ss and cc are each about half of
  // `frames`, and sc is small.
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det;
  const double b = (yc * ss - ys * sc) / det;
  return std::sqrt(a * a + b * b);
}

}  // namespace

Response measure_response(const EffectLibrary& library, const Gains& gains_db, int rate, uint32_t device) {
  std::vector<std::pair<double, bool>> freqs;
  const double top = 0.98 * rate / 2.0;
  for (int i = 0; i < kGridPoints; ++i) {
    // Equal ratios between neighbours: i = 0 gives 20 Hz and the last i gives `top`, which is
    // 23520 Hz at a rate of 48000 Hz.
    freqs.emplace_back(20.0 * std::pow(top / 20.0, static_cast<double>(i) / (kGridPoints - 1)), false);
  }
  for (int centre : kBandCentreHz) {
    // At low rates the upper centres fall away, so the number of points depends on the rate.
    if (centre < top) freqs.emplace_back(centre, true);
  }
  std::sort(freqs.begin(), freqs.end());

  StreamSetup setup;
  setup.sample_rate = rate;
  setup.format = StreamFormat::kFloat;
  setup.device = device;
  setup.frames = kBufferFrames;
  EffectInstance effect(library, setup);
  effect.set_gains(gains_db);

  // The effect is sent the gains as asked for; the prediction, the level and the offset use what
  // they become on this device.
  const Gains applied = gains_on_device(gains_db, device);
  Response result;
  result.level_dbfs = kMeasureLevelDbfs;
  result.equalizing = rate_is_equalized(rate) && any_band_active(applied);
  result.preamp_offset_db = result.equalizing ? preamp_offset_db(applied) : 0.0;
  for (const auto& f : freqs) {
    // The lowest level that any frequency needs serves the whole sweep. A designed +14 dB brings
    // it down to -34 dBFS, while up to +10 dB it stays at -30.
    result.level_dbfs = std::min(result.level_dbfs, -20.0 - designed_response_db(applied, f.first, rate));
  }
  const double amplitude = std::pow(10.0, result.level_dbfs / 20.0);
  std::vector<float> buffer(kBufferFrames * 2);
  std::vector<float> in_window, out_window;
  long long clock = 0;  // frames since the start: the tone's phase runs on
  // Works in whole buffers, so `frames` has to be a multiple of kBufferFrames; otherwise more
  // would be played and kept than the caller counts.
  auto run = [&](double freq, size_t frames, bool keep) {
    for (size_t done = 0; done < frames; done += kBufferFrames) {
      for (size_t i = 0; i < kBufferFrames; ++i) {
        const float x = static_cast<float>(amplitude * std::sin(kTwoPi * freq * static_cast<double>(clock + i) / rate));
        buffer[2 * i] = buffer[2 * i + 1] = x;
      }
      // The effect works in place, so the input has to be copied before process() overwrites it.
      if (keep) in_window.insert(in_window.end(), buffer.begin(), buffer.end());
      effect.process(buffer.data(), buffer.data(), kBufferFrames);
      if (keep) out_window.insert(out_window.end(), buffer.begin(), buffer.end());
      clock += static_cast<long long>(kBufferFrames);
    }
  };
  auto whole_buffers = [](double seconds, int r) {
    const size_t frames = static_cast<size_t>(std::ceil(seconds * r));
    // Rounds up to whole buffers: 0.1 s at 44100 Hz is 4410 frames, which become 4800.
    return (frames + kBufferFrames - 1) / kBufferFrames * kBufferFrames;
  };

  std::vector<ResponsePoint>& points = result.points;
  Progress progress("measuring", static_cast<long long>(freqs.size()), true);
  for (const auto& [freq, centre] : freqs) {
    check_interrupted();
    run(freq, whole_buffers(kSettleSeconds, rate), false);
    in_window.clear();
    out_window.clear();
    // Read after the settling run, so that the fit uses the same phase as the first kept sample.
    const long long start = clock;
    const size_t frames = whole_buffers(std::max(kMinMeasureSeconds, kMinMeasurePeriods / freq), rate);
    run(freq, frames, true);
    double ratio = 0.0;
    for (size_t side = 0; side < 2; ++side) {
      // Mean of the left and right ratios. Both windows go through the same fit, so an unchanged
      // tone gives 1, or 0 dB.
      ratio += 0.5 * fitted_amplitude(out_window.data() + side, frames, 2, freq, rate, start) /
               fitted_amplitude(in_window.data() + side, frames, 2, freq, rate, start);
    }
    points.push_back({freq, 20.0 * std::log10(ratio), designed_response_db(applied, freq, rate), centre});
    progress.update(static_cast<long long>(points.size()));
  }
  return result;
}

void write_response_csv(std::ostream& out, const Response& response) {
  out << "frequency_hz,measured_db,designed_db,band_centre\n";
  char line[128];
  for (const ResponsePoint& p : response.points) {
    std::snprintf(line, sizeof line, "%.3f,%.4f,%.4f,%d\n", p.freq_hz, p.measured_db, p.designed_db,
                  p.band_centre ? 1 : 0);
    out << line;
  }
}

void write_response_csv(const std::string& path, const Response& response) {
  write_via_temp(path, [&](const std::string& temp) {
    std::ofstream out(temp);
    write_response_csv(out, response);
    // Closing flushes the last bytes, so the test of the stream has to come after it to notice a
    // failed write.
    out.close();
    if (!out) fail("cannot write '" + path + "'");
  });
}

std::string response_title(const Gains& applied, const std::string& label, int rate) {
  std::string title = "LUMO EQ response: ";
  if (!rate_is_equalized(rate)) {
    title += "not equalized (rate " + std::to_string(rate) + " Hz)";
  } else {
    title += "gains ";
    for (int j = 0; j < kBands; ++j) {
      char g[16];
      std::snprintf(g, sizeof g, "%.1f", applied[j]);
      // "off" needs a gain of exactly zero; 0.04 dB is still on and shows as "0.0".
      title += std::string(j ? ", " : "") + (applied[j] == 0.0f ? "off" : g);
    }
    title += " dB";
  }
  if (!label.empty()) title += " (" + label + ")";
  return title;
}

std::string response_subtitle(const Response& response, int rate) {
  // The preamp offset moves the whole curve: unless the plot says so, a title
  // of +6 dB gains over a curve that peaks near +4 dB reads as a fault.
  char offset[64] = "";
  if (response.equalizing) {
    std::snprintf(offset, sizeof offset, "; both include the preamp offset, %+.2f dB", response.preamp_offset_db);
  }
  char sub[200];
  // Rounded to 0.1 dB first, so that %g stays short: -33.97 prints as -34.
  std::snprintf(sub, sizeof sub,
                "broad blue: measured through the effect library (sines at %g dBFS, %d Hz); black dashes: as designed%s",
                std::round(response.level_dbfs * 10) / 10, rate, offset);
  return sub;
}

void check_plot_path(const std::string& path) {
  const std::string ext = lower_extension(path);
  if (ext != "png" && ext != "svg") {
    usage_error("--out must name a .png or .svg file, got '" + path + "'");
  }
}

}  // namespace lumo_tool
