// The plugin against lumo-eq: its double-precision design for the response
// that lv2apply measures, and its `process` for the samples the plugin must
// reproduce.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "design.h"
#include "lv2/lv2_host.h"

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

// The plugin next to the whole effect as lumo-eq runs it (960-frame float
// buffers through the framework's interface): from the second block after
// the first fade on, the same samples, one block later. A gain change in
// the middle is made at the same block in both.
TEST(Lv2Host, VaryingBlocksAreTheEffectAsTheToolRunsIt) {
  const Scenario s;
  const std::string dir = temp_dir();
  struct Row {
    const char* device;
    bool loudspeaker;
  };
  for (const Row& row : {Row{"headphone", false}, Row{"speaker", true}}) {
    SCOPED_TRACE(row.device);
    Host host(kRate);
    ASSERT_TRUE(host.ok());
    host.set_gains(s.first);
    host.set("loudspeaker", row.loudspeaker ? 1.0f : 0.0f);
    std::vector<Change> change;
    for (int band = 0; band < kBands; ++band) change.push_back({72000, kBandSymbol[band], s.second[band]});
    std::vector<size_t> applied;
    const std::vector<float> plugin_out = host.run(s.input, kHostBlocks, 31, change, &applied);
    ASSERT_FALSE(applied.empty());
    const size_t change_block = applied[0] / kBlock;

    const auto list = [](const Gains& g) {
      std::string text;
      for (int band = 0; band < kBands; ++band) text += (band ? "," : "") + std::to_string(g[band]);
      return text;
    };
    char at[32];
    // Half a frame early: the first buffer starting at or after it is that block.
    std::snprintf(at, sizeof at, "%.9f", (change_block * kBlock - 0.5) / kRate);
    write_float_wav(dir + "/in.wav", s.input, kRate);
    std::string text;
    ASSERT_EQ(run_tool({LUMO_EQ_TOOL_PATH, "process", dir + "/in.wav", dir + "/out.wav", "--frames",
                        "960", "--format", "float", "--device", row.device, "--gains", list(s.first),
                        "--gains-at", std::string(at) + ":" + list(s.second), "--quiet"},
                       &text),
              0)
        << text;
    const std::vector<float> tool_out = read_float_wav(dir + "/out.wav");
    ASSERT_EQ(tool_out.size(), s.input.size());
    EXPECT_TRUE(same_frames(plugin_out, 3 * kBlock, tool_out, 2 * kBlock,
                            Scenario::kFrames - 3 * kBlock));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumo_lv2_test
