// The named gain vectors: `lumo-eq --preset` reads them through presets(),
// and the build writes the LV2 plugin's presets from the same rows, so the
// two cannot drift apart. Data only.
#ifndef LUMO_TOOL_PRESET_TABLE_H
#define LUMO_TOOL_PRESET_TABLE_H

#include "options.h"

namespace lumo_tool {

inline const Preset kPresetTable[] = {
    {"flat", "every band off: output equals input, but for the silence gate's fade-in after digital silence",
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"bass-boost", "warmer low end, lows up to +6 dB", {6, 5, 3.5f, 1.5f, 0, 0, 0, 0, 0, 0}},
    {"bass-cut", "less boom and rumble", {-6, -5, -3.5f, -1.5f, 0, 0, 0, 0, 0, 0}},
    {"treble-boost", "more air and detail, highs up to +6 dB", {0, 0, 0, 0, 0, 0, 1.5f, 3.5f, 5, 6}},
    {"treble-cut", "softer, less hiss and sibilance", {0, 0, 0, 0, 0, 0, -1.5f, -3.5f, -5, -6}},
    {"vocal", "voices forward: presence up, lows down", {-3, -2, -1, 0.5f, 2, 3, 3.5f, 2.5f, 1, 0}},
    {"loudness", "smile curve for quiet listening: lows and highs up", {6, 4.5f, 2.5f, 0.5f, -1, -1, 0, 2, 4, 5}},
};

}  // namespace lumo_tool

#endif  // LUMO_TOOL_PRESET_TABLE_H
