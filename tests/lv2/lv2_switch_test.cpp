// The plugin's switches heard as a listener hears them: a tone through every
// change of state the plugin makes, measured for clicks. The tone is 997 Hz,
// whose period divides no block at any rate, so that audio taken from the
// wrong block or frame does not pass for the right one.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lv2/click_meter.h"
#include "lv2/lv2_host.h"
#include "support/eq_support.h"

namespace lumo_lv2_test {
namespace {

constexpr double kToneHz = 997.0;

struct Switch {
  const char* kind;
  std::vector<std::pair<std::string, float>> controls;
};

std::vector<std::pair<std::string, float>> all_bands(float db) {
  std::vector<std::pair<std::string, float>> controls;
  for (int band = 0; band < kBands; ++band) controls.emplace_back(kBandSymbol[band], db);
  return controls;
}

// Every change of state, in turn, and gain changes to compare them with;
// eight blocks apart, so that each window sees one change.
const std::vector<Switch> kSwitches = {
    {"first band leaves 0 dB", {{"band_1khz", 12.0f}}},
    {"ordinary gain change +12 to -12 dB", {{"band_1khz", -12.0f}}},
    {"disable", {{"enabled", 0.0f}}},
    {"enable", {{"enabled", 1.0f}}},
    {"last band returns to 0 dB", {{"band_1khz", 0.0f}}},
    {"ten bands leave 0 dB for +15 dB", all_bands(15.0f)},
    {"ten bands +15 to -15 dB", all_bands(-15.0f)},
    {"ten bands return to 0 dB", all_bands(0.0f)},
};
constexpr size_t kBlocksApart = 8;

// The worst energy above 4 kHz of channel `channel` in a window of 2 blocks
// slid across output block `block`, from one block before it to two after,
// in steps of 1/16 block: the switch is seen wherever the window falls.
double slid_click_db(const std::vector<float>& output, int channel, size_t block, size_t n, int rate_hz) {
  double worst = -HUGE_VAL;
  for (size_t centre = (block - 1) * n; centre <= (block + 2) * n; centre += n / 16) {
    worst = std::max(worst, high_band_db(output, channel, centre, 2 * n, rate_hz, 4000.0));
  }
  return worst;
}

// A 997 Hz tone at -6 dBFS through the switches above at `rate_hz`, the host
// calling `run` with `host_block` frames; the sine starts `phase_frames` into
// its period and each switch lands `offset` frames (varying) into a block.
// Returns the energy above 4 kHz around each switch, by kind.
std::map<std::string, double> switch_clicks(int rate_hz, uint32_t host_block, size_t phase_frames) {
  const size_t n = static_cast<size_t>(rate_hz + 25) / 50;
  const size_t frames = (kSwitches.size() + 1) * kBlocksApart * n + 3 * n;
  const std::vector<float> input = lumo_test::stereo_sine(frames, kToneHz, rate_hz, 0.5, phase_frames);
  std::vector<Change> changes;
  std::vector<size_t> first_change;
  for (size_t i = 0; i < kSwitches.size(); ++i) {
    const size_t offset = (phase_frames * 7 + i * 331) % n;
    first_change.push_back(changes.size());
    for (const auto& [symbol, value] : kSwitches[i].controls) {
      changes.push_back({(i + 1) * kBlocksApart * n + offset, symbol, value});
    }
  }
  Host host(rate_hz);
  EXPECT_TRUE(host.ok());
  std::vector<size_t> applied;
  const std::vector<float> output = host.run(input, {host_block}, 1, changes, &applied);
  EXPECT_EQ(applied.size(), changes.size());
  std::map<std::string, double> clicks;
  for (size_t i = 0; i < kSwitches.size(); ++i) {
    // Ports are read as each block is full: the first block the change
    // sees goes out one block later.
    const size_t out_block = applied[first_change[i]] / n + 1;
    double worst = -HUGE_VAL;
    for (int ch = 0; ch < 2; ++ch) worst = std::max(worst, slid_click_db(output, ch, out_block, n, rate_hz));
    clicks[kSwitches[i].kind] = worst;
  }
  return clicks;
}

// Every switch as smooth as a gain change: at most -60 dB of the tone's peak
// above 4 kHz, wherever the switch falls in the waveform and the host's
// blocks, and wherever the meter's window falls. The worst figures are
// printed for the LV2 guide.
TEST(Lv2Switch, EverySwitchIsAsSmoothAsAGainChange) {
  for (int rate : {44100, 48000, 96000}) {
    std::map<std::string, double> worst;
    for (uint32_t host_block : {1u, 64u, 256u, 4096u}) {
      for (size_t phase : {0u, 5u, 13u, 29u}) {
        for (const auto& [kind, db] : switch_clicks(rate, host_block, phase)) {
          SCOPED_TRACE(kind + " at " + std::to_string(rate) + " Hz, host blocks of " +
                       std::to_string(host_block) + ", phase " + std::to_string(phase));
          EXPECT_LE(db, -60.0);
          if (worst.count(kind) == 0 || db > worst[kind]) worst[kind] = db;
        }
      }
    }
    for (const Switch& s : kSwitches) {
      std::printf("click at %d Hz: %-36s worst %6.1f dB above 4 kHz\n", rate, s.kind, worst[s.kind]);
    }
  }
}

// The tone alone, no switch: the measurement's own floor, far below the goal,
// and a plain step of the tone's level far above it, so the meter sees clicks.
TEST(Lv2Switch, MeterSeesAClickAndNoToneLeakage) {
  const int rate = 48000;
  const size_t n = 960;
  std::vector<float> tone = lumo_test::stereo_sine(8 * n, kToneHz, rate, 0.5, 3);
  EXPECT_LE(high_band_db(tone, 0, 4 * n, 2 * n, rate, 4000.0), -100.0);
  for (size_t i = 4 * n + 123; i < 8 * n; ++i) tone[2 * i] *= 0.5f;
  EXPECT_GE(high_band_db(tone, 0, 4 * n, 2 * n, rate, 4000.0), -50.0);
}

}  // namespace
}  // namespace lumo_lv2_test
