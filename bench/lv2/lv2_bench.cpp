// The cost of the LV2 plugin's `run` with gains set, next to the library's
// own paths on the same audio with the same gains: the EQ wrapper on 20 ms
// blocks, and the whole effect through `process` as the framework runs it.
// The plugin's re-blocking should add next to nothing. Each benchmark
// reports frames per second; BM_PluginVersusEffect times the two in turns,
// block by block, and reports the ratio of their fastest blocks, which a
// busy machine disturbs least. (lv2bench runs plugins at their default
// controls, which here is pass-through.)
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <lv2/core/lv2.h>

#include "eq/eq_wrapper.h"
#include "desktop/lv2_names.h"
#include "support/effect_driver.h"

namespace {

constexpr int kRate = 48000;
constexpr size_t kBlock = 960;
constexpr size_t kSignalFrames = 48000;  // one second (50 blocks), played in a loop
const float kGains[10] = {6, -4, 3, -6, 2, 5, -3, 4, -2, 6};

// One second of interleaved stereo noise, the same for every benchmark.
const std::vector<float>& signal() {
  static const std::vector<float> samples = [] {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-0.4f, 0.4f);
    std::vector<float> out(2 * kSignalFrames);
    for (float& x : out) x = dist(rng);
    return out;
  }();
  return samples;
}

const LV2_Descriptor* plugin_descriptor() {
  static const LV2_Descriptor* descriptor = [] {
    void* library = dlopen(LUMO_LV2_BINARY_PATH, RTLD_NOW | RTLD_LOCAL);
    auto entry = library != nullptr
                     ? reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"))
                     : nullptr;
    if (entry == nullptr || entry(0) == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", LUMO_LV2_BINARY_PATH, dlerror());
      std::exit(1);
    }
    return entry(0);
  }();
  return descriptor;
}

// The plugin, its host calling `run` with `host_block` frames at a time.
class PluginPlayer {
 public:
  explicit PluginPlayer(uint32_t host_block)
      : d_(plugin_descriptor()), host_block_(host_block), out_left_(host_block), out_right_(host_block) {
    const LV2_Feature* const features[] = {nullptr};
    plugin_ = d_->instantiate(d_, kRate, LUMO_LV2_BINARY_PATH, features);
    // Each channel continues with its own start, so any window of
    // `host_block` frames continues the loop.
    for (int ch = 0; ch < 2; ++ch) {
      in_[ch].resize(kSignalFrames + host_block);
      for (size_t i = 0; i < in_[ch].size(); ++i) in_[ch][i] = signal()[2 * (i % kSignalFrames) + ch];
    }
    for (int band = 0; band < 10; ++band) controls_[LUMO_EQ_LV2_GAIN_FIRST + band] = kGains[band];
    controls_[LUMO_EQ_LV2_ENABLED] = 1.0f;
    for (uint32_t port = LUMO_EQ_LV2_GAIN_FIRST; port < LUMO_EQ_LV2_PORT_COUNT; ++port) {
      d_->connect_port(plugin_, port, &controls_[port]);
    }
    d_->connect_port(plugin_, LUMO_EQ_LV2_OUT_LEFT, out_left_.data());
    d_->connect_port(plugin_, LUMO_EQ_LV2_OUT_RIGHT, out_right_.data());
    if (d_->activate != nullptr) d_->activate(plugin_);
    // Past the first gain fade.
    for (size_t done = 0; done < 4 * kBlock; done += host_block_) play();
  }
  ~PluginPlayer() {
    if (d_->deactivate != nullptr) d_->deactivate(plugin_);
    d_->cleanup(plugin_);
  }
  void play() {
    d_->connect_port(plugin_, LUMO_EQ_LV2_IN_LEFT, in_[0].data() + at_);
    d_->connect_port(plugin_, LUMO_EQ_LV2_IN_RIGHT, in_[1].data() + at_);
    d_->run(plugin_, host_block_);
    benchmark::DoNotOptimize(out_left_.data());
    benchmark::ClobberMemory();
    // No division per call: at one frame a call it would cost as much as
    // the plugin's own bookkeeping.
    at_ += host_block_;
    if (at_ >= kSignalFrames) at_ -= kSignalFrames;
  }
  uint32_t frames_per_play() const { return host_block_; }

