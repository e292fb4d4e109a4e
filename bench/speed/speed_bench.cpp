// How fast the process path runs, whole and stage by stage, at 48 kHz with
// 960-frame buffers (20 ms), all ten bands set.
//
// Every figure is also given as a multiple of the machine's latency bound:
// one band-filter feedback step (a multiply, a fused multiply-add and a
// subtraction, each waiting for the one before), measured in the same run
// before any benchmark. With all twenty recurrences of the cascade in
// flight, one such step per frame is the least the cascade can cost.
//
// Counters: ns_per_frame (per stereo frame), x_bound (ns_per_frame over the
// measured step) and x_realtime (seconds of audio per second of processing).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/kernels.h"
#include "dynamics/limiter.h"
#include "dynamics/limiter_internal.h"
#include "dynamics/rms_limiter.h"
#include "effect/framework_api.h"
#include "effect/front_end.h"
#include "effect/lumo_eq.h"
#include "eq/kernels.h"
#include "eq/stereo_eq.h"
#include "eq/stereo_eq_internal.h"
#include "platform/platform.h"
#include "probe.h"
#include "support/effect_driver.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 960;
constexpr int kBuffers = 50;  // one second of distinct input, played in a loop

const float kGainsA[STEREO_EQ_BANDS] = {4, -3, 2, -5, 3, -2, 5, -4, 3, 2};
const float kGainsB[STEREO_EQ_BANDS] = {-2, 4, -3, 2, -4, 3, -1, 2, -3, 4};

double g_step_ns = 0.0;  // the latency bound: one feedback step

// ---------------------------------------------------------------------------
// The bound, measured before anything else runs: the fastest of several
// long chains, since noise from other work only ever adds.

double measure_step_ns() {
  constexpr long kSteps = 20000000;
  double best = 1e9;
  for (int round = 0; round < 7; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const float y = feedback_chain(kSteps, -0.5f, 0.25f, 0.125f, 0.75f, 0.5f);
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(y);
    best = std::min(best, std::chrono::duration<double, std::nano>(stop - start).count() / kSteps);
  }
  return best;
}

// Every benchmark times the work of each iteration alone (not the refilling
// of its input, nor the gain command of a fade buffer, which the framework
// sends on another thread), hands that time to the library, and reports its
// counters from the same time.
class stopwatch {
 public:
  explicit stopwatch(benchmark::State& state) : state_(state) {}

  template <class Work>
  void time(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto stop = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
    state_.SetIterationTime(ns * 1e-9);
    total_ns_ += ns;
  }

  void report(double frames_per_iteration) {
    const double iterations = static_cast<double>(state_.iterations());
    if (iterations == 0.0) return;
    const double ns = total_ns_ / (iterations * frames_per_iteration);
    state_.counters["ns_per_frame"] = ns;
    if (g_step_ns > 0.0) state_.counters["x_bound"] = ns / g_step_ns;
    state_.counters["x_realtime"] = 1e9 / kRate / ns;
  }

 private:
  benchmark::State& state_;
  double total_ns_ = 0.0;
};

// Uses `set` for one benchmark, then goes back to the best.
struct kernels_for {
  explicit kernels_for(lumo::kernel_set set) : ok(lumo::use_kernels(set)) {}
  ~kernels_for() { lumo::use_kernels(lumo::best_kernels()); }
  bool ok;
};

// ---------------------------------------------------------------------------
// Material.

std::vector<float> noise(size_t n, float amplitude, uint32_t seed) {
  std::vector<float> out(n);
  uint32_t s = seed * 2654435761u + 1u;
  for (float& x : out) {
    s = s * 1664525u + 1013904223u;
    x = static_cast<float>((static_cast<double>(s >> 8) / 16777216.0 * 2.0 - 1.0) * amplitude);
  }
  return out;
}

enum class material { quiet, loud };

// Interleaved stereo. Quiet: noise 20 dB below full scale, which the
// equalizer's boosts leave far from both limiters. Loud: noise at +10 dB,
// which both limiters work on all the time.
std::vector<float> interleaved(material m) {
  return noise(2 * kFrames * kBuffers, m == material::quiet ? 0.1f : 3.1622777f, 7);
}

std::vector<int16_t> to_pcm16(const std::vector<float>& x) {
  std::vector<int16_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const float t = std::fmax(std::fmin(x[i] * 32768.0f, 32767.0f), -32768.0f);
    out[i] = static_cast<int16_t>(std::lround(t));
  }
  return out;
}

