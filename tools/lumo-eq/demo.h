// `lumo-eq demo`: a generated test programme through the real library, with
// no input needed: music-like bursts, a tone sweep and a stretch of digital
// silence, processed with a preset, written with its response plot.
#ifndef LUMO_TOOL_DEMO_H
#define LUMO_TOOL_DEMO_H

#include <string>
#include <vector>

namespace lumo_tool {

constexpr int kDemoRateHz = 48000;

// The programme: interleaved stereo floats at kDemoRateHz, peaks near -2.5 dBFS,
// with one second of exact zeros from 4 s to 5 s.
std::vector<float> demo_programme();

class AudioWriter;
// Writes the programme as 16-bit samples, as a user's audio would come, into
// `writer` (opened at kDemoRateHz, stereo, 16-bit) and commits it.
void write_demo_programme(AudioWriter& writer);

}  // namespace lumo_tool

#endif  // LUMO_TOOL_DEMO_H
