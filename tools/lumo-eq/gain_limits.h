// How far a band may be pushed. The effect takes any finite gain, but
// beyond ±40 dB a band is nonsense (a typo, a wrong unit) and the preamp
// offset and the limiters would bend the whole file for it; beyond ±15 dB
// the RMS and peak limiters will audibly work on ordinary material.
#ifndef LUMO_TOOL_GAIN_LIMITS_H
#define LUMO_TOOL_GAIN_LIMITS_H

#include <string>

#include "design.h"

namespace lumo_tool {

constexpr double kMaxGainDb = 40.0;   // refused beyond this
constexpr double kWarnGainDb = 15.0;  // a warning beyond this

// Refuses (usage error, naming `source` and the band) a vector with a gain
// beyond ±kMaxGainDb; warns once, naming the bands, when some gain lies
// beyond ±kWarnGainDb. `source` is the option or file that gave the gains.
void check_gain_limits(const std::string& source, const Gains& gains_db);

}  // namespace lumo_tool

#endif  // LUMO_TOOL_GAIN_LIMITS_H
