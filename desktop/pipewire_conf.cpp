/*
 * Turns one chain description into the complete text of a PipeWire configuration fragment,
 * returned as a string without touching any file. The free-form values are cleaned first: the node
 * name is reduced to a small character set, the description is quoted, and each gain is limited
 * and printed. The control lines are then built in band order and set into a fixed template that
 * is appended from top to bottom.
 */
#include "desktop/pipewire_conf.h"

#include <charconv>
#include <cmath>

#include "desktop/lv2_names.h"

namespace lumo_desktop {
namespace {

// The filter graph's name for the plugin node; live changes address its
// controls as "eq:<symbol>".
constexpr char kGraphNode[] = "eq";
constexpr char kDefaultNodeName[] = "lumo_eq";

// A quoted string in PipeWire's configuration syntax (relaxed JSON).
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where plain char is signed, UTF-8 bytes from 0x80 up are negative and would pass the
    // control-character test below, turning accented letters into spaces.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Works byte by byte, so a two-byte UTF-8 letter becomes two underscores. No quote or backslash
// can remain, which lets the caller write the result between bare quotes.
std::string safe_node_name(const std::string& name) {
  std::string out;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    out += plain ? c : '_';
  }
  return out.empty() ? kDefaultNodeName : out;
}

// The shortest text that reads back as the same float, in the C locale
// whatever the process's locale is.
std::string number(float value) {
  char text[32];
  // to_chars writes no terminating zero, so the string is built from the end pointer; 3.5f gives
  // "3.5" and 6.0f gives "6".
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

float band_gain(float db) {
  // Must come before the clamp: fmax would drop the NaN and return -15, a full cut instead of a
  // flat band.
  if (std::isnan(db)) return 0.0f;
  return std::fmin(std::fmax(db, -15.0f), 15.0f);
}

}  // namespace

std::string pipewire_filter_chain(const PipewireChain& chain) {
  const std::string node = safe_node_name(chain.node_name);
  const std::string description = quoted(chain.description);
  std::string controls;
  for (int band = 0; band < kNamedGainBands; ++band) {
    controls += std::string("              \"") + kLumoEqLv2BandSymbol[band] + "\" = " +
                number(band_gain(chain.gains[band])) + "\n";
  }
  controls += std::string("              \"" LUMO_EQ_LV2_LOUDSPEAKER_SYMBOL "\" = ") +
              (chain.loudspeaker ? "1" : "0") + "\n";
  controls += "              \"" LUMO_EQ_LV2_ENABLED_SYMBOL "\" = 1\n";

  std::string text =
      "# LUMO EQ: a virtual sink that equalizes what is played to it and plays it on the\n"
      "# default device. Copy it into ~/.config/pipewire/pipewire.conf.d/ and\n"
      "# restart PipeWire; then choose the sink. Change a band live with\n"
      "#   pw-cli set-param <sink id> Props '{ params = [ \"eq:band_1khz\" 3.0 ] }'\n";
  text += "context.modules = [\n"
          "  { name = libpipewire-module-filter-chain\n"
          "    args = {\n";
  text += "      node.description = " + description + "\n";
  text += "      media.name = " + description + "\n";
  text += "      filter.graph = {\n"
          "        nodes = [\n"
          "          { type = lv2\n";
  text += std::string("            name = ") + kGraphNode + "\n";
  text += "            plugin = \"" LUMO_EQ_LV2_URI "\"\n"
          "            control = {\n";
  text += controls;
  text += "            }\n"
          "          }\n"
          "        ]\n"
          "      }\n"
          "      audio.channels = 2\n"
          "      audio.position = [ FL FR ]\n"
          "      capture.props = {\n";
  text += "        node.name = \"" + node + "\"\n";
  text += "        media.class = Audio/Sink\n"
          "      }\n"
          "      playback.props = {\n";
  text += "        node.name = \"" + node + "_output\"\n";
  // A passive stream does not by itself keep the device running, so the device can go idle when
  // nothing plays.
  text += "        node.passive = true\n"
          "      }\n"
          "    }\n"
          "  }\n"
          "]\n";
  return text;
}

}  // namespace lumo_desktop
