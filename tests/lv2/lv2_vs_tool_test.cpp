// The plugin against lumo-eq: its double-precision design for the response
// that lv2apply measures, and its `process` for the samples the plugin must
// reproduce.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "design.h"
#include "lv2/lv2_host.h"
#include "support/dynamics_support.h"

namespace lumo_lv2_test {
namespace {

// An impulse well after the first gain fade: its peak leaves at the reported
// latency, and the impulse response measures the designed response (ten
// peaking filters and the preamp, designed in double by lumo-eq's own
// design code, independent of the library) at every band centre.
TEST(Lv2Apply, ImpulseResponseIsTheDesignedResponse) {
  if (LUMO_LV2_SANITIZED) GTEST_SKIP() << "lv2apply cannot load a plugin built with a sanitizer";
  const std::string dir = temp_dir();
  struct Row {
    int rate_hz;
    Gains gains_db;
    bool loudspeaker;
  };
  const Row rows[] = {
      {48000, {6, -4, 3, -6, 2, 5, -3, 4, -2, 6}, false},
      {44100, {6, -4, 3, -6, 2, 5, -3, 4, -2, 6}, false},
      {96000, {6, -4, 3, -6, 2, 5, -3, 4, -2, 6}, false},
      {48000, {-12, 9, -15, 12, 0, -7.5f, 15, -9, 3, -1}, false},
      {96000, {-12, 9, -15, 12, 0, -7.5f, 15, -9, 3, -1}, false},
      // The loudspeaker takes the two lowest bands out, preamp share included.
      {48000, {9, 9, -3, 4, 0, 0, 2, -5, 6, 3}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("at " + std::to_string(row.rate_hz) + " Hz" +
                 (row.loudspeaker ? ", loudspeaker" : ""));
    const size_t latency = static_cast<size_t>(expected_latency(row.rate_hz));
    const size_t block = static_cast<size_t>(row.rate_hz / 50);
    const size_t at = 3 * block + 100;  // the fade is over by then
    const size_t tail = 1 << 16;        // 31 Hz rings for well under a second
    const double amplitude[2] = {0.25, -0.125};
    std::vector<float> input(2 * (at + latency + tail), 0.0f);
    // After 100 ms of digital silence the gate would mute the ringing tail,
    // as on the phone: a tick of 2e-6 every half block keeps every block
    // sound, at a cost of 0.02 dB at most in the measured response.
    for (size_t i = 0; i < input.size() / 2; i += block / 2) input[2 * i] = input[2 * i + 1] = 2e-6f;
    input[2 * at] = static_cast<float>(amplitude[0]);
    input[2 * at + 1] = static_cast<float>(amplitude[1]);
    Controls controls;
    for (int band = 0; band < kBands; ++band) controls.push_back({kBandSymbol[band], row.gains_db[band]});
    controls.push_back({"loudspeaker", row.loudspeaker ? 1.0f : 0.0f});
    const std::vector<float> output = lv2apply(dir, input, row.rate_hz, controls);
    ASSERT_EQ(output.size(), input.size());

    Gains heard = row.gains_db;
    if (row.loudspeaker) heard[0] = heard[1] = 0.0f;
    for (int ch = 0; ch < 2; ++ch) {
      SCOPED_TRACE(ch == 0 ? "left" : "right");
      size_t peak = 0;
      for (size_t i = 0; i < output.size() / 2; ++i) {
        if (std::fabs(output[2 * i + ch]) > std::fabs(output[2 * peak + ch])) peak = i;
      }
      EXPECT_EQ(peak, at + latency);
      std::vector<float> h(tail);
      for (size_t k = 0; k < tail; ++k) h[k] = output[2 * (at + latency + k) + ch];
      for (int band = 0; band < kBands; ++band) {
        const double f = kBandCentreHz[band];
        // 0.1 dB: the design takes the coefficients as the effect stores
        // them; what is left is the single-precision filter arithmetic.
        EXPECT_NEAR(measured_response_db(h, amplitude[ch], f, row.rate_hz),
                    lumo_tool::designed_response_db(heard, f, row.rate_hz), 0.1)
            << "at " << f << " Hz";
      }
    }
  }
  std::filesystem::remove_all(dir);
}

std::string gain_list(const Gains& g) {
  std::string text;
  for (int band = 0; band < kBands; ++band) text += (band ? "," : "") + std::to_string(g[band]);
  return text;
}

// `input` (stereo, or mono with `channels` 1) through the whole effect as
// lumo-eq runs it: float buffers of `block` frames through the framework's
// interface, `first` from the start and each later vector sent before the
// buffer with the given index.
std::vector<float> tool_process(const std::string& dir, const std::vector<float>& input, int rate_hz,
                                size_t block, const char* device, const Gains& first,
                                const std::vector<std::pair<size_t, Gains>>& later, int channels = 2) {
  write_float_wav(dir + "/in.wav", input, rate_hz, channels);
  std::vector<std::string> argv = {LUMO_EQ_TOOL_PATH, "process", dir + "/in.wav", dir + "/out.wav",
                                   "--frames", std::to_string(block), "--format", "float",
                                   "--device", device, "--gains", gain_list(first), "--quiet"};
  for (const auto& [at_block, gains] : later) {
    char at[32];
    // Half a frame early: the first buffer starting at or after it is that block.
    std::snprintf(at, sizeof at, "%.9f", (static_cast<double>(at_block * block) - 0.5) / rate_hz);
    argv.insert(argv.end(), {"--gains-at", std::string(at) + ":" + gain_list(gains)});
  }
  std::string text;
  const int status = run_tool(argv, &text);
  EXPECT_EQ(status, 0) << text;
  std::vector<float> output =
      status == 0 ? read_float_wav(dir + "/out.wav", nullptr, channels) : std::vector<float>();
  EXPECT_EQ(output.size(), input.size());
  output.resize(input.size());
  return output;
}

// The plugin next to the whole effect as lumo-eq runs it, with the host's
// changes made at the same blocks in both: a second vector, disabling
// (the tool's vector of zeros) and enabling again. Every block in which
// the equalizer does not start or stop is the tool's, one block later, and
// while the equalizer passes audio through, later by the limiter's L - 1
// frames too.
TEST(Lv2Host, VaryingBlocksAreTheEffectAsTheToolRunsIt) {
  const Scenario s;
  const std::string dir = temp_dir();
  struct Row {
    int rate_hz;
    const char* device;
    bool loudspeaker;
  };
  for (const Row& row : {Row{48000, "headphone", false}, Row{48000, "speaker", true},
                         Row{44100, "headphone", false}, Row{96000, "headphone", false}}) {
    SCOPED_TRACE(std::string(row.device) + " at " + std::to_string(row.rate_hz) + " Hz");
    const size_t block = static_cast<size_t>(row.rate_hz) / 50;
    const size_t delay = static_cast<size_t>(expected_latency(row.rate_hz)) - block;
    Host host(row.rate_hz);
    ASSERT_TRUE(host.ok());
    host.set_gains(s.first);
    host.set("loudspeaker", row.loudspeaker ? 1.0f : 0.0f);
    std::vector<size_t> applied;
    const std::vector<float> plugin_out = host.run(s.input, kHostBlocks, 31, s.changes(), &applied);
    ASSERT_EQ(applied.size(), s.changes().size());
    const size_t second = applied[0] / block;
    const size_t off = applied[kBands] / block;
    const size_t on = applied[kBands + 1] / block;
    const std::vector<float> tool_out =
        tool_process(dir, s.input, row.rate_hz, block, row.device, s.first,
                     {{second, s.second}, {off, Gains{}}, {on, s.second}});

    const size_t blocks = Scenario::kFrames / block;
    for (size_t b = 1; b + 2 < blocks; ++b) {
      if (b == off || b == on) continue;  // the equalizer stops or starts
      const bool passing = b > off && b < on;
      const size_t shift = block + (passing ? delay : 0);
      ASSERT_TRUE(same_frames(plugin_out, b * block + shift, tool_out, b * block, block))
          << "block " << b << (passing ? ", passing through" : ", equalizing");
    }
  }
  std::filesystem::remove_all(dir);
}

// Noise, 20 s of digital silence, noise again: every block is the tool's,
// the blocks the gate mutes and the block of sound after the silence (faded
// in as on the phone) included. The silence is exact zeros, after the gate's
// limit put out as exact zeros, or noise at 1e-7, below the gate's
// threshold, which goes out as it came, delayed like everything else. With
// one band at +4 dB the first block, where the equalizer starts, is the
// plugin's own, and the muted blocks, which the tool sends undelayed, are
// later by the limiter's L - 1 frames; at flat settings every block is.
TEST(Lv2Host, DigitalSilenceIsTheToolsThroughTheMute) {
  const std::string dir = temp_dir();
  struct Row {
    int rate_hz;
    float band_1khz_db;
    float quiet;  // amplitude of the "silence"
  };
  for (const Row& row : {Row{48000, 4.0f, 0.0f}, Row{44100, 4.0f, 0.0f}, Row{48000, 0.0f, 0.0f},
                         Row{48000, 4.0f, 1e-7f}, Row{44100, 4.0f, 1e-7f}, Row{48000, 0.0f, 1e-7f}}) {
    SCOPED_TRACE(std::to_string(row.band_1khz_db) + " dB at " + std::to_string(row.rate_hz) +
                 " Hz, silence at " + std::to_string(row.quiet));
    const int rate = row.rate_hz;
    const bool flat = row.band_1khz_db == 0.0f;
    const size_t block = static_cast<size_t>(rate) / 50;
    const size_t latency = static_cast<size_t>(expected_latency(rate));
    const size_t delay = latency - block;
    const size_t silence_from = static_cast<size_t>(rate) + 437;
    const size_t silence_to = silence_from + 20 * static_cast<size_t>(rate);
    std::vector<float> input = stereo_noise(silence_to + static_cast<size_t>(rate), 41);
    const std::vector<float> quiet = lumo_test::noise(2 * (silence_to - silence_from), row.quiet, 42);
    std::copy(quiet.begin(), quiet.end(), input.begin() + 2 * silence_from);
    Gains gains{};
    gains[5] = row.band_1khz_db;

    Host host(rate);
    ASSERT_TRUE(host.ok());
    host.set_gains(gains);
    const std::vector<float> plugin_out = host.run(input, kHostBlocks, 43);
    const std::vector<float> tool_out = tool_process(dir, input, rate, block, "headphone", gains, {});

    // The gate counts the silent blocks from the first wholly silent one; it
    // mutes at the block that reaches 5000 frames, and stays muted until the
    // block in which the sound comes back.
    const size_t first_silent = (silence_from + block - 1) / block;
    const size_t muted_from = first_silent + (5000 + block - 1) / block - 1;
    const size_t muted_to = silence_to / block;
    if (row.quiet == 0.0f) {
      size_t non_zero = 0;
      for (size_t i = 2 * (muted_from * block + latency); i < 2 * (muted_to + 1) * block; ++i) {
        non_zero += plugin_out[i] != 0.0f;
      }
      EXPECT_EQ(non_zero, 0u);
    }

    const size_t blocks = input.size() / 2 / block;
    for (size_t b = flat ? 0 : 1; b + 2 < blocks; ++b) {
      const bool muted = b >= muted_from && b < muted_to;
      const size_t shift = block + (flat || muted ? delay : 0);
      // The block where the sound comes back starts, in both, with the L - 1
      // frames the limiter held; in the plugin, which sends the muted blocks
      // delayed by L - 1, they take the place of the last muted block's end.
      const size_t heard = block - (!flat && b + 1 == muted_to ? delay : 0);
      ASSERT_TRUE(same_frames(plugin_out, b * block + shift, tool_out, b * block, heard))
          << "block " << b << (muted ? ", muted" : "");
    }
  }
  std::filesystem::remove_all(dir);
}

// The mono plugin is lumo-eq process on a mono file, which plays it through
// both sides and writes the left side back: the same samples one block
// later from the second block on (the first is the switch-on's), through a
// gain change, whatever the host's blocks.
TEST(Lv2Host, MonoIsTheToolOnAMonoFile) {
  const Scenario s;
  const std::string dir = temp_dir();
  for (const int rate : {48000, 44100, 96000}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    const size_t block = static_cast<size_t>(rate) / 50;
    std::vector<float> input(s.input.size() / 2);
    for (size_t i = 0; i < input.size(); ++i) input[i] = s.input[2 * i] + 0.25f * s.input[2 * i + 1];
    std::vector<Change> changes;
    for (int band = 0; band < kBands; ++band) changes.push_back({70 * block, kBandSymbol[band], s.second[band]});
    Host host(rate, nullptr, LUMO_EQ_LV2_MONO_URI);
    ASSERT_TRUE(host.ok());
    host.set_gains(s.first);
    std::vector<size_t> applied;
    const std::vector<float> plugin_out = host.run(input, kHostBlocks, 61, changes, &applied);
    ASSERT_EQ(plugin_out.size(), input.size());
    const std::vector<float> tool_out =
        tool_process(dir, input, rate, block, "headphone", s.first, {{applied[0] / block, s.second}}, 1);
    ASSERT_EQ(tool_out.size(), input.size());
    const std::vector<float> heard(plugin_out.begin() + 2 * block, plugin_out.end());
    const std::vector<float> expected(tool_out.begin() + block, tool_out.end() - block);
    EXPECT_TRUE(lumo_test::same_bits(expected, heard));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumo_lv2_test
