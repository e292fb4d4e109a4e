// The plugin in a small host of our own (lilv): block sizes that vary from
// call to call, control changes while it runs, and every allocation counted
// while `run` executes.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lv2/lv2_host.h"
#include "desktop/named_gains.h"
#include "support/eq_support.h"
#if LUMO_COUNT_ALLOCATIONS
#include "realtime/counting_allocator.h"
#endif

namespace lumo_lv2_test {
namespace {

// `output` is `input` delayed by the plugin's latency at 48 kHz, bit for
// bit, with zeros before it.
::testing::AssertionResult is_delayed_input(const std::vector<float>& output,
                                            const std::vector<float>& input) {
  constexpr size_t kLatency = kBlock + kDelay;
  if (output.size() != input.size()) return ::testing::AssertionFailure() << "lengths differ";
  for (size_t i = 0; i < 2 * kLatency; ++i) {
    if (output[i] != 0.0f) return ::testing::AssertionFailure() << "sample " << i << " is " << output[i];
  }
  return same_frames(output, kLatency, input, 0, input.size() / 2 - kLatency);
}

// The latency port, and the `equalizing` port that tells the user whether
// the host's rate is one the plugin equalizes: the rate alone sets it, not
// the switch or the bands. Both plugins alike.
TEST(Lv2Host, LatencyAndEqualizingPortsFollowTheRate) {
  struct Row {
    int rate_hz;
    bool equalizing;
  };
  for (const Row row : {Row{44100, true}, Row{48000, true}, Row{96000, true}, Row{22050, false},
                        Row{32000, false}, Row{192000, false}}) {
    for (const char* uri : {LUMO_EQ_LV2_URI, LUMO_EQ_LV2_MONO_URI}) {
      for (const float enabled : {1.0f, 0.0f}) {
        SCOPED_TRACE(std::string(uri) + " at " + std::to_string(row.rate_hz) + " Hz, enabled " +
                     std::to_string(enabled));
        Host host(row.rate_hz, nullptr, uri);
        ASSERT_TRUE(host.ok());
        host.set("enabled", enabled);
        host.set("band_1khz", 6.0f);
        const size_t channels = std::string(uri) == LUMO_EQ_LV2_URI ? 2 : 1;
        host.run(std::vector<float>(channels * 10, 0.25f), {10}, 1);
        EXPECT_EQ(host.control("latency"), static_cast<float>(expected_latency(row.rate_hz)));
        EXPECT_EQ(host.control("equalizing"), row.equalizing ? 1.0f : 0.0f);
      }
    }
  }
}

TEST(Lv2Host, UnsupportedRateSaysSoThroughTheHostLogAndCopies) {
  HostLog log;
  Host host(32000, log.features);
  ASSERT_TRUE(host.ok());
  EXPECT_NE(log.warnings.find("32000 Hz"), std::string::npos) << log.warnings;
  EXPECT_NE(log.warnings.find("unequalized"), std::string::npos) << log.warnings;
  host.set("band_1khz", 9.0f);
  const std::vector<float> input = stereo_noise(5000, 2);
  EXPECT_TRUE(same_frames(host.run(input, kHostBlocks, 3), 0, input, 0, 5000));
  // At a rate it equalizes, nothing is logged.
  HostLog quiet;
  Host fine(48000, quiet.features);
  EXPECT_EQ(quiet.warnings, "");
}

// The EQ wrapper run directly on fixed 960-frame blocks, given each vector
// at the block that the plugin's FIFO was filling when the host changed it.
std::vector<float> wrapper_on_blocks(const Scenario& s, size_t second_block, size_t off_block,
                                     size_t on_block) {
  lumo_test::Wrapper wrapper(kRate);
  std::vector<float> out = s.input;
  const std::vector<float> zeros(kBands, 0.0f);
  for (size_t block = 0; block < Scenario::kFrames / kBlock; ++block) {
    if (block == 0) wrapper.set({s.first.begin(), s.first.end()});
    if (block == second_block || block == on_block) wrapper.set({s.second.begin(), s.second.end()});
    if (block == off_block) wrapper.set(zeros);
    eq_wrapper_process(wrapper.handle(), out.data() + 2 * block * kBlock, kBlock);
  }
  return out;
}

// Whatever the host's block sizes, the plugin is the EQ wrapper on fixed
// 20 ms blocks, bit for bit, shifted by one block, gain changes included.
// While the equalizer passes audio through (disabled here), the plugin
// delays the input by the limiter's L - 1 frames itself, so the latency
// stays the same. In the blocks where the equalizer starts or stops, the
// plugin fades between the two time-aligned signals within the block: the
// half before a switch-on and the half after a switch-off are the delayed
// input, the first frame of a switch-off is still the equalized one.
TEST(Lv2Host, VaryingBlocksAreTheWrapperOnFixedBlocks) {
  const Scenario s;
  Host host(kRate);
  ASSERT_TRUE(host.ok());
  host.set_gains(s.first);
  std::vector<size_t> applied;
  const std::vector<float> out = host.run(s.input, kHostBlocks, 5, s.changes(), &applied);
  ASSERT_EQ(applied.size(), s.changes().size());
  const size_t second = applied[0] / kBlock;
  const size_t off = applied[kBands] / kBlock;
  const size_t on = applied[kBands + 1] / kBlock;
  const std::vector<float> ref = wrapper_on_blocks(s, second, off, on);
  constexpr size_t kLatency = kBlock + kDelay;
  constexpr size_t kHalf = kBlock / 2;

  // Switching on at the first block: the delayed input up to the fade.
  for (size_t i = 0; i < 2 * kLatency; ++i) ASSERT_EQ(out[i], 0.0f) << "sample " << i;
  EXPECT_TRUE(same_frames(out, kLatency, s.input, 0, kHalf - kDelay));
  // Equalizing and changing gains: the wrapper's output.
  EXPECT_TRUE(same_frames(out, 2 * kBlock, ref, kBlock, (off - 1) * kBlock));
  // Switching off: the equalized signal, faded to the delayed input, which
  // goes on until the second half of the block that switches on again.
  EXPECT_TRUE(same_frames(out, (off + 1) * kBlock, ref, off * kBlock, 1));
  // Frame by frame over the first half, the equalized signal's weight
  // falling from 1.0 by 1 / (N / 2) once both samples of a frame have it,
  // the dry signal plus the difference times the weight, fused (as the
  // wrapper's own fade).
  const float step = 1.0f / static_cast<float>(kHalf);
  float weight = 1.0f;
  for (size_t i = 0; i < kHalf; ++i) {
    for (size_t ch = 0; ch < 2; ++ch) {
      const float dry = s.input[2 * (off * kBlock + i - kDelay) + ch];
      const float wet = ref[2 * (off * kBlock + i) + ch];
      ASSERT_EQ(out[2 * ((off + 1) * kBlock + i) + ch], std::fma(wet - dry, weight, dry))
          << "frame " << i << " of the switch-off, channel " << ch;
    }
    weight = std::fmax(weight - step, 0.0f);
  }
  const size_t dry_from = (off + 1) * kBlock + kHalf;
  EXPECT_TRUE(same_frames(out, dry_from, s.input, dry_from - kLatency, (on + 1) * kBlock + kHalf - dry_from));
  // Equalizing again to the end.
  EXPECT_TRUE(same_frames(out, (on + 2) * kBlock, ref, (on + 1) * kBlock,
                          Scenario::kFrames - (on + 2) * kBlock));
}

// A sample the band filters cannot take (beyond 2^20, NaN, infinite) reaches
// the equalizer as 0: the output is that of a twin input with 0 there, bit
// for bit. A sample of exactly 2^20 is kept. Disabled, the plugin is a wire:
// every sample, wild or not, comes out as it went in, delayed by the latency.
TEST(Lv2Host, WildSamplesReachTheEqualizerAsZero) {
  const Scenario s;
  const size_t frames = 30 * kBlock;
  const std::vector<float> clean(s.input.begin(), s.input.begin() + 2 * frames);
  const float limit = 1048576.0f;
  const float wild[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                        std::nextafter(limit, 2 * limit), -std::nextafter(limit, 2 * limit)};
  const size_t positions[] = {2 * 3 * kBlock, 2 * 7 * kBlock + 1, 2 * 12 * kBlock + 957, 2 * 20 * kBlock + 480};
  std::vector<float> zeroed = clean;
  for (size_t at : positions) zeroed[at] = 0.0f;
  Host twin(kRate);
  twin.set_gains(s.first);
  const std::vector<float> expected = twin.run(zeroed, kHostBlocks, 51);
  for (const float value : wild) {
    SCOPED_TRACE(value);
    std::vector<float> input = zeroed;
    for (size_t at : positions) input[at] = value;
    Host host(kRate);
    host.set_gains(s.first);
    EXPECT_TRUE(same_frames(host.run(input, kHostBlocks, 52), 0, expected, 0, frames));
    Host off(kRate);
    off.set_gains(s.first);
    off.set("enabled", 0.0f);
    EXPECT_TRUE(is_delayed_input(off.run(input, kHostBlocks, 54), input));
  }
  std::vector<float> input = zeroed;
  input[positions[0]] = limit;
  Host kept(kRate);
  kept.set_gains(s.first);
  EXPECT_FALSE(same_frames(kept.run(input, kHostBlocks, 53), 0, expected, 0, frames));
}

// Disabled, the output is the input delayed by the latency, bit for bit, at
// all times: a long digital silence neither mutes it nor fades the sound
// after it in.
TEST(Lv2Host, BypassIsAWireThroughSilence) {
  const size_t sound = 2 * kRate;
  std::vector<float> input = stereo_noise(sound, 21);
  input.resize(input.size() + 2 * 20 * kRate, 0.0f);
  const std::vector<float> after = stereo_noise(sound, 22);
  input.insert(input.end(), after.begin(), after.end());
  for (const bool gains : {false, true}) {
    SCOPED_TRACE(gains ? "bands set" : "bands at 0 dB");
    Host host(kRate);
    if (gains) host.set_gains(Scenario().first);
    host.set("enabled", 0.0f);
    EXPECT_TRUE(is_delayed_input(host.run(input, kHostBlocks, 23), input));
  }
}

// Switched off in a silence that the gate had muted, and on again after the
// sound came back, the plugin starts equalizing with the usual cross-fade
// from the delayed input, never a fade from zero: the gate starts afresh.
// With the bands at 0 dB before, the switch is bit for bit that of a plugin
// that stayed on and had its bands set at the same moment. Bypassed from
// equalizing, the half before the fade is the delayed input.
TEST(Lv2Host, SwitchingOnAfterABypassIsTheUsualCrossFade) {
  constexpr size_t kLatency = kBlock + kDelay;
  std::vector<float> input = stereo_noise(50 * kBlock, 31);
  input.resize(input.size() + 2 * 100 * kBlock, 0.0f);
  const std::vector<float> after = stereo_noise(150 * kBlock, 32);
  input.insert(input.end(), after.begin(), after.end());
  const size_t frames = input.size() / 2;
  const Gains gains = Scenario().first;
  for (const bool equalizing_before : {false, true}) {
    SCOPED_TRACE(equalizing_before ? "equalizing before" : "bands at 0 dB before");
    std::vector<Change> changes = {{80 * kBlock, "enabled", 0.0f}};
    for (int band = 0; band < kBands; ++band) changes.push_back({170 * kBlock, kBandSymbol[band], gains[band]});
    changes.push_back({170 * kBlock, "enabled", 1.0f});
    Host host(kRate);
    if (equalizing_before) host.set_gains(gains);
    std::vector<size_t> applied;
    const std::vector<float> out = host.run(input, kHostBlocks, 33, changes, &applied);
    const size_t off = applied[0] / kBlock;
    const size_t on = applied.back() / kBlock;
    ASSERT_EQ(applied[1] / kBlock, on);
    // Bypassed (the gate muted the output then, so it takes effect at once):
    // the delayed input up to the fade of the switch-on block.
    EXPECT_TRUE(same_frames(out, (off + 1) * kBlock, input, (off + 1) * kBlock - kLatency,
                            (on - off) * kBlock + kBlock / 2));
    if (equalizing_before) continue;
    Host stayed(kRate);
    std::vector<Change> set_only(changes.begin() + 1, changes.end() - 1);
    std::vector<size_t> stayed_applied;
    const std::vector<float> ref = stayed.run(input, kHostBlocks, 33, set_only, &stayed_applied);
    ASSERT_EQ(stayed_applied[0] / kBlock, on);
    EXPECT_TRUE(same_frames(out, (on + 1) * kBlock, ref, (on + 1) * kBlock, frames - (on + 1) * kBlock));
  }
}

// Every named vector of lumo-eq ships as a preset, loaded as hosts load
// them: it sets the ten bands to the table's values and leaves the
// plugin's enabled switch and the loudspeaker tuning as they were.
TEST(Lv2Host, PresetsAreTheToolsNamedVectorsOnTheBandsAlone) {
  Host host(kRate);
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host.presets().size(), std::size(lumo_desktop::kNamedGains));
  std::vector<std::string> bands(kBandSymbol, kBandSymbol + kBands);
  std::sort(bands.begin(), bands.end());
  for (const lumo_desktop::NamedGains& preset : lumo_desktop::kNamedGains) {
    SCOPED_TRACE(preset.name);
    host.set("enabled", 0.0f);
    host.set("loudspeaker", 1.0f);
    for (int band = 0; band < kBands; ++band) host.set(kBandSymbol[band], 7.25f);
    std::vector<std::string> set = host.apply_preset(std::string("urn:lumo-eq:preset:") + preset.name);
    std::sort(set.begin(), set.end());
    EXPECT_EQ(set, bands);
    for (int band = 0; band < kBands; ++band) {
      EXPECT_EQ(host.control(kBandSymbol[band]), preset.gains[band]) << kBandSymbol[band];
    }
    EXPECT_EQ(host.control("enabled"), 0.0f);
    EXPECT_EQ(host.control("loudspeaker"), 1.0f);
  }
}

#if LUMO_COUNT_ALLOCATIONS
// Heap calls made inside the plugin's `run`, added up over a whole run.
int g_run_heap_calls = 0;
void count_heap_calls_in_run(bool entering) {
  if (entering) {
    lumo_test::start_counting_heap();
  } else {
    const lumo_test::HeapCalls calls = lumo_test::stop_counting_heap();
    g_run_heap_calls += calls.allocations + calls.releases;
  }
}
#endif

TEST(Lv2Host, RunAllocatesNothing) {
#if !LUMO_COUNT_ALLOCATIONS
  GTEST_SKIP() << "heap calls cannot be counted in this build (sanitizer or C library)";
#else
  const Scenario s;
  lumo_test::start_counting_heap();
  Host host(kRate);
  // The counter sees the plugin's own heap calls: instantiation makes some.
  EXPECT_GT(lumo_test::stop_counting_heap().allocations, 0);
  ASSERT_TRUE(host.ok());
  host.set_gains(s.first);
  host.set("loudspeaker", 1.0f);
  // Digital silence while equalizing and while disabled: the gate fades
  // out, mutes and fades in again on both paths.
  std::vector<float> input = s.input;
  std::fill(input.begin() + 2 * 20000, input.begin() + 2 * 30000, 0.0f);
  std::fill(input.begin() + 2 * 130000, input.begin() + 2 * 140000, 0.0f);
  g_run_heap_calls = 0;
  g_around_run = count_heap_calls_in_run;
  host.run(input, kHostBlocks, 9, s.changes());
  g_around_run = nullptr;
  EXPECT_EQ(g_run_heap_calls, 0);
#endif
}

// Buffers shared between input and output, a restart after deactivation,
// and control values outside their range change nothing that they should not.
TEST(Lv2Host, InPlaceRestartAndMalformedControls) {
  const Scenario s;
  const std::vector<float> input(s.input.begin(), s.input.begin() + 2 * 40 * kBlock);
  Host host(kRate);
  ASSERT_TRUE(host.ok());
  host.set_gains(s.first);
  const std::vector<float> expected = host.run(input, kHostBlocks, 21);

  // In place, and again after the host deactivates and activates: the
  // plugin starts afresh, as the first run did.
  host.restart();
  EXPECT_TRUE(same_frames(host.run(input, kHostBlocks, 22, {}, nullptr, true), 0, expected, 0,
                          input.size() / 2));

  // NaN reads as the default, everything else is held to -15..+15 dB.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Host wild(kRate);
  Host tame(kRate);
  const Gains wild_gains = {nan, inf, -inf, 1e30f, -40.0f, 3.0f, 15.0f, -15.0f, 16.0f, nan};
  const Gains tame_gains = {0.0f, 15.0f, -15.0f, 15.0f, -15.0f, 3.0f, 15.0f, -15.0f, 15.0f, 0.0f};
  wild.set_gains(wild_gains);
  wild.set("loudspeaker", nan);
  wild.set("enabled", nan);
  tame.set_gains(tame_gains);
  EXPECT_TRUE(same_frames(wild.run(input, kHostBlocks, 23), 0, tame.run(input, {64}, 24), 0,
                          input.size() / 2));
}

}  // namespace
}  // namespace lumo_lv2_test
