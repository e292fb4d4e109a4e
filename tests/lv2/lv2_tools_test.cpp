// The bundle as Debian's LV2 tools see it: lv2info reads its description,
// lv2apply runs the real plugin (one frame per run call) on float WAV files.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lv2/lv2_support.h"
#include "desktop/named_gains.h"

namespace lumo_lv2_test {
namespace {

constexpr const char* kUri = "urn:lumo-eq:eq";

// The lines that lv2info prints for port `index`, up to the next port, with
// no blank lines at the end (the order of its type lines varies).
std::string port_lines(const std::string& text, int index) {
  const std::string head = "Port " + std::to_string(index) + ":\n";
  const size_t from = text.find(head);
  if (from == std::string::npos) return "";
  std::string lines = text.substr(from, text.find("Port ", from + head.size()) - from);
  return lines.substr(0, lines.find_last_not_of(" \t\n") + 1);
}

// A port's lines with its type lines in one order: "Type:" and the lines
// that continue it, each reduced to its class, sorted at the end.
std::string sorted_types(const std::string& lines) {
  std::string rest;
  std::vector<std::string> types;
  std::istringstream in(lines);
  bool in_types = false;
  for (std::string line; std::getline(in, line);) {
    const size_t uri = line.find("http");
    const bool type_line = line.find("Type:") != std::string::npos;
    in_types = type_line || (in_types && line.find_first_not_of(" \t") == uri);
    if (in_types && uri != std::string::npos) {
      types.push_back(line.substr(uri));
    } else {
      rest += line + "\n";
    }
  }
  std::sort(types.begin(), types.end());
  for (const std::string& type : types) rest += "type " + type + "\n";
  return rest;
}

bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

TEST(Lv2Info, DescribesPortsRangesAndLatency) {
  std::string text;
  ASSERT_EQ(run_tool({LV2INFO_PATH, kUri}, &text), 0) << text;
  EXPECT_TRUE(matches(text, R"(Name:\s+LUMO EQ\n)")) << text;
  EXPECT_TRUE(matches(text, R"(Has latency:\s+yes, reported by port 16\n)")) << text;
  // The project maintains it; no licence is claimed before one is chosen.
  EXPECT_TRUE(matches(text, R"(Author:\s+lumo_eq\n)")) << text;
  EXPECT_FALSE(matches(text, "(?:[Ll]icen[cs]e)")) << text;
  // Every named vector of lumo-eq, listed under the label hosts show.
  for (const lumo_desktop::NamedGains& preset : lumo_desktop::kNamedGains) {
    EXPECT_TRUE(matches(text, std::string(R"(Presets:[^\n]*\n(\s+\S[^\n]*\n)*\s+)") + preset.label + "\n"))
        << preset.label << "\n" << text;
  }
  EXPECT_EQ(port_lines(text, 18), "");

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
      {17, "ControlPort", "OutputPort",
       R"(Symbol:\s+equalizing\n[\s\S]*Minimum:\s+0\.0+\s+Maximum:\s+1\.0+\s+[\s\S]*#toggled)"},
  };
  const char* label[kBands] = {"31 Hz", "63 Hz", "125 Hz", "250 Hz", "500 Hz",
                               "1 kHz", "2 kHz", "4 kHz",  "8 kHz",  "16 kHz"};
  for (int band = 0; band < kBands; ++band) {
    // A continuous range and nothing else: a scale point would make hosts
    // such as GStreamer offer the band as a choice of that one value.
    rows.push_back({4 + band, "ControlPort", "InputPort",
                    std::string(R"(Symbol:\s+)") + kBandSymbol[band] +
                        R"(\s+Name:\s+)" + label[band] +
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

// The mono plugin: one audio port each way, then the stereo plugin's
// control ports in the same order, two places earlier.
TEST(Lv2Info, MonoPluginHasTheSameControls) {
  std::string text;
  ASSERT_EQ(run_tool({LV2INFO_PATH, LUMO_EQ_LV2_MONO_URI}, &text), 0) << text;
  EXPECT_TRUE(matches(text, R"(Name:\s+LUMO EQ \(mono\)\n)")) << text;
  EXPECT_TRUE(matches(text, R"(Has latency:\s+yes, reported by port 14\n)")) << text;
  EXPECT_TRUE(matches(port_lines(text, 0), R"(#InputPort\n[\s\S]*Symbol:\s+in\n)")) << text;
  EXPECT_TRUE(matches(port_lines(text, 1), R"(#OutputPort\n[\s\S]*Symbol:\s+out\n)")) << text;
  std::string stereo;
  ASSERT_EQ(run_tool({LV2INFO_PATH, kUri}, &stereo), 0) << stereo;
  for (int port = LUMO_EQ_LV2_GAIN_FIRST; port < LUMO_EQ_LV2_PORT_COUNT; ++port) {
    std::string lines = port_lines(stereo, port);
    lines.replace(0, lines.find(':'), "Port " + std::to_string(port - LUMO_EQ_LV2_MONO_SHIFT));
    EXPECT_EQ(sorted_types(port_lines(text, port - LUMO_EQ_LV2_MONO_SHIFT)), sorted_types(lines));
  }
  EXPECT_EQ(port_lines(text, LUMO_EQ_LV2_MONO_PORT_COUNT), "");
}

class Lv2Apply : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_ = temp_dir();
};

// Whenever nothing is equalized the output is the input, bit for bit,
// delayed by exactly the latency the plugin reports (none at rates where it
// does not equalize).
TEST_F(Lv2Apply, PassThroughIsTheInputDelayedByTheLatency) {
  if (LUMO_LV2_SANITIZED) GTEST_SKIP() << "lv2apply cannot load a plugin built with a sanitizer";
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
    const std::vector<float> output = lv2apply(dir_, input, row.rate_hz, row.controls);
    ASSERT_EQ(output.size(), input.size());
    const size_t latency = static_cast<size_t>(expected_latency(row.rate_hz));
    for (size_t i = 0; i < 2 * latency; ++i) ASSERT_EQ(output[i], 0.0f) << "sample " << i;
    EXPECT_TRUE(same_frames(output, latency, input, 0, frames - latency));
  }
}

}  // namespace
}  // namespace lumo_lv2_test
