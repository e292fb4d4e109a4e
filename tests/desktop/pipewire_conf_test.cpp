// The PipeWire configuration writer: the text is read back here with a
// small reader of its own (key = value lines, quoted strings with
// backslash escapes), so the checks do not restate the writer.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/lv2_names.h"
#include "desktop/pipewire_conf.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
    lines.push_back(text.substr(from, at - from));
  }
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

// The value of the line `key = value` (the first, after any spaces and an
// opening brace), a quoted string unquoted;
// "" when there is none, "<bad>" when the quoting is broken.
std::string value_of(const std::string& text, const std::string& key) {
  for (const std::string& line : lines_of(text)) {
    const size_t start = line.find_first_not_of(" {");
    if (start == std::string::npos || line.compare(start, key.size() + 3, key + " = ") != 0) continue;
    const std::string value = line.substr(start + key.size() + 3);
    if (value.empty() || value[0] != '"') return value;
    std::string out;
    for (size_t i = 1; i < value.size(); ++i) {
      if (value[i] == '\\') {
        if (++i == value.size()) return "<bad>";
        out += value[i];
      } else if (value[i] == '"') {
        return i + 1 == value.size() ? out : "<bad>";
      } else {
        out += value[i];
      }
    }
    return "<bad>";
  }
  return "";
}

TEST(PipewireConf, RunsTheStereoPluginWithTheBandsAsControls) {
  lumo_desktop::PipewireChain chain;
  chain.description = "LUMO EQ";
  chain.node_name = "lumo_eq";
  const float gains[10] = {6, -4.5f, 0.1f, 0, -15, 15, 1.0f / 3, -0.0f, 2.25f, -7};
  for (int band = 0; band < 10; ++band) chain.gains[band] = gains[band];
  const std::string text = lumo_desktop::pipewire_filter_chain(chain);
  EXPECT_EQ(value_of(text, "name"), "libpipewire-module-filter-chain");
  EXPECT_EQ(value_of(text, "node.description"), "LUMO EQ");
  EXPECT_EQ(value_of(text, "type"), "lv2");
  EXPECT_EQ(value_of(text, "plugin"), LUMO_EQ_LV2_URI);
  EXPECT_EQ(value_of(text, "audio.channels"), "2");
  EXPECT_EQ(value_of(text, "media.class"), "Audio/Sink");
  EXPECT_EQ(value_of(text, "node.name"), "lumo_eq");
  EXPECT_NE(text.find("node.name = \"lumo_eq_output\""), std::string::npos);
  // No target: the output goes to the default device.
  EXPECT_EQ(text.find("target"), std::string::npos);
  for (int band = 0; band < 10; ++band) {
    const std::string value = value_of(text, std::string("\"") + kLumoEqLv2BandSymbol[band] + "\"");
    ASSERT_FALSE(value.empty()) << kLumoEqLv2BandSymbol[band];
    EXPECT_EQ(std::strtof(value.c_str(), nullptr), gains[band]) << kLumoEqLv2BandSymbol[band] << " = " << value;
  }
  EXPECT_EQ(value_of(text, "\"enabled\""), "1");
  EXPECT_EQ(value_of(text, "\"loudspeaker\""), "0");
  chain.loudspeaker = true;
  EXPECT_EQ(value_of(lumo_desktop::pipewire_filter_chain(chain), "\"loudspeaker\""), "1");
}

// Gains as the plugin reads its ports: held to -15..15 dB, NaN as 0 dB, so
// the file never holds a number PipeWire cannot read.
TEST(PipewireConf, GainsOutsideTheRangeAreHeldToIt) {
  lumo_desktop::PipewireChain chain;
  chain.gains[0] = 40.0f;
  chain.gains[1] = -std::numeric_limits<float>::infinity();
  chain.gains[2] = std::numeric_limits<float>::quiet_NaN();
  const std::string text = lumo_desktop::pipewire_filter_chain(chain);
  EXPECT_EQ(value_of(text, "\"band_31hz\""), "15");
  EXPECT_EQ(value_of(text, "\"band_63hz\""), "-15");
  EXPECT_EQ(value_of(text, "\"band_125hz\""), "0");
}

// A description from a user's file name cannot change the file: quotes and
// backslashes are escaped, line breaks and other control characters become
// spaces, and the file has the same lines as with a plain name. Node names
// keep only file-safe characters.
TEST(PipewireConf, NamesCannotBreakTheFile) {
  lumo_desktop::PipewireChain plain;
  plain.description = "LUMO EQ (plain)";
  plain.node_name = "lumo_eq_plain";
  const size_t plain_lines = lines_of(lumo_desktop::pipewire_filter_chain(plain)).size();
  struct Row {
    const char* description;
    const char* expected;
    const char* node_name;
    const char* expected_node;
  };
  const Row rows[] = {
      {"LUMO EQ (my \"best\" fit)", "LUMO EQ (my \"best\" fit)", "my fit", "my_fit"},
      {"a\\\" } ] context.modules = [", "a\\\" } ] context.modules = [", "a\"b}", "a_b_"},
      {"two\nlines\r\tand # more", "two lines  and # more", "x/../../y", "x_.._.._y"},
      {"LUMO EQ (Kopfh\xc3\xb6rer)", "LUMO EQ (Kopfh\xc3\xb6rer)", "", "lumo_eq"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.description);
    lumo_desktop::PipewireChain chain;
    chain.description = row.description;
    chain.node_name = row.node_name;
    const std::string text = lumo_desktop::pipewire_filter_chain(chain);
    EXPECT_EQ(value_of(text, "node.description"), row.expected);
    EXPECT_EQ(value_of(text, "media.name"), row.expected);
    EXPECT_EQ(value_of(text, "node.name"), row.expected_node);
    EXPECT_EQ(lines_of(text).size(), plain_lines);
  }
}

}  // namespace
