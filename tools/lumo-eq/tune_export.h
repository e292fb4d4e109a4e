// What the tune page takes away, each generated in memory from the gains:
// the --gains line, the effect's parameter vector as C, the LV2 preset
// bundle as one tar archive and the PipeWire filter-chain configuration.
#ifndef LUMO_TOOL_TUNE_EXPORT_H
#define LUMO_TOOL_TUNE_EXPORT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "design.h"

namespace lumo_tool {

struct Export {
  std::string body;
  std::string content_type;
  std::string file_name;  // for a download; empty for text the page shows
};

Export export_gains_line(const Gains& gains);
Export export_c_vector(const Gains& gains);
// Both refuse, as their commands do, a gain beyond the plugin's +-15 dB,
// and a name with no letters or digits.
Export export_lv2_preset(const std::string& name, const Gains& gains);
Export export_pipewire(const std::string& name, const Gains& gains, uint32_t device);

// An uncompressed POSIX tar archive of (member name, contents), in order.
std::string tar_archive(const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace lumo_tool

#endif  // LUMO_TOOL_TUNE_EXPORT_H
