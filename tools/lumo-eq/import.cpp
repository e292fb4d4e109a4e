/*
 * Turns a target file into band gains by parsing it, fitting at a rate the effect equalizes and
 * printing the report before the gains go back.
 */
#include "import.h"

#include "console.h"
#include "fit.h"
#include "fit_command.h"
#include "target.h"

namespace lumo_tool {

Gains import_file(const std::string& path, int sample_rate_hz, uint32_t device) {
  const Target target = read_target_file(path);
  int rate = sample_rate_hz;
  if (!rate_is_equalized(rate)) {
    note("%s: fitted at 48000 Hz: at %d Hz the effect does not equalize", path.c_str(), rate);
    rate = 48000;
  }
  // The device is set here; range and rounding keep their defaults.
  FitOptions options;
  options.device = device;
  const FitResult fit = fit_gains(make_fit_grid(target, rate), options);
  report_fit(target, fit, path, rate, device, options.range_db);
  return fit.gains;
}

}  // namespace lumo_tool
