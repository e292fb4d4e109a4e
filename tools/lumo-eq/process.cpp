/*
 * Runs an audio file through the effect in fixed-size buffers, writes the result and reports what
 * happened. Each buffer is read in the file's sample class, converted to the stream's class and to
 * stereo, processed, and converted again for the output file. Beside the effect runs a linear
 * model fed with the same samples; the difference between the two gives the estimate of limiter
 * reduction. Timed gain changes and pauses are sent between buffers, so they must be sorted before
 * the loop starts. The totals gather in a ProcessSummary, from which the printing functions build
 * their text.
 */
#include "process.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio_file.h"
#include "console.h"
#include "effect_host.h"
#include "levels.h"

namespace lumo_tool {
namespace {

// Word-aligned storage for samples of any class.
class SampleBuffer {
 public:
  // The size is rounded up to whole words: three 16-bit samples take 6 bytes, and (6 + 3) / 4
  // gives two words.
  SampleBuffer(size_t samples, SampleClass cls) : words_((samples * sample_bytes(cls) + 3) / 4) {}
  void* data() { return words_.data(); }
  // This is the rounded size, up to 3 bytes more than the samples need. It suits clearing or
  // copying a whole buffer, not counting samples.
  size_t bytes() const { return words_.size() * 4; }

 private:
  std::vector<uint32_t> words_;
};

// Mono through the stereo effect: the file's channel goes to both sides,
// and the left side comes back.
void left_channel(const void* src, void* dst, size_t count, size_t bytes) {
  // Sample i is read from position 2 * i and the right side is skipped. Copying bytes makes this
  // work for every sample class without knowing its type.
  const auto* s = static_cast<const unsigned char*>(src);
  auto* d = static_cast<unsigned char*>(dst);
  for (size_t i = 0; i < count; ++i) std::memcpy(d + i * bytes, s + 2 * i * bytes, bytes);
}
// Sample i lands at positions 2 * i and 2 * i + 1, so `dst` needs room for twice `count` samples
// and must not overlap `src`.
void duplicate_mono(const void* src, void* dst, size_t count, size_t bytes) {
  const auto* s = static_cast<const unsigned char*>(src);
  auto* d = static_cast<unsigned char*>(dst);
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(d + 2 * i * bytes, s + i * bytes, bytes);
    std::memcpy(d + (2 * i + 1) * bytes, s + i * bytes, bytes);
  }
}

// A request tied to a position in the input. `gains` means something only when `pause` is false,
// and `asked_seconds` keeps the time as given, since `frame` is rounded.
struct Event {
  long long frame;
  bool pause;
  Gains gains;
  double asked_seconds;
};

// Buffers after a pause request that the pause fade shapes: fade out,
// three of zeros, fade in, and one for the look-ahead delay.
constexpr long long kPauseBuffers = 6;

std::string level_text(double rms_db, double peak_db) {
  // Silence has no finite level in dB, so it gets words in place of a number.
  if (!std::isfinite(rms_db)) return "digital silence";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f dBFS RMS, peak %.1f dBFS", rms_db, peak_db);
  return text;
}

}  // namespace

