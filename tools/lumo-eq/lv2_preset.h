// Fitted gains as an LV2 preset for the plugin (every variant of it: the
// stereo urn:lumo-eq:eq and the mono urn:lumo-eq:eq-mono): a bundle of its
// own (manifest.ttl and the preset's .ttl) in ~/.lv2 or a folder the user
// names. It sets the ten band ports only, never replaces an existing
// bundle and never writes into the plugin's installed bundle.
#ifndef LUMO_TOOL_LV2_PRESET_H
#define LUMO_TOOL_LV2_PRESET_H

#include <string>
#include <utility>
#include <vector>

#include "design.h"

namespace lumo_tool {

// The band ports' range in the plugin's description.
constexpr double kPresetMaxGainDb = 15.0;

struct Lv2PresetBundle {
  std::string name;        // the preset's label, as the user gave it
  std::string slug;        // file-safe form of the name
  std::string parent_dir;  // the folder of bundles
  std::string bundle_dir;  // parent_dir/lumo-eq-SLUG.preset.lv2
};

// The shortest decimal that reads back as `value`, always with a point (a
// Turtle decimal, and with an f suffix a C float literal).
std::string decimal_literal(float value);
// "6.0f, 4.5f, ...": the gains as C float literals that read back exactly.
std::string c_float_list(const Gains& gains);

// The file-safe form of a preset's name: letters and digits in lower case,
// '-' and '_', every other run of characters one '-'; a usage error naming
// `option` when nothing is left or the name holds control characters.
std::string preset_slug(const std::string& name, const std::string& option);

// Where the bundle for `name` goes (`dir`, or ~/.lv2 when empty, made if
// missing); a usage error for an unusable name, for a folder that is not
// one or is itself a bundle (it holds a manifest.ttl), an error when the
// bundle exists.
Lv2PresetBundle plan_lv2_preset(const std::string& name, const std::string& dir);

// The two Turtle files, as written.
std::string lv2_preset_manifest(const Lv2PresetBundle& bundle);
std::string lv2_preset_ttl(const Lv2PresetBundle& bundle, const Gains& gains_db);

// The bundle's files, names (within the bundle) and contents, in memory.
std::vector<std::pair<std::string, std::string>> lv2_preset_files(const Lv2PresetBundle& bundle, const Gains& gains_db);

// Writes the bundle: into a temporary folder beside it, renamed into place
// when complete, so it appears whole or not at all.
void write_lv2_preset(const Lv2PresetBundle& bundle, const Gains& gains_db);

}  // namespace lumo_tool

#endif  // LUMO_TOOL_LV2_PRESET_H
