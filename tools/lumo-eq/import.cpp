/*
 * Fits the target curve in a file, reports the fit and returns its gains, using 48000 Hz when the
 * effect does not equalize at the given rate.
 */
#include "import.h"

#include "console.h"
#include "fit.h"
#include "fit_command.h"
#include "target.h"

namespace lumo_tool {

Gains import_file(const std::string& path, int sample_rate_hz, uint32_t device) {
  // The empty measurement path and zero smoothing leave the target as the fit's sole aim.
  FitSubject subject = read_fit_subject(path, "", "", 0);
  int rate = sample_rate_hz;
  if (!rate_is_equalized(rate)) {
    note("%s: fitted at 48000 Hz: at %d Hz the effect does not equalize", path.c_str(), rate);
    rate = 48000;
  }
  FitOptions options;
  options.device = device;
  const FitRun run = run_fit_model(subject, rate, options);
  report_fit(subject, run, rate, device, options.range_db);
  return run.fit.gains;
}

}  // namespace lumo_tool
