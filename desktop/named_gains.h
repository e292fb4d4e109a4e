// The named gain vectors, 31 Hz band first, in dB. `lumo-eq --preset` offers
// them, and the build writes the LV2 plugin's presets from the same rows, so
// the two cannot drift apart. Data only: the tool and the plugin both stand
// on this folder, and neither on the other.
#ifndef LUMO_DESKTOP_NAMED_GAINS_H
#define LUMO_DESKTOP_NAMED_GAINS_H

namespace lumo_desktop {

constexpr int kNamedGainBands = 10;

struct NamedGains {
  const char* name;         // what --preset takes; also the preset URI's last part
  const char* label;        // what a host shows
  const char* description;
  float gains[kNamedGainBands];
};

inline constexpr NamedGains kNamedGains[] = {
    {"flat", "Flat", "every band off: output equals input, but for the silence gate's fade-in after digital silence",
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"bass-boost", "Bass boost", "warmer low end, lows up to +6 dB", {6, 5, 3.5f, 1.5f, 0, 0, 0, 0, 0, 0}},
    {"bass-cut", "Bass cut", "less boom and rumble", {-6, -5, -3.5f, -1.5f, 0, 0, 0, 0, 0, 0}},
    {"treble-boost", "Treble boost", "more air and detail, highs up to +6 dB", {0, 0, 0, 0, 0, 0, 1.5f, 3.5f, 5, 6}},
    {"treble-cut", "Treble cut", "softer, less hiss and sibilance", {0, 0, 0, 0, 0, 0, -1.5f, -3.5f, -5, -6}},
    {"vocal", "Vocal", "voices forward: presence up, lows down", {-3, -2, -1, 0.5f, 2, 3, 3.5f, 2.5f, 1, 0}},
    {"loudness", "Loudness", "smile curve for quiet listening: lows and highs up", {6, 4.5f, 2.5f, 0.5f, -1, -1, 0, 2, 4, 5}},
};

}  // namespace lumo_desktop

#endif  // LUMO_DESKTOP_NAMED_GAINS_H
