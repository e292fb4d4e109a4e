// The bundle as Debian's LV2 tools see it: lv2info reads its description,
// lv2apply runs the real plugin (one frame per run call) on float WAV files.
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lv2/lv2_support.h"

namespace lumo_lv2_test {
namespace {

constexpr const char* kUri = "urn:lumo-eq:eq";

using Controls = std::vector<std::pair<std::string, float>>;

// The lines that lv2info prints for port `index`, up to the blank line that
// ends them (the order of its type lines varies).
std::string port_lines(const std::string& text, int index) {
  const std::string head = "Port " + std::to_string(index) + ":\n";
  const size_t from = text.find(head);
  if (from == std::string::npos) return "";
  return text.substr(from, text.find("\n\n", from) - from);
}

bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

TEST(Lv2Info, DescribesPortsRangesAndLatency) {
  std::string text;
  ASSERT_EQ(run_tool({LV2INFO_PATH, kUri}, &text), 0) << text;
  EXPECT_TRUE(matches(text, R"(Name:\s+LUMO EQ\n)")) << text;
  EXPECT_TRUE(matches(text, R"(Has latency:\s+yes, reported by port 16\n)")) << text;
  EXPECT_EQ(port_lines(text, 17), "");

  struct Row {
    int port;
    const char* kind;     // lv2core class besides the direction
    const char* direction;
    std::string pattern;  // what follows in its lines
  };
  std::vector<Row> rows = {
      {0, "AudioPort", "InputPort", R"(Symbol:\s+in_l\n)"},
      {1, "AudioPort", "InputPort", R"(Symbol:\s+in_r\n)"},
      {2, "AudioPort", "OutputPort", R"(Symbol:\s+out_l\n)"},
      {3, "AudioPort", "OutputPort", R"(Symbol:\s+out_r\n)"},
      {14, "ControlPort", "InputPort",
       R"(Symbol:\s+loudspeaker\n[\s\S]*Default:\s+0\.0+\s+Properties:\s+\S+#toggled)"},
      {15, "ControlPort", "InputPort",
       R"(Symbol:\s+enabled\n[\s\S]*Designation:\s+\S+#enabled\s+Minimum:\s+0\.0+\s+)"
       R"(Maximum:\s+1\.0+\s+Default:\s+1\.0+\s+Properties:\s+\S+#toggled)"},
      {16, "ControlPort", "OutputPort",
       R"(Symbol:\s+latency\n[\s\S]*Designation:\s+\S+#latency\n[\s\S]*#reportsLatency)"},
  };
  const char* label[kBands] = {"31 Hz", "63 Hz", "125 Hz", "250 Hz", "500 Hz",
                               "1 kHz", "2 kHz", "4 kHz",  "8 kHz",  "16 kHz"};
  for (int band = 0; band < kBands; ++band) {
    rows.push_back({4 + band, "ControlPort", "InputPort",
                    std::string(R"(Symbol:\s+)") + kBandSymbol[band] + R"(\s+Name:\s+)" + label[band] +
                        R"(\s+Minimum:\s+-15\.0+\s+Maximum:\s+15\.0+\s+Default:\s+0\.0+$)"});
  }
  for (const Row& row : rows) {
    const std::string lines = port_lines(text, row.port);
    SCOPED_TRACE(lines);
    EXPECT_NE(lines.find(std::string("#") + row.kind + "\n"), std::string::npos);
    EXPECT_NE(lines.find(std::string("#") + row.direction + "\n"), std::string::npos);
    EXPECT_TRUE(matches(lines, row.pattern)) << row.pattern;
  }
}

class Lv2Apply : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The plugin applied by lv2apply to `input` at `rate_hz`.
  std::vector<float> apply(const std::vector<float>& input, int rate_hz, const Controls& controls) {
    const std::string in_path = dir_ + "/in.wav";
    const std::string out_path = dir_ + "/out.wav";
    write_float_wav(in_path, input, rate_hz);
    std::vector<std::string> argv = {LV2APPLY_PATH, "-i", in_path, "-o", out_path};
    for (const auto& [symbol, value] : controls) {
      argv.insert(argv.end(), {"-c", symbol, std::to_string(value)});
    }
    argv.push_back(kUri);
    std::string text;
    EXPECT_EQ(run_tool(argv, &text), 0) << text;
    int out_rate = 0;
    std::vector<float> output = read_float_wav(out_path, &out_rate);
    EXPECT_EQ(out_rate, rate_hz);
    EXPECT_EQ(output.size(), input.size());
    return output;
  }

  std::string dir_ = temp_dir();
};

// Whenever nothing is equalized the output is the input, bit for bit,
// delayed by exactly the latency the plugin reports (none at rates where it
// does not equalize).
TEST_F(Lv2Apply, PassThroughIsTheInputDelayedByTheLatency) {
  struct Row {
    const char* what;
    int rate_hz;
    Controls controls;
  };
  const Row rows[] = {
      {"default controls", 48000, {}},
      {"default controls", 44100, {}},
      {"default controls", 96000, {}},
      {"gains set, disabled", 48000, {{"band_1khz", 6.0f}, {"band_8khz", -9.0f}, {"enabled", 0.0f}}},
      {"only the two lowest bands set, loudspeaker", 48000,
       {{"band_31hz", 6.0f}, {"band_63hz", -6.0f}, {"loudspeaker", 1.0f}}},
      {"gains set, rate below the range", 32000, {{"band_1khz", 6.0f}}},
      {"gains set, rate above the range", 192000, {{"band_1khz", 6.0f}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.what) + " at " + std::to_string(row.rate_hz) + " Hz");
    const size_t frames = 12000;
    const std::vector<float> input = stereo_noise(frames, 7);
    const std::vector<float> output = apply(input, row.rate_hz, row.controls);
    ASSERT_EQ(output.size(), input.size());
    const size_t latency = static_cast<size_t>(expected_latency(row.rate_hz));
    for (size_t i = 0; i < 2 * latency; ++i) ASSERT_EQ(output[i], 0.0f) << "sample " << i;
    EXPECT_EQ(first_difference(output, latency, input, 0, frames - latency), -1);
  }
}

// An impulse well after the first gain fade: its peak leaves at the reported
// latency, and the impulse response measures the designed response (ten
// peaking filters and the preamp, designed in double) at every band centre.
TEST_F(Lv2Apply, ImpulseResponseIsTheDesignedResponse) {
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
    input[2 * at] = static_cast<float>(amplitude[0]);
    input[2 * at + 1] = static_cast<float>(amplitude[1]);
    Controls controls;
    for (int band = 0; band < kBands; ++band) controls.push_back({kBandSymbol[band], row.gains_db[band]});
    controls.push_back({"loudspeaker", row.loudspeaker ? 1.0f : 0.0f});
    const std::vector<float> output = apply(input, row.rate_hz, controls);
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
        // 0.1 dB: the filters run in single precision with coefficients
        // rounded to float; the rest of the error is the truncated tail.
        EXPECT_NEAR(measured_response_db(h, amplitude[ch], f, row.rate_hz),
                    designed_response_db(heard, f, row.rate_hz), 0.1)
            << "at " << f << " Hz";
      }
    }
  }
}

}  // namespace
}  // namespace lumo_lv2_test