// Picks the stream format when the user named none. A 24-bit file takes the 32-bit stream, not
// 8.24.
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
  // This test comes first, before the input is opened or a writer for the output exists.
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
    // Said even under --quiet: nothing else would show that the gains did nothing.
    warn_always("'%s': not equalized (rate %d Hz): the effect equalizes only at 44100 to 96000 Hz and passes "
                "this through unequalized",
                options.input.c_str(), rate);
  }
  if (channels == 1) note("mono input: played through the stereo effect on both sides, written back as mono");

  const SampleClass file_class = reader.sample_class();
  const StreamFormat format = options.format.value_or(default_stream_format(file_class));
  const SampleClass stream_cls = stream_class(format);
  // The chooser is told separately whether a depth was asked for, because the value beside it
  // falls back to the input's own class.
  const int out_format = choose_output_format(options.output, reader.format(), options.out_depth.has_value(),
                                              options.out_depth.value_or(file_class), rate, channels);

  std::vector<Event> events;
  const double seconds = static_cast<double>(reader.frames()) / rate;
  // Times become frame numbers: 1.5 s at 48000 Hz is frame 72000.
  for (double t : options.pause_at) events.push_back({std::llround(t * rate), true, {}, t});
  for (const TimedGains& g : options.gains_at) {
    events.push_back({std::llround(g.seconds * rate), false, g.gains, g.seconds});
  }
  // The stable sort keeps the insertion order for equal frames, so a pause goes out before a gain
  // change at the same frame, and repeated options keep their order.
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
  // The buffer length is fixed here, and each process call below passes the same number of frames.
  setup.frames = static_cast<size_t>(options.frames);
  EffectInstance effect(library, setup);
  effect.set_gains(options.gains);

  // The writer is created only after the checks, the library and the effect have succeeded, so a
  // failure in those comes before the output is touched.
  AudioWriter writer(options.output, out_format, rate, channels);
  const size_t n = static_cast<size_t>(options.frames);
  SampleBuffer file_in(n * channels, file_class);
  // Used only for one-channel files, first for the converted input and later for the left side of
  // the output. That is safe because the input copy has been duplicated by then.
  SampleBuffer mono(n, stream_cls);
  SampleBuffer stream_in(n * 2, stream_cls);
  SampleBuffer stream_out(n * 2, stream_cls);
  SampleBuffer file_out(n * channels, writer.sample_class());

  ProcessSummary summary;
  summary.sample_rate = rate;
  summary.channels = channels;
  summary.format = format;
  summary.equalized = rate_is_equalized(rate);
  summary.out_depth_text = depth_text(writer.sample_class());
  LevelMeter in_level, out_level;
  LinearModel model(rate, options.accumulate);
  // The effect knows the device and gets the gains as asked. The model is not told the device, so
  // it must get the gains already adjusted for it, here and at each later change.
  model.set_gains(gains_on_device(options.gains, options.device));
  ReductionMeter reduction;
  std::vector<float> stream_float(n * 2), predicted(n * 2), actual(n * 2);
  int previous_mute = 0;
  bool mute_known = true;
  summary.mutes = 0;
  size_t next_event = 0;
  // Buffers that start before this frame are kept out of the reduction estimate. With 480-frame
  // buffers the limit is 960, so those at 0 and 480 are left out.
  long long unsettled_until = static_cast<long long>(2 * n);  // the first buffer fades the gains in
  Progress progress("processing", reader.frames(), options.progress && seconds > 5.0, seconds);

  for (long long pos = 0;; pos += static_cast<long long>(n)) {
    check_interrupted();
    const long long got = reader.read(file_in.data(), static_cast<long long>(n));
    // A zero or negative count ends the loop. If that comes too early, the comparison with the
    // promised length after the loop reports it.
    if (got <= 0) break;
    const size_t frames = static_cast<size_t>(got);
    // Requests take effect only at buffer starts: with 480-frame buffers, one for frame 500 goes
    // with the buffer at 960. Several due at once are sent in sorted order.
    while (next_event < events.size() && events[next_event].frame <= pos) {
      const Event& e = events[next_event];
      if (e.pause) {
        effect.pause();
      } else {
        effect.set_gains(e.gains);
        model.set_gains(gains_on_device(e.gains, options.device));
      }
      // The cross-fade, or the pause fade, differs from the model.
      unsettled_until = std::max(unsettled_until, pos + static_cast<long long>(n) * (e.pause ? kPauseBuffers : 2));
      char text[160];
      std::snprintf(text, sizeof text, "%s %s s: sent with the buffer at %.3f s", e.pause ? "--pause-at" : "--gains-at",
                    format_number(e.asked_seconds).c_str(), static_cast<double>(pos) / rate);
      summary.events.push_back(text);
      ++next_event;
    }

    // The framework's buffers keep their size: a short last buffer is
    // padded with silence, and only its real frames are kept.
    std::memset(stream_in.data(), 0, stream_in.bytes());
    in_level.add(file_class, file_in.data(), frames * channels);
    // Clipping is counted on the samples before conversion, as the converted ones no longer show
    // which went over.
    summary.in_clipped += count_clipped(file_class, file_in.data(), stream_cls, frames * channels);
    if (channels == 2) {
      convert_samples(file_class, file_in.data(), stream_cls, stream_in.data(), frames * 2);
    } else {
      convert_samples(file_class, file_in.data(), stream_cls, mono.data(), frames);
      duplicate_mono(mono.data(), stream_in.data(), frames, sample_bytes(stream_cls));
    }
    // Asked after the events are handled, so new gains count at once. The answer is kept because
    // the conversion and the estimate below must agree with it.
    const bool modelled = model.active();
    if (modelled) {
      // This must happen before the effect runs, which without accumulate mode overwrites
      // stream_in. The model gets all n frames, padding included, just as the effect does.
      convert_samples(stream_cls, stream_in.data(), SampleClass::kFloat, stream_float.data(), n * 2);
      model.run(stream_float.data(), predicted.data(), n);
    }

    // By default the effect works in place, with input and output in the same buffer.
    void* out = stream_in.data();
    if (options.accumulate) {
      // Accumulate mode: the output starts as the dry signal and the effect adds to it.
      std::memcpy(stream_out.data(), stream_in.data(), stream_in.bytes());
      out = stream_out.data();
    }
    effect.process(stream_in.data(), out, n);
    // Only the real frames are converted, since the padding of a short last buffer is not
    // compared.
    if (modelled) convert_samples(stream_cls, out, SampleClass::kFloat, actual.data(), frames * 2);

    if (channels == 2) {
      summary.out_clipped += count_clipped(stream_cls, out, writer.sample_class(), frames * 2);
      convert_samples(stream_cls, out, writer.sample_class(), file_out.data(), frames * 2);
    } else {
      left_channel(out, mono.data(), frames, sample_bytes(stream_cls));
      summary.out_clipped += count_clipped(stream_cls, mono.data(), writer.sample_class(), frames);
      convert_samples(stream_cls, mono.data(), writer.sample_class(), file_out.data(), frames);
    }
    // The output level is measured after the last conversion, so it describes the samples in the
    // file, clipping included.
    out_level.add(writer.sample_class(), file_out.data(), frames * channels);
    writer.write(file_out.data(), got);

    int mute = 0;
    if (mute_known) {
      mute = effect.mute_state();
      if (mute < 0) {
        // One negative answer ends the queries for the rest of the run, and the count of -1 tells
        // print_summary that the library does not report the gate.
        mute_known = false;
        summary.mutes = -1;
        mute = 0;
      } else {
        // Only the change into state 2 counts as a new mute, while every buffer in that state adds
        // to the muted time. States 0, 2, 2, 0, 2 give two mutes and three muted buffers.
        if (mute == 2 && previous_mute != 2) ++summary.mutes;
        if (mute == 2) summary.muted_frames += got;
      }
    }
    // The silence gate's fades (the buffer that closes it, the one after it
    // opens again) are not the limiters' doing.
    const bool gate_moving = mute != 0 || previous_mute != 0;
    previous_mute = mute;
    // The last argument marks buffers whose difference from the model has another cause than the
    // limiters. Without a model run, `predicted` and `actual` still hold older samples, so the
    // flag must be set then.
    reduction.add(predicted.data(), actual.data(), frames, !modelled || gate_moving || pos < unsettled_until);
    summary.frames += got;
    progress.update(summary.frames);
  }
  progress.finish();
  summary.status_text = effect.status_text();
  // The larger of the two lengths is used, so a shortfall against either one is reported.
  const long long promised = std::max(reader.frames(), reader.promised_frames());
  if (summary.frames < promised) {
    warn("'%s' ends early: %lld frames (%.2f s) could be read of the %lld (%.2f s) its header promised",
         options.input.c_str(), summary.frames, static_cast<double>(summary.frames) / rate, promised,
         static_cast<double>(promised) / rate);
  }
  // An exception thrown during the loop skips this call, so only a run that reached the end of its
  // reading is committed.
  writer.commit();

  summary.in_rms_db = in_level.rms_db();
  summary.in_peak_db = in_level.peak_db();
  summary.out_rms_db = out_level.rms_db();
  summary.out_peak_db = out_level.peak_db();
  summary.reduction_db = reduction.max_db();
  summary.reduced_seconds = static_cast<double>(reduction.frames_reduced()) / rate;
  if (summary.out_clipped > 0) {
    warn("'%s': %lld sample%s clipped in the %s output (a float output would keep them)",
         options.output.c_str(), summary.out_clipped, summary.out_clipped == 1 ? "" : "s", summary.out_depth_text);
  }
  if (summary.in_clipped > 0) {
    warn("'%s': %lld sample%s clipped on the way into the %s stream", options.input.c_str(), summary.in_clipped,
         summary.in_clipped == 1 ? "" : "s", stream_format_text(format));
  }
  return summary;
}