// ---------------------------------------------------------------------------
// The whole effect, driven through the library record as the framework does.

enum class buffers { steady, fade };

template <class Sample>
void run_effect(benchmark::State& state, audio_format_t format, const std::vector<Sample>& input,
                buffers kind, lumo::kernel_set set) {
  kernels_for kernels(set);
  if (!kernels.ok) {
    state.SkipWithError("kernel set not supported here");
    return;
  }
  lumo_test::effect_driver fx(kRate, format, EFFECT_BUFFER_ACCESS_WRITE);
  fx.set_gains(kGainsA);
  std::vector<Sample> out(2 * kFrames);
  auto in_at = [&](size_t k) { return const_cast<Sample*>(input.data()) + 2 * kFrames * (k % kBuffers); };
  // Past the first fade and well into the limiters' steady behaviour.
  for (size_t k = 0; k < 2 * kBuffers; ++k) fx.process(in_at(k), out.data(), kFrames);
  size_t k = 0;
  stopwatch watch(state);
  for (auto _ : state) {
    if (kind == buffers::fade) fx.set_gains(k % 2 == 0 ? kGainsB : kGainsA);
    watch.time([&] { fx.process(in_at(k++), out.data(), kFrames); });
    benchmark::DoNotOptimize(out.data());
  }
  watch.report(kFrames);
}

void BM_effect_float(benchmark::State& state, material m, buffers kind, lumo::kernel_set set) {
  static const std::vector<float> quiet = interleaved(material::quiet);
  static const std::vector<float> loud = interleaved(material::loud);
  run_effect(state, AUDIO_FORMAT_PCM_FLOAT, m == material::quiet ? quiet : loud, kind, set);
}

void BM_effect_pcm16(benchmark::State& state, material m, buffers kind, lumo::kernel_set set) {
  // 16-bit cannot carry +10 dB: the loud material is clipped at full scale.
  static const std::vector<int16_t> quiet = to_pcm16(interleaved(material::quiet));
  static const std::vector<int16_t> loud = to_pcm16(interleaved(material::loud));
  run_effect(state, AUDIO_FORMAT_PCM_16_BIT, m == material::quiet ? quiet : loud, kind, set);
}

// ---------------------------------------------------------------------------
// Stages.

// A designed stereo equalizer record, limiters left out.
stereo_eq_t designed_record() {
  void* h = stereo_eq_init(kRate);
  stereo_eq_set_gains(h, kGainsA);
  stereo_eq_t eq = *static_cast<stereo_eq_t*>(h);
  eq.peak_limiter = eq.rms_limiter = nullptr;
  stereo_eq_deinit(h);
  return eq;
}

// Filter memory left by a burst followed by silence, once every value in it
// has decayed below the smallest normal float: a tail the silence gate
// would stop in the whole effect, but that the cascade alone computes
// exactly, subnormal numbers and all.
stereo_eq_t subnormal_tail_record() {
  stereo_eq_t eq = designed_record();
  std::vector<float> left = noise(kFrames, 0.5f, 3), right = noise(kFrames, 0.5f, 4);
  lumo::band_cascade_reference(&eq, left.data(), right.data(), kFrames);
  std::vector<float> zero_l(kFrames), zero_r(kFrames);
  for (int round = 0; round < 100000; ++round) {
    float largest = 0.0f;
    for (const auto& channel : eq.filter_state) {
      for (const auto& band : channel) {
        for (float v : band) largest = std::fmax(largest, std::fabs(v));
      }
    }
    if (largest < 1.17549435e-38f) break;
    std::fill(zero_l.begin(), zero_l.end(), 0.0f);
    std::fill(zero_r.begin(), zero_r.end(), 0.0f);
    lumo::band_cascade_reference(&eq, zero_l.data(), zero_r.data(), kFrames);
  }
  return eq;
}

