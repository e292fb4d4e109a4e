// --import FILE with process and response: the target curve in FILE is
// fitted (see fit.h) and the fitted gains are used, with the fit's report.
#ifndef LUMO_TOOL_IMPORT_H
#define LUMO_TOOL_IMPORT_H

#include <cstdint>
#include <string>

#include "design.h"

namespace lumo_tool {

// The gains fitted to the target in `path` at `sample_rate_hz` (at 48000 Hz
// when the effect does not equalize at that rate) on `device`.
Gains import_file(const std::string& path, int sample_rate_hz, uint32_t device);

}  // namespace lumo_tool

#endif  // LUMO_TOOL_IMPORT_H
