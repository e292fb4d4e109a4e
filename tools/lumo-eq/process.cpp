#include "process.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio_file.h"
#include "console.h"
#include "effect_host.h"

namespace lumo_tool {
namespace {

// Word-aligned storage for samples of any class.
class SampleBuffer {
 public:
  SampleBuffer(size_t samples, SampleClass cls) : words_((samples * sample_bytes(cls) + 3) / 4) {}
  void* data() { return words_.data(); }
  size_t bytes() const { return words_.size() * 4; }

 private:
  std::vector<uint32_t> words_;
};

// Peak and mean square of float-scaled samples, summed in double.
struct LevelMeter {
  double sum_squares = 0.0;
  double peak = 0.0;
  long long count = 0;

  void add(SampleClass cls, const void* samples, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const double x = to_float(cls, samples, i);
      sum_squares += x * x;
      peak = std::max(peak, std::fabs(x));
    }
    count += static_cast<long long>(n);
  }
  // -inf for digital silence (or no samples at all).
  double rms_db() const { return count && sum_squares > 0 ? 10.0 * std::log10(sum_squares / count) : -INFINITY; }
  double peak_db() const { return peak > 0 ? 20.0 * std::log10(peak) : -INFINITY; }
};

// Mono through the stereo effect: the file's channel goes to both sides,
// and the left side comes back.
void left_channel(const void* src, void* dst, size_t count, size_t bytes) {
  const auto* s = static_cast<const unsigned char*>(src);
  auto* d = static_cast<unsigned char*>(dst);
  for (size_t i = 0; i < count; ++i) std::memcpy(d + i * bytes, s + 2 * i * bytes, bytes);
}
void duplicate_mono(const void* src, void* dst, size_t count, size_t bytes) {
  const auto* s = static_cast<const unsigned char*>(src);
  auto* d = static_cast<unsigned char*>(dst);
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(d + 2 * i * bytes, s + i * bytes, bytes);
    std::memcpy(d + (2 * i + 1) * bytes, s + i * bytes, bytes);
  }
}

struct Event {
  long long frame;
  bool pause;
  Gains gains;
};

}  // namespace

StreamFormat default_stream_format(SampleClass file_class) {
  switch (file_class) {
    case SampleClass::kInt16: return StreamFormat::k16;
    case SampleClass::kInt24:
    case SampleClass::kInt32: return StreamFormat::k32;
    case SampleClass::kFloat: break;
  }
  return StreamFormat::kFloat;
}