 private:
  const LV2_Descriptor* d_;
  LV2_Handle plugin_ = nullptr;
  uint32_t host_block_;
  std::vector<float> in_[2];
  std::vector<float> out_left_, out_right_;
  float controls_[LUMO_EQ_LV2_PORT_COUNT] = {};
  size_t at_ = 0;
};

// The library's equalizer layer: the EQ wrapper on interleaved 960-frame blocks.
class WrapperPlayer {
 public:
  WrapperPlayer() : eq_(eq_wrapper_init(kRate)), buffer_(2 * kBlock) {
    eq_wrapper_set_params(eq_, kGains);
    for (int i = 0; i < 4; ++i) play();
  }
  ~WrapperPlayer() { eq_wrapper_deinit(eq_); }
  void play() {
    std::copy(signal().begin() + 2 * at_, signal().begin() + 2 * (at_ + kBlock), buffer_.begin());
    eq_wrapper_process(eq_, buffer_.data(), kBlock);
    benchmark::DoNotOptimize(buffer_.data());
    benchmark::ClobberMemory();
    at_ = (at_ + kBlock) % kSignalFrames;
  }
  uint32_t frames_per_play() const { return kBlock; }

 private:
  void* eq_;
  std::vector<float> buffer_;
  size_t at_ = 0;
};

// The whole effect as the framework runs it: float 960-frame buffers in and
// out through `process`, the gains sent with SET_PARAM.
class EffectPlayer {
 public:
  EffectPlayer()
      : fx_(kRate, AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_WRITE), in_(2 * kBlock), out_(2 * kBlock) {
    if (!fx_.created()) {
      std::fprintf(stderr, "create_effect failed\n");
      std::exit(1);
    }
    fx_.set_gains(kGains);
    for (int i = 0; i < 4; ++i) play();
  }
  void play() {
    std::copy(signal().begin() + 2 * at_, signal().begin() + 2 * (at_ + kBlock), in_.begin());
    fx_.process(in_.data(), out_.data(), kBlock);
    benchmark::DoNotOptimize(out_.data());
    benchmark::ClobberMemory();
    at_ = (at_ + kBlock) % kSignalFrames;
  }
  uint32_t frames_per_play() const { return kBlock; }

 private:
  lumo_test::effect_driver fx_;
  std::vector<float> in_, out_;
  size_t at_ = 0;
};

template <typename Player>
void play_for(benchmark::State& state, Player& player) {
  for (auto _ : state) player.play();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * player.frames_per_play());
}

void BM_PluginRun(benchmark::State& state) {
  PluginPlayer player(static_cast<uint32_t>(state.range(0)));
  play_for(state, player);
}

void BM_WrapperProcess(benchmark::State& state) {
  WrapperPlayer player;
  play_for(state, player);
}

void BM_EffectProcess(benchmark::State& state) {
  EffectPlayer player;
  play_for(state, player);
}

// Seconds that `play` takes for 960 frames of audio.
template <typename Player>
double time_block(Player& player) {
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t done = 0; done < kBlock; done += player.frames_per_play()) player.play();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The plugin (host blocks of the given size, a divisor of 960) and the
// effect in turns, one 20 ms block each; the fastest block of each.
void BM_PluginVersusEffect(benchmark::State& state) {
  PluginPlayer plugin(static_cast<uint32_t>(state.range(0)));
  EffectPlayer effect;
  double plugin_best = 1e9, effect_best = 1e9;
  for (auto _ : state) {
    plugin_best = std::min(plugin_best, time_block(plugin));
    effect_best = std::min(effect_best, time_block(effect));
  }
  state.counters["plugin_ns_per_frame"] = plugin_best / kBlock * 1e9;
  state.counters["effect_ns_per_frame"] = effect_best / kBlock * 1e9;
  state.counters["plugin_over_effect"] = plugin_best / effect_best;
}

BENCHMARK(BM_PluginRun)->Arg(1)->Arg(64)->Arg(256)->Arg(960)->Arg(1000);
BENCHMARK(BM_WrapperProcess);
BENCHMARK(BM_EffectProcess);
BENCHMARK(BM_PluginVersusEffect)->Arg(1)->Arg(64)->Arg(960)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
