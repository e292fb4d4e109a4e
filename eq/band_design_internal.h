// The preamp offset behind stereo_eq_set_gains, for the library's tests,
// which compare it bit for bit with a table computed apart from this code
// (the band designs they read from the record). Nothing here is exported.
#ifndef LUMO_EQ_BAND_DESIGN_INTERNAL_H
#define LUMO_EQ_BAND_DESIGN_INTERNAL_H

namespace lumo {

// The weighted total of the first nine of ten band gains in dB.
float preamp_total_offset(const float* gains_db);

// The preamp offset in dB for a weighted total, limited to -14.5 to +5 dB.
float preamp_offset_db(float total_offset);

}  // namespace lumo

#endif  // LUMO_EQ_BAND_DESIGN_INTERNAL_H