ProcessSummary run_process(const ProcessOptions& options) {
  if (same_file(options.input, options.output)) {
    usage_error("OUT '" + options.output + "' is the input file; the input is never overwritten");
  }
  AudioReader reader(options.input);
  const int channels = reader.channels();
  const int rate = reader.sample_rate();
  if (channels > 2) {
    fail("'" + options.input + "' has " + std::to_string(channels) +
         " channels; the effect is stereo and takes one or two");
  }
  if (!rate_is_equalized(rate)) {
    warn("'%s' is at %d Hz; the effect equalizes only at 44100 to 96000 Hz and passes this through "
         "unequalized",
         options.input.c_str(), rate);
  }
  if (channels == 1) note("mono input: played through the stereo effect on both sides, written back as mono");

  const SampleClass file_class = reader.sample_class();
  const StreamFormat format = options.format.value_or(default_stream_format(file_class));
  const SampleClass stream_cls = stream_class(format);
  const int out_format = choose_output_format(options.output, reader.format(), options.out_depth.has_value(),
                                              options.out_depth.value_or(file_class), rate, channels);

  std::vector<Event> events;
  const double seconds = static_cast<double>(reader.frames()) / rate;
  for (double t : options.pause_at) events.push_back({std::llround(t * rate), true, {}});
  for (const TimedGains& g : options.gains_at) events.push_back({std::llround(g.seconds * rate), false, g.gains});
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
  for (const Event& e : events) {
    if (e.frame >= reader.frames()) {
      warn("%s at %.3f s lies beyond the end of the input (%.3f s); it is not sent",
           e.pause ? "--pause-at" : "--gains-at", static_cast<double>(e.frame) / rate, seconds);
    }
  }

  EffectLibrary library(options.library);
  StreamSetup setup;
  setup.sample_rate = rate;
  setup.format = format;
  setup.accumulate = options.accumulate;
  setup.device = options.device;
  setup.frames = static_cast<size_t>(options.frames);
  EffectInstance effect(library, setup);
  effect.set_gains(options.gains);

  AudioWriter writer(options.output, out_format, rate, channels);
  const size_t n = static_cast<size_t>(options.frames);
  SampleBuffer file_in(n * channels, file_class);
  SampleBuffer mono(n, stream_cls);
  SampleBuffer stream_in(n * 2, stream_cls);
  SampleBuffer stream_out(n * 2, stream_cls);
  SampleBuffer file_out(n * channels, writer.sample_class());

  ProcessSummary summary;
  summary.sample_rate = rate;
  summary.channels = channels;
  summary.format = format;
  LevelMeter in_level, out_level;
  int previous_mute = 0;
  bool mute_known = true;
  summary.mutes = 0;
  size_t next_event = 0;
  Progress progress("processing", reader.frames(), seconds > 5.0);

  for (long long pos = 0;; pos += static_cast<long long>(n)) {
    check_interrupted();
    const long long got = reader.read(file_in.data(), static_cast<long long>(n));
    if (got <= 0) break;
    const size_t frames = static_cast<size_t>(got);
    while (next_event < events.size() && events[next_event].frame <= pos) {
      if (events[next_event].pause) {
        effect.pause();
      } else {
        effect.set_gains(events[next_event].gains);
      }
      ++next_event;
    }

    // The framework's buffers keep their size: a short last buffer is
    // padded with silence, and only its real frames are kept.
    std::memset(stream_in.data(), 0, stream_in.bytes());
    if (channels == 2) {
      convert_samples(file_class, file_in.data(), stream_cls, stream_in.data(), frames * 2);
    } else {
      convert_samples(file_class, file_in.data(), stream_cls, mono.data(), frames);
      duplicate_mono(mono.data(), stream_in.data(), frames, sample_bytes(stream_cls));
    }
    in_level.add(stream_cls, stream_in.data(), frames * 2);

    void* out = stream_in.data();
    if (options.accumulate) {
      // Accumulate mode: the output starts as the dry signal and the effect adds to it.
      std::memcpy(stream_out.data(), stream_in.data(), stream_in.bytes());
      out = stream_out.data();
    }
    effect.process(stream_in.data(), out, n);
    out_level.add(stream_cls, out, frames * 2);

    if (channels == 2) {
      convert_samples(stream_cls, out, writer.sample_class(), file_out.data(), frames * 2);
    } else {
      left_channel(out, mono.data(), frames, sample_bytes(stream_cls));
      convert_samples(stream_cls, mono.data(), writer.sample_class(), file_out.data(), frames);
    }
    writer.write(file_out.data(), got);

    if (mute_known) {
      const int mute = effect.mute_state();
      if (mute < 0) {
        mute_known = false;
        summary.mutes = -1;
      } else {
        if (mute == 2 && previous_mute != 2) ++summary.mutes;
        if (mute == 2) summary.muted_frames += got;
        previous_mute = mute;
      }
    }
    summary.frames += got;
    progress.update(summary.frames);
  }
  progress.finish();
  summary.status_text = effect.status_text();
  writer.commit();

  summary.in_rms_db = in_level.rms_db();
  summary.in_peak_db = in_level.peak_db();
  summary.out_rms_db = out_level.rms_db();
  summary.out_peak_db = out_level.peak_db();
  return summary;
}

void print_summary(const ProcessOptions& options, const ProcessSummary& s) {
  say("%s -> %s: %.2f s at %d Hz, %s, %s stream, %ld-frame buffers%s", options.input.c_str(),
      options.output.c_str(), static_cast<double>(s.frames) / s.sample_rate, s.sample_rate,
      s.channels == 1 ? "mono" : "stereo", stream_format_text(s.format), options.frames,
      options.accumulate ? ", accumulating" : "");
  const Gains applied = gains_on_device(options.gains, options.device);
  const double offset = any_band_active(applied) ? preamp_offset_db(applied) : 0.0;
  say("  gains%s: %s dB on %s%s; preamp offset %+.2f dB",
      options.gains_label.empty() ? "" : (" (" + options.gains_label + ")").c_str(), gains_text(options.gains).c_str(),
      device_text(options.device).c_str(), applied == options.gains ? "" : " (31 and 63 Hz bands off there)", offset);
  auto level = [](double rms_db, double peak_db) {
    if (!std::isfinite(rms_db)) return std::string("digital silence");
    char text[64];
    std::snprintf(text, sizeof text, "%6.1f dBFS RMS, peak %6.1f dBFS", rms_db, peak_db);
    return std::string(text);
  };
  say("  level in:  %s", level(s.in_rms_db, s.in_peak_db).c_str());
  say("  level out: %s", level(s.out_rms_db, s.out_peak_db).c_str());
  if (s.mutes < 0) {
    say("  silence gate: not reported by the library");
  } else {
    say("  silence gate: muted %d time%s, %.2f s in all", s.mutes, s.mutes == 1 ? "" : "s",
        static_cast<double>(s.muted_frames) / s.sample_rate);
  }
  say("  library status: %s", s.status_text.c_str());
}

}  // namespace lumo_tool
