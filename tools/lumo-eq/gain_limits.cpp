/*
 * Sorts the gains against the two limits: the first band past the hard one ends the check with a
 * usage error, while bands past the soft one are gathered and named together in one warning.
 */
#include "gain_limits.h"

#include <cmath>

#include "console.h"

namespace lumo_tool {
namespace {

std::string band_name(int band) {
  const int hz = kBandCentreHz[band];
  return hz >= 1000 ? std::to_string(hz / 1000) + " kHz" : std::to_string(hz) + " Hz";
}

// Gains that far out are better shown with an exponent than as 31 digits.
std::string gain_text(float gain_db) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", gain_db);
  return text;
}

}  // namespace

void check_gain_limits(const std::string& source, const Gains& gains_db) {
  std::string loud;
  for (int j = 0; j < kBands; ++j) {
    const double g = gains_db[j];
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // too; exactly 40 passes.
    if (!(std::fabs(g) <= kMaxGainDb)) {
      usage_error(source + ": the " + band_name(j) + " band's gain " + gain_text(gains_db[j]) +
                  " dB is beyond ±40 dB; give a gain from -40 to +40 dB");
    }
    if (std::fabs(g) > kWarnGainDb) loud += (loud.empty() ? "" : ", ") + band_name(j) + " " + gain_text(gains_db[j]);
  }
  if (!loud.empty()) {
    warn("%s: gains beyond ±15 dB (%s dB): the limiters will work on the output", source.c_str(), loud.c_str());
  }
}

}  // namespace lumo_tool