// The cascade over the 960 frames in calls of `block` frames (the last one
// shorter), so that smaller host buffers show what the block edges and the
// set-up cost.
void BM_cascade(benchmark::State& state, lumo::kernel_set set, bool subnormal_tail, int block) {
  if (set != lumo::kernel_set::reference && !lumo::kernels_supported(set)) {
    state.SkipWithError("kernel set not supported here");
    return;
  }
  static const stereo_eq_t normal = designed_record();
  static const stereo_eq_t tail = subnormal_tail_record();
  const stereo_eq_t& start = subnormal_tail ? tail : normal;
  stereo_eq_t eq = start;
  const std::vector<float> in_l = noise(kFrames, 0.3f, 5), in_r = noise(kFrames, 0.3f, 6);
  std::vector<float> left(kFrames), right(kFrames);
  stopwatch watch(state);
  for (auto _ : state) {
    if (subnormal_tail) {
      // The same stretch of tail every time: zeros in, subnormal memory.
      std::memcpy(eq.filter_state, start.filter_state, sizeof eq.filter_state);
      std::fill(left.begin(), left.end(), 0.0f);
      std::fill(right.begin(), right.end(), 0.0f);
    } else {
      std::memcpy(left.data(), in_l.data(), kFrames * sizeof(float));
      std::memcpy(right.data(), in_r.data(), kFrames * sizeof(float));
    }
    watch.time([&] {
      if (set == lumo::kernel_set::reference) {
        lumo::band_cascade_reference(&eq, left.data(), right.data(), kFrames);
      } else {
        for (int i = 0; i < kFrames; i += block) {
          lumo::band_cascade(set, &eq, left.data() + i, right.data() + i,
                             std::min(block, kFrames - i));
        }
      }
    });
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  watch.report(kFrames);
}

// De-interleaved channels of the material, buffer after buffer.
struct channels {
  explicit channels(material m) {
    const std::vector<float> x = interleaved(m);
    left.resize(x.size() / 2);
    right.resize(x.size() / 2);
    for (size_t i = 0; i < left.size(); ++i) {
      left[i] = x[2 * i];
      right[i] = x[2 * i + 1];
    }
  }
  const float* l(size_t k) const { return left.data() + kFrames * (k % kBuffers); }
  const float* r(size_t k) const { return right.data() + kFrames * (k % kBuffers); }
  std::vector<float> left, right;
};

// A stage in place on `in`, buffer after buffer, timed past its first two
// seconds.
template <class Process>
void run_stage_on(benchmark::State& state, const channels& in, Process process) {
  std::vector<float> left(kFrames), right(kFrames);
  size_t k = 0;
  auto refill = [&]() {
    std::memcpy(left.data(), in.l(k), kFrames * sizeof(float));
    std::memcpy(right.data(), in.r(k), kFrames * sizeof(float));
    ++k;
  };
  for (int i = 0; i < 2 * kBuffers; ++i) {
    refill();
    process(left.data(), right.data());
  }
  stopwatch watch(state);
  for (auto _ : state) {
    refill();
    watch.time([&] { process(left.data(), right.data()); });
    benchmark::DoNotOptimize(left.data());
  }
  watch.report(kFrames);
}

template <class Process>
void run_stage(benchmark::State& state, material m, Process process) {
  static const channels quiet(material::quiet), loud(material::loud);
  run_stage_on(state, m == material::quiet ? quiet : loud, process);
}

void BM_peak_limiter(benchmark::State& state, material m, bool reference) {
  void* lim = limiter_init(kRate);
  run_stage(state, m, [&](float* l, float* r) {
    if (reference) {
      lumo::limiter_process_reference(static_cast<limiter_t*>(lim), l, r, l, r, kFrames);
    } else {
      limiter_process(lim, l, r, l, r, kFrames);
    }
  });
  limiter_deinit(lim);
}

void BM_rms_limiter(benchmark::State& state, material m) {
  void* rms = rms_limiter_init(kRate);
  run_stage(state, m, [&](float* l, float* r) { rms_limiter_process(rms, l, r, l, r, kFrames); });
  rms_limiter_deinit(rms);
}

void BM_convert_in(benchmark::State& state, audio_format_t format) {
  const std::vector<float> x = interleaved(material::quiet);
  const std::vector<int16_t> pcm = to_pcm16(x);
  const void* src = format == AUDIO_FORMAT_PCM_16_BIT ? static_cast<const void*>(pcm.data())
                                                      : static_cast<const void*>(x.data());
  std::vector<float> work(2 * kFrames);
  stopwatch watch(state);
  for (auto _ : state) {
    watch.time([&] {
      lumo_memcpy_by_audio_format(work.data(), AUDIO_FORMAT_PCM_FLOAT, src, format, 2 * kFrames);
    });
    benchmark::DoNotOptimize(work.data());
  }
  watch.report(kFrames);
}

void BM_convert_out(benchmark::State& state, audio_format_t format, lumo::kernel_set set) {
  kernels_for kernels(set);
  const std::vector<float> work = interleaved(material::quiet);
  std::vector<int32_t> out(2 * kFrames);
  stopwatch watch(state);
  for (auto _ : state) {
    watch.time([&] { write_output(work.data(), out.data(), format, false, 2 * kFrames); });
    benchmark::DoNotOptimize(out.data());
  }
  watch.report(kFrames);
}

// The design of a new gain vector, which a fade buffer runs before anything
// else (per buffer, so per frame of a 960-frame buffer).
void BM_design(benchmark::State& state) {
  void* eq = stereo_eq_init(kRate);
  size_t k = 0;
  stopwatch watch(state);
  for (auto _ : state) {
    watch.time([&] { stereo_eq_set_gains(eq, k++ % 2 == 0 ? kGainsA : kGainsB); });
    benchmark::ClobberMemory();
  }
  stereo_eq_deinit(eq);
  watch.report(kFrames);
}

// ---------------------------------------------------------------------------
// What a fade buffer adds to a steady one, part by part: the second
// instance's cascade (the pair's cost over one cascade), its two limiters,
// the design and the copies that prepare it, and the cross-fade. Each is
// timed on its own; the reporter adds them to the steady figure and prints
// the sum beside the fade figure.

// The material as an instance's limiters see it: through the designed
// cascade (continuously, across buffers) and the preamp.
struct equalized_channels : channels {
  explicit equalized_channels(material m) : channels(m) {
    stereo_eq_t eq = designed_record();
    lumo::band_cascade_reference(&eq, left.data(), right.data(), static_cast<int>(left.size()));
    for (float& x : left) x *= eq.preamp_gain;
    for (float& x : right) x *= eq.preamp_gain;
  }
};

void BM_fade_cascade_pair(benchmark::State& state, lumo::kernel_set set) {
  if (!lumo::kernels_supported(set)) {
    state.SkipWithError("kernel set not supported here");
    return;
  }
  stereo_eq_t a = designed_record(), b = designed_record();
  const std::vector<float> in_l = noise(kFrames, 0.3f, 5), in_r = noise(kFrames, 0.3f, 6);
  std::vector<float> la(kFrames), ra(kFrames), lb(kFrames), rb(kFrames);
  stopwatch watch(state);
  for (auto _ : state) {
    for (std::vector<float>* v : {&la, &lb}) std::memcpy(v->data(), in_l.data(), kFrames * sizeof(float));
    for (std::vector<float>* v : {&ra, &rb}) std::memcpy(v->data(), in_r.data(), kFrames * sizeof(float));
    watch.time([&] {
      lumo::band_cascade_pair(set, &a, la.data(), ra.data(), &b, lb.data(), rb.data(), kFrames);
    });
    benchmark::DoNotOptimize(la.data());
    benchmark::DoNotOptimize(lb.data());
  }
  watch.report(kFrames);
}

void BM_fade_limiters(benchmark::State& state, material m) {
  static const equalized_channels quiet(material::quiet), loud(material::loud);
  void* rms = rms_limiter_init(kRate);
  void* peak = limiter_init(kRate);
  run_stage_on(state, m == material::quiet ? quiet : loud, [&](float* l, float* r) {
    rms_limiter_process(rms, l, r, l, r, kFrames);
    limiter_process(peak, l, r, l, r, kFrames);
  });
  limiter_deinit(peak);
  rms_limiter_deinit(rms);
}

// The instance being faded in: its design, its look-ahead cleared, and the
// copies of both channels it runs on.
void BM_fade_prepare(benchmark::State& state) {
  void* eq = stereo_eq_init(kRate);
  const std::vector<float> in_l = noise(kFrames, 0.3f, 5), in_r = noise(kFrames, 0.3f, 6);
  std::vector<float> left(kFrames), right(kFrames);
  size_t k = 0;
  stopwatch watch(state);
  for (auto _ : state) {
    watch.time([&] {
      stereo_eq_set_gains(eq, k++ % 2 == 0 ? kGainsA : kGainsB);
      stereo_eq_clear_lookahead(eq);
      std::memcpy(left.data(), in_l.data(), kFrames * sizeof(float));
      std::memcpy(right.data(), in_r.data(), kFrames * sizeof(float));
    });
    benchmark::ClobberMemory();
  }
  stereo_eq_deinit(eq);
  watch.report(kFrames);
}

void BM_fade_cross_fade(benchmark::State& state, lumo::kernel_set set) {
  const std::vector<float> old_l = noise(kFrames, 0.3f, 5), old_r = noise(kFrames, 0.3f, 6);
  const std::vector<float> new_l = noise(kFrames, 0.3f, 7), new_r = noise(kFrames, 0.3f, 8);
  std::vector<float> left(kFrames), right(kFrames);
  stopwatch watch(state);
  for (auto _ : state) {
    left = old_l;
    right = old_r;
    watch.time([&] {
      lumo::cross_fade(set, left.data(), new_l.data(), right.data(), new_r.data(), kFrames);
    });
    benchmark::DoNotOptimize(left.data());
  }
  watch.report(kFrames);
}

// The console's table, then for quiet and loud material: a steady buffer
// plus what the fade must add, beside the fade buffer itself (medians, or
// the single runs when there are no repetitions).
class fade_budget_reporter : public benchmark::ConsoleReporter {
 public:
  explicit fade_budget_reporter(std::string kernels)
      : benchmark::ConsoleReporter(OO_Tabular), kernels_(std::move(kernels)) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (!run.aggregate_name.empty() && run.aggregate_name != "median") continue;
      const auto counter = run.counters.find("ns_per_frame");
      if (counter != run.counters.end()) ns_[run.run_name.function_name] = counter->second.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const std::string& k = kernels_;
    for (const char* m : {"quiet", "loud"}) {
      const std::string steady = "effect/float/" + std::string(m) + "/steady/" + k;
      const std::string fade = "effect/float/" + std::string(m) + "/fade/" + k;
      const std::string limiters = "fade_parts/limiters/" + std::string(m);
      const char* needed[] = {"cascade/normal/", "fade_parts/cascade_pair/", "fade_parts/cross_fade/"};
      bool complete = ns_.count(steady) && ns_.count(fade) && ns_.count(limiters) &&
                      ns_.count("fade_parts/prepare");
      for (const char* n : needed) complete = complete && ns_.count(n + k);
      if (!complete) continue;
      const double share = ns_["fade_parts/cascade_pair/" + k] - ns_["cascade/normal/" + k];
      const double sum = ns_[steady] + share + ns_[limiters] + ns_["fade_parts/prepare"] +
                         ns_["fade_parts/cross_fade/" + k];
      std::printf(
          "fade budget, %s: steady %.2f + second cascade %.2f + limiters %.2f + design and "
          "copies %.2f + cross-fade %.2f = %.2f ns/frame; the fade buffer %.2f (%.2fx the sum)\n",
          m, ns_[steady], share, ns_[limiters], ns_["fade_parts/prepare"],
          ns_["fade_parts/cross_fade/" + k], sum, ns_[fade], ns_[fade] / sum);
    }
    print_goals();
    std::fflush(stdout);
  }

  // The figures the speed goals are set in, from the same run: the quiet
  // steady buffer and each cascade against the latency bound, the loud
  // steady buffer against the quiet one.
  void print_goals() {
    const std::string& k = kernels_;
    const std::string quiet = "effect/float/quiet/steady/" + k, loud = "effect/float/loud/steady/" + k;
    if (g_step_ns > 0.0 && ns_.count(quiet)) {
      std::printf("goal: quiet steady %.2f ns/frame, %.2fx the bound (at most 2.0x)\n", ns_[quiet],
                  ns_[quiet] / g_step_ns);
    }
    if (ns_.count(quiet) && ns_.count(loud)) {
      std::printf("goal: loud steady %.2f ns/frame, %.2fx quiet (at most 1.6x)\n", ns_[loud],
                  ns_[loud] / ns_[quiet]);
    }
    const std::pair<const char*, const char*> cascades[] = {{"x86-64-v4", "1.2x"},
                                                            {"x86-64-v3", "1.4x"}};
    for (const auto& c : cascades) {
      const std::string name = std::string("cascade/normal/") + c.first;
      if (g_step_ns > 0.0 && ns_.count(name)) {
        std::printf("goal: cascade %s %.2f ns/frame, %.2fx the bound (at most %s)\n", c.first,
                    ns_[name], ns_[name] / g_step_ns, c.second);
      }
    }
  }

 private:
  std::string kernels_;
  std::map<std::string, double> ns_;
};

