// A PipeWire configuration fragment that runs the stereo LV2 plugin as a
// virtual sink (PipeWire's filter-chain module): what users drop into
// ~/.config/pipewire/pipewire.conf.d/. The build writes the shipped one with
// every band at 0 dB; lumo-eq writes one for a fitted or named gain vector.
#ifndef LUMO_DESKTOP_PIPEWIRE_CONF_H
#define LUMO_DESKTOP_PIPEWIRE_CONF_H

#include <string>

#include "desktop/named_gains.h"

namespace lumo_desktop {

struct PipewireChain {
  std::string description;   // the sink's name as users see it: "LUMO EQ", or "LUMO EQ (NAME)"
  std::string node_name;     // unique node name base, e.g. "lumo_eq" (file-safe; the writer derives capture/playback names)
  float gains[kNamedGainBands] = {};  // dB, 31 Hz first (see named_gains.h)
  bool loudspeaker = false;
};

// The whole configuration file's text: a filter-chain virtual sink running the
// stereo plugin, the ten bands (and enabled = 1) as control values, output to the default device.
//
// The sink's node is called `node_name`, the stream that feeds the device
// `node_name` + "_output"; characters other than letters, digits, '.', '-'
// and '_' in `node_name` become '_' (an empty one becomes "lumo_eq"). The
// description is written as a quoted string with quotes and backslashes
// escaped and control characters turned into spaces, so no name can change
// the file's structure. Gains are held to the plugin's range, -15 to 15 dB;
// NaN reads as 0 dB, as the plugin reads it.
std::string pipewire_filter_chain(const PipewireChain& chain);

}  // namespace lumo_desktop

#endif  // LUMO_DESKTOP_PIPEWIRE_CONF_H
