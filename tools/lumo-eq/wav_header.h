// libsndfile writes the fmt chunk of a float WAV file in its 16-byte form,
// without the cbSize field that every format other than plain PCM is meant
// to carry; common readers warn about it on every file. This rewrites the
// header in place into the 18-byte form, taking the two bytes from the
// optional PEAK chunk (replaced by padding), so the samples do not move.
#ifndef LUMO_TOOL_WAV_HEADER_H
#define LUMO_TOOL_WAV_HEADER_H

#include <cstddef>
#include <string>

namespace lumo_tool {

// Extends the fmt chunk of the WAV file at `path` when it is the short
// form and a PEAK chunk gives the room; leaves any other file as it is.
// Returns false only when the file could not be read or written.
bool extend_wav_fmt_chunk(const std::string& path);
// The same on the first bytes of a WAV file in memory (`head`, `size` of
// them): true when it rewrote them.
bool extend_wav_fmt_chunk(unsigned char* head, size_t size);

}  // namespace lumo_tool

#endif  // LUMO_TOOL_WAV_HEADER_H