void BM_probe(benchmark::State& state) {
  constexpr long kSteps = 100000;
  float y = 0.5f;
  stopwatch watch(state);
  for (auto _ : state) {
    watch.time([&] { y = feedback_chain(kSteps, -0.5f, 0.25f, 0.125f, 0.75f, y); });
    benchmark::DoNotOptimize(y);
  }
  // A "frame" here is one step: x_bound is about 1 by construction.
  watch.report(kSteps);
}

void register_all() {
  using lumo::kernel_set;
  const kernel_set best = lumo::best_kernels();
  const std::string best_name = lumo::kernel_name(best);
  // The median is the figure to quote; the minimum shows what the machine
  // does when nothing else is running on it.
  auto add = [](const std::string& name, auto fn, auto... args) {
    auto* b = benchmark::RegisterBenchmark(name.c_str(),
                                           [=](benchmark::State& s) { fn(s, args...); });
    b->ComputeStatistics("min", [](const std::vector<double>& v) {
      return *std::min_element(v.begin(), v.end());
    });
    b->UseManualTime();
  };

  add("probe/feedback_step", [](benchmark::State& s) { BM_probe(s); });

  for (kernel_set set : {best, kernel_set::reference}) {
    const std::string k = lumo::kernel_name(set);
    add("effect/float/quiet/steady/" + k, BM_effect_float, material::quiet, buffers::steady, set);
    add("effect/float/quiet/fade/" + k, BM_effect_float, material::quiet, buffers::fade, set);
    add("effect/float/loud/steady/" + k, BM_effect_float, material::loud, buffers::steady, set);
    add("effect/float/loud/fade/" + k, BM_effect_float, material::loud, buffers::fade, set);
    add("effect/pcm16/quiet/steady/" + k, BM_effect_pcm16, material::quiet, buffers::steady, set);
    add("effect/pcm16/quiet/fade/" + k, BM_effect_pcm16, material::quiet, buffers::fade, set);
    add("effect/pcm16/loud/steady/" + k, BM_effect_pcm16, material::loud, buffers::steady, set);
    add("effect/pcm16/loud/fade/" + k, BM_effect_pcm16, material::loud, buffers::fade, set);
  }
  if (best != kernel_set::baseline) {
    add("effect/float/quiet/steady/baseline", BM_effect_float, material::quiet, buffers::steady,
        kernel_set::baseline);
  }

  for (kernel_set set : {kernel_set::reference, kernel_set::x86_64_v3, kernel_set::x86_64_v4,
                         kernel_set::neon}) {
    if (set != kernel_set::reference && !lumo::kernels_supported(set)) continue;
    const std::string k = lumo::kernel_name(set);
    add("cascade/normal/" + k, BM_cascade, set, false, kFrames);
    add("cascade/subnormal_tail/" + k, BM_cascade, set, true, kFrames);
    if (set != kernel_set::reference) add("cascade/block256/" + k, BM_cascade, set, false, 256);
  }
  add("design/ten_bands", [](benchmark::State& s) { BM_design(s); });
  add("fade_parts/cascade_pair/" + best_name, BM_fade_cascade_pair, best);
  add("fade_parts/limiters/quiet", BM_fade_limiters, material::quiet);
  add("fade_parts/limiters/loud", BM_fade_limiters, material::loud);
  add("fade_parts/prepare", [](benchmark::State& s) { BM_fade_prepare(s); });
  add("fade_parts/cross_fade/" + best_name, BM_fade_cross_fade, best);
  add("rms_limiter/quiet", BM_rms_limiter, material::quiet);
  add("rms_limiter/loud", BM_rms_limiter, material::loud);
  add("peak_limiter/quiet/fast", BM_peak_limiter, material::quiet, false);
  add("peak_limiter/loud/fast", BM_peak_limiter, material::loud, false);
  add("peak_limiter/quiet/reference", BM_peak_limiter, material::quiet, true);
  add("peak_limiter/loud/reference", BM_peak_limiter, material::loud, true);
  add("convert/in/pcm16", BM_convert_in, AUDIO_FORMAT_PCM_16_BIT);
  add("convert/in/float", BM_convert_in, AUDIO_FORMAT_PCM_FLOAT);
  for (kernel_set set : {best, kernel_set::reference}) {
    const std::string k = lumo::kernel_name(set);
    add("convert/out/pcm16/" + k, BM_convert_out, AUDIO_FORMAT_PCM_16_BIT, set);
    add("convert/out/float/" + k, BM_convert_out, AUDIO_FORMAT_PCM_FLOAT, set);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (probe_available()) {
    g_step_ns = measure_step_ns();
  } else {
    std::fprintf(stderr, "no fused multiply-add instruction: no latency bound, no x_bound\n");
  }
  char step[64];
  std::snprintf(step, sizeof step, "%.4f", g_step_ns);
  benchmark::AddCustomContext("feedback_step_ns", step);
  benchmark::AddCustomContext("kernels", lumo::kernel_name(lumo::best_kernels()));
  register_all();
  fade_budget_reporter reporter(lumo::kernel_name(lumo::best_kernels()));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
