// The cost of the LV2 plugin's `run` with gains set, next to the EQ wrapper
// run directly on 20 ms blocks of the same audio with the same gains: the
// plugin's re-blocking should add next to nothing. Both report frames per
// second; the time per frame is the figure to compare. (lv2bench runs
// plugins at their default controls, which here is pass-through.)
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <lv2/core/lv2.h>

#include "effect/framework_api.h"
#include "effect/lumo_eq.h"
#include "eq/eq_wrapper.h"
#include "lv2/lumo_eq_lv2.h"

namespace {

constexpr int kRate = 48000;
constexpr size_t kBlock = 960;
constexpr size_t kSignalFrames = 48000;  // one second, played in a loop
const float kGains[10] = {6, -4, 3, -6, 2, 5, -3, 4, -2, 6};

// One second of interleaved stereo noise, the same for both benchmarks.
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

// One channel of signal(), followed by its first `extra` frames again, so
// that any `extra`-frame window of it continues the loop.
std::vector<float> channel(int ch, size_t extra) {
  std::vector<float> out(kSignalFrames + extra);
  for (size_t i = 0; i < out.size(); ++i) out[i] = signal()[2 * (i % kSignalFrames) + ch];
  return out;
}

const LV2_Descriptor* plugin_descriptor() {
  static const LV2_Descriptor* descriptor = [] {
    void* library = dlopen(LUMO_LV2_BINARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
      std::exit(1);
    }
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
    return entry != nullptr ? entry(0) : nullptr;
  }();
  return descriptor;
}

// The plugin with the host calling `run` with `host_block` frames at a time.
void BM_PluginRun(benchmark::State& state) {
  const auto host_block = static_cast<uint32_t>(state.range(0));
  const LV2_Descriptor* d = plugin_descriptor();
  const LV2_Feature* const features[] = {nullptr};
  LV2_Handle plugin = d->instantiate(d, kRate, LUMO_LV2_BINARY_PATH, features);
  std::vector<float> left = channel(0, host_block);
  std::vector<float> right = channel(1, host_block);
  std::vector<float> out_left(host_block), out_right(host_block);
  float controls[LUMO_EQ_LV2_PORT_COUNT] = {};
  for (int band = 0; band < 10; ++band) controls[LUMO_EQ_LV2_GAIN_FIRST + band] = kGains[band];
  controls[LUMO_EQ_LV2_ENABLED] = 1.0f;
  for (uint32_t port = LUMO_EQ_LV2_GAIN_FIRST; port < LUMO_EQ_LV2_PORT_COUNT; ++port) {
    d->connect_port(plugin, port, &controls[port]);
  }
  d->connect_port(plugin, LUMO_EQ_LV2_OUT_LEFT, out_left.data());
  d->connect_port(plugin, LUMO_EQ_LV2_OUT_RIGHT, out_right.data());
  if (d->activate != nullptr) d->activate(plugin);
  size_t at = 0;
  auto play = [&] {
    d->connect_port(plugin, LUMO_EQ_LV2_IN_LEFT, left.data() + at);
    d->connect_port(plugin, LUMO_EQ_LV2_IN_RIGHT, right.data() + at);
    d->run(plugin, host_block);
    at = (at + host_block) % kSignalFrames;
  };
  // Past the first gain fade before timing.
  for (size_t done = 0; done < 4 * kBlock; done += host_block) play();
  for (auto _ : state) {
    play();
    benchmark::DoNotOptimize(out_left.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * host_block);
  if (d->deactivate != nullptr) d->deactivate(plugin);
  d->cleanup(plugin);
}
// On a shared machine the fastest of several repetitions is the steadiest
// figure of what the code costs.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_PluginRun)->Arg(1)->Arg(64)->Arg(256)->Arg(960)->Arg(1000)->ComputeStatistics("min", fastest);

// The library's own path: the EQ wrapper on interleaved 960-frame blocks.
void BM_WrapperProcess(benchmark::State& state) {
  void* eq = eq_wrapper_init(kRate);
  std::vector<float> buffer(2 * kBlock);
  eq_wrapper_set_params(eq, kGains);
  size_t at = 0;
  auto play = [&] {
    std::copy(signal().begin() + 2 * at, signal().begin() + 2 * (at + kBlock), buffer.begin());
    eq_wrapper_process(eq, buffer.data(), kBlock);
    at = (at + kBlock) % kSignalFrames;  // 50 blocks a second
  };
  for (int i = 0; i < 4; ++i) play();
  for (auto _ : state) {
    play();
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
  eq_wrapper_deinit(eq);
}
BENCHMARK(BM_WrapperProcess)->ComputeStatistics("min", fastest);

// The whole effect as the framework runs it: float 960-frame buffers in and
// out through `process`, the gains sent with SET_PARAM.
void BM_EffectProcess(benchmark::State& state) {
  const effect_uuid_t uuid = {0x40050b20u, 0x6999u, 0x11e0u, 0xb0d8u, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x35}};
  effect_handle_t fx = nullptr;
  if (AELI.create_effect(&uuid, 1, 0, &fx) != 0) {
    state.SkipWithError("create_effect failed");
    return;
  }
  auto command = [fx](uint32_t code, uint32_t size, void* data) {
    int32_t status = 0;
    uint32_t reply_size = sizeof status;
    (*fx)->command(fx, code, size, data, &reply_size, &status);
  };
  effect_config_t config;
  std::memset(&config, 0, sizeof config);
  config.inputCfg.samplingRate = kRate;
  config.inputCfg.channels = AUDIO_CHANNEL_OUT_STEREO;
  config.inputCfg.format = AUDIO_FORMAT_PCM_FLOAT;
  config.inputCfg.accessMode = EFFECT_BUFFER_ACCESS_READ;
  config.inputCfg.mask = EFFECT_CONFIG_ALL;
  config.outputCfg = config.inputCfg;
  config.outputCfg.accessMode = EFFECT_BUFFER_ACCESS_WRITE;
  command(EFFECT_CMD_SET_CONFIG, sizeof config, &config);
  command(EFFECT_CMD_ENABLE, 0, nullptr);
  uint8_t param[16 + sizeof kGains];
  const int32_t header[4] = {0, 4, sizeof kGains, 100};
  std::memcpy(param, header, sizeof header);
  std::memcpy(param + sizeof header, kGains, sizeof kGains);
  command(EFFECT_CMD_SET_PARAM, sizeof param, param);

  std::vector<float> in(2 * kBlock), out(2 * kBlock);
  audio_buffer_t in_buffer, out_buffer;
  in_buffer.frameCount = out_buffer.frameCount = kBlock;
  in_buffer.raw = in.data();
  out_buffer.raw = out.data();
  size_t at = 0;
  auto play = [&] {
    std::copy(signal().begin() + 2 * at, signal().begin() + 2 * (at + kBlock), in.begin());
    (*fx)->process(fx, &in_buffer, &out_buffer);
    at = (at + kBlock) % kSignalFrames;
  };
  for (int i = 0; i < 4; ++i) play();
  for (auto _ : state) {
    play();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
  AELI.release_effect(fx);
}
BENCHMARK(BM_EffectProcess)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