namespace {

std::string reduction_text(const ProcessSummary& s) {
  char text[160];
  // Anything under 0.1 dB is reported as no reduction. summary_line uses the same limit, and the
  // two must change together or the reports would disagree.
  if (s.reduction_db < 0.1) return "limiters: no reduction (estimate against the linear model)";
  std::snprintf(text, sizeof text, "limiters: up to %.1f dB of reduction, %.2f s at 1 dB or more (estimate against the linear model)",
                s.reduction_db, s.reduced_seconds);
  return text;
}

std::string clipped_text(long long clipped) {
  return clipped == 0 ? "none clipped" : std::to_string(clipped) + " clipped";
}

}  // namespace

void print_summary(const ProcessOptions& options, const ProcessSummary& s) {
  say("%s -> %s: %.2f s at %d Hz, %s, %s stream, %ld-frame buffers%s", options.input.c_str(),
      options.output.c_str(), static_cast<double>(s.frames) / s.sample_rate, s.sample_rate,
      s.channels == 1 ? "mono" : "stereo", stream_format_text(s.format), options.frames,
      options.accumulate ? ", accumulating" : "");
  if (!s.equalized) {
    say("  not equalized (rate %d Hz): the effect passes audio through at rates outside 44100 to 96000 Hz",
        s.sample_rate);
  } else {
    // These are the gains the run started with; later changes appear in the event lines. The
    // preamp offset comes from the gains left after the device adjustment, not from those asked
    // for.
    const Gains applied = gains_on_device(options.gains, options.device);
    const double offset = applied_offset_db(applied);
    // The c_str() pointers refer to temporaries that live until this call ends, so they must not
    // be moved into variables beforehand.
    say("  gains%s: %s dB on %s%s; preamp offset %+.2f dB",
        options.gains_label.empty() ? "" : (" (" + options.gains_label + ")").c_str(),
        gains_text(options.gains).c_str(), device_text(options.device).c_str(),
        applied == options.gains ? "" : " (31 and 63 Hz bands off there)", offset);
  }
  for (const std::string& e : s.events) say("  %s", e.c_str());
  say("  level in:  %s, %s", level_text(s.in_rms_db, s.in_peak_db).c_str(), clipped_text(s.in_clipped).c_str());
  say("  level out: %s, %s (%s)", level_text(s.out_rms_db, s.out_peak_db).c_str(),
      clipped_text(s.out_clipped).c_str(), s.out_depth_text);
  if (s.equalized) say("  %s", reduction_text(s).c_str());
  if (s.mutes < 0) {
    say("  silence gate: not reported by the library");
  } else {
    say("  silence gate: muted %d time%s, %.2f s in all", s.mutes, s.mutes == 1 ? "" : "s",
        static_cast<double>(s.muted_frames) / s.sample_rate);
  }
  say("  library status: %s", s.status_text.c_str());
}

// Builds the short, one-line form of the report and returns it without printing. An unequalized
// rate is tested first, since the limiter estimate says nothing there.
std::string summary_line(const ProcessOptions& options, const ProcessSummary& s) {
  std::string effect;
  if (!s.equalized) {
    effect = "not equalized (rate " + std::to_string(s.sample_rate) + " Hz)";
  } else if (s.reduction_db < 0.1) {
    effect = "no limiting (estimate)";
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "limiters up to %.1f dB (estimate)", s.reduction_db);
    effect = text;
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s", static_cast<double>(s.frames) / s.sample_rate);
  return options.input + " -> " + options.output + ": " + seconds + "; out " + level_text(s.out_rms_db, s.out_peak_db) +
         ", " + clipped_text(s.out_clipped) + "; " + effect;
}

}  // namespace lumo_tool
