// Build step: writes the plugin's presets, one pset:Preset for each of the
// tool's named gain vectors, into presets.ttl, and the bundle's manifest
// (its head as configured, then one entry for each preset). A preset sets
// the ten band ports only: whether the plugin is enabled, and the
// loudspeaker tuning, stay as the user has them. It also writes the PipeWire
// configuration shipped beside the bundle: the virtual sink "LUMO EQ" with
// every band at 0 dB, from the writer lumo-eq uses too.
//
//   make_presets MANIFEST_HEAD MANIFEST_OUT PRESETS_OUT PIPEWIRE_OUT
//
// Each file is written beside its place and renamed into it, so a failed
// run leaves no half-written bundle file.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "desktop/lv2_names.h"
#include "desktop/named_gains.h"
#include "desktop/pipewire_conf.h"

namespace {

const char kPresetPrefix[] = "urn:lumo-eq:preset:";
// Every preset sets the same ports of the stereo and the mono plugin.
const char kApplies[] =
    "\ta pset:Preset ;\n\tlv2:appliesTo <" LUMO_EQ_LV2_URI "> ,\n\t\t<" LUMO_EQ_LV2_MONO_URI "> ;\n";

// A Turtle decimal or double that reads back as the same float.
std::string turtle_number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  std::string out = text;
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

// Turtle string literal contents: quotes and backslashes escaped.
std::string turtle_string(const char* text) {
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    out += *c;
  }
  return out;
}

bool write_file(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".part";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
      std::fprintf(stderr, "make_presets: cannot write %s\n", temporary.c_str());
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "make_presets: cannot rename %s to %s\n", temporary.c_str(), path.c_str());
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_presets MANIFEST_HEAD MANIFEST_OUT PRESETS_OUT PIPEWIRE_OUT\n");
    return 2;
  }
  std::ifstream head_file(argv[1], std::ios::binary);
  std::stringstream head;
  head << head_file.rdbuf();
  if (!head_file) {
    std::fprintf(stderr, "make_presets: cannot read %s\n", argv[1]);
    return 1;
  }

  std::string manifest = head.str();
  std::string presets =
      "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
      "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
      "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
      "\n"
      "# Written by the build from lumo-eq's table of named gain vectors.\n";
  for (const lumo_desktop::NamedGains& preset : lumo_desktop::kNamedGains) {
    const std::string uri = std::string("<") + kPresetPrefix + preset.name + ">";
    manifest += "\n" + uri + "\n" + kApplies +
                "\trdfs:seeAlso <presets.ttl> .\n";
    presets += "\n" + uri + "\n" + kApplies +
               "\trdfs:label \"" + turtle_string(preset.label) + "\" ;\n" +
               "\trdfs:comment \"" + turtle_string(preset.description) + "\" ;\n\tlv2:port";
    for (int band = 0; band < lumo_desktop::kNamedGainBands; ++band) {
      presets += std::string(band == 0 ? " [\n" : " , [\n") + "\t\tlv2:symbol \"" +
                 kLumoEqLv2BandSymbol[band] + "\" ;\n\t\tpset:value " +
                 turtle_number(preset.gains[band]) + "\n\t]";
    }
    presets += " .\n";
  }
  lumo_desktop::PipewireChain chain;
  chain.description = "LUMO EQ";
  chain.node_name = "lumo_eq";
  const std::string pipewire = lumo_desktop::pipewire_filter_chain(chain);
  return write_file(argv[3], presets) && write_file(argv[2], manifest) &&
                 write_file(argv[4], pipewire)
             ? 0
             : 1;
}
