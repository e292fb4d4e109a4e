#include "fit_command.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

#include "audio_file.h"
#include "console.h"
#include "effect_host.h"
#include "lv2_preset.h"
#include "options.h"
#include "response.h"

namespace lumo_tool {

const char kTargetFileHelp[] =
    "A target file is text in one of two forms:\n"
    "  parametric   'Preamp: -6.1 dB' and lines such as\n"
    "               'Filter 1: ON PK Fc 31 Hz Gain 5.8 dB Q 1.41'; types PK/PEQ\n"
    "               (peak), LS/LSC and HS/HSC (shelves), LP/LPQ and HP/HPQ (low-\n"
    "               and high-pass), NO (notch), AP (all-pass); Fc in Hz or kHz,\n"
    "               Gain in dB, and one of Q n, BW Oct n or (shelves) Slope S.\n"
    "               Each filter is the audio-cookbook biquad at the sample rate\n"
    "               in use; the filters and the preamp add up in dB. Without Q a\n"
    "               filter gets Q 0.7071 (for a shelf the same as slope S = 1);\n"
    "               BW Oct n is turned into the filter's alpha by the cookbook's\n"
    "               relation sin(w0) sinh(ln(2)/2 n w0/sin(w0)); a shelf's Slope\n"
    "               S is the cookbook's: S = 1 is the steepest slope whose gain\n"
    "               still changes monotonically, smaller S is gentler. OFF\n"
    "               filters are left out. 'LS 12dB' is the same shelf.\n"
    "  graphic      'GraphicEQ: 20 -6.2; 21 -6.1; ...' (Hz and dB pairs, rising\n"
    "               in Hz): linear in dB over log frequency between its points,\n"
    "               held flat at the end values beyond its ends.\n"
    "A gain beyond +-40 dB is refused; beyond +-15 dB it is warned about (the\n"
    "limiters will work). Every malformed line is reported with its number.\n";

const char kFitHelp[] =
    "usage: lumo-eq fit FILE [options]\n"
    "\n"
    "Finds the ten band gains whose designed response (the band filters as\n"
    "the library designs them, in double) comes closest to the target curve in\n"
    "FILE, and says how close. The fit minimises the mean squared difference\n"
    "in dB between the bands plus one free level and the target, on a grid of\n"
    "1/24 octave from 20 Hz to 20 kHz with every grid point weighted alike\n"
    "(each octave counts the same). Among the fits within 0.01 dB RMS of the\n"
    "best, it takes the one with the smallest largest boost. It starts from\n"
    "several points (the centre reading, the target at the band centres, flat\n"
    "and five spread at random with a fixed seed).\n"
    "\n"
    "It prints the gains as a --gains line, the RMS and largest error over\n"
    "20 Hz to 20 kHz and over 100 Hz to 10 kHz beside those of the centre\n"
    "reading (what --import did before: a peak within a third of an octave\n"
    "of a band centre sets that band, other filters are left out, a graphic\n"
    "curve is read at the centres), each with its own best level; the level\n"
    "the target wants; the preamp offset the effect applies (the plot and\n"
    "the measurement use it); and the EFFECT_CMD_SET_PARAM gain vector. A\n"
    "band the range stops is named in a warning. --import with process (at\n"
    "IN's rate) and response (at --rate) fits the same way, in +-15 dB.\n"
    "\n"
    "  --range DB          gains within -DB to +DB (default 15, at most 40)\n"
    "  --round             round the gains to 0.1 dB (errors after rounding)\n"
    "  --rate HZ           the sample rate the bands are designed at, 44100 to\n"
    "                      96000 (default 48000)\n"
    "  --out FILE          plot target, fit and the response measured through\n"
    "                      the library into FILE.png or FILE.svg\n"
    "  --csv FILE          the three curves as CSV\n"
    "  --write-preset NAME an LV2 preset bundle of its own for the plugin\n"
    "                      urn:lumo-eq:eq (the ten band ports), in ~/.lv2\n"
    "  --preset-dir DIR    the folder for --write-preset instead of ~/.lv2\n"
    "\n";

namespace {

constexpr int kPlotStepsPerOctave = 96;

std::string band_name(int band) {
  const int hz = kBandCentreHz[band];
  return hz >= 1000 ? std::to_string(hz / 1000) + " kHz" : std::to_string(hz) + " Hz";
}

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string gain_list(const Gains& g) {
  std::string out;
  for (int j = 0; j < kBands; ++j) out += (j ? "," : "") + format_number(g[j]);
  return out;
}

// The curves the plot and the CSV show, at the measured frequencies: the
// target moved to the effect's level (its own preamp offset, not the fit's
// constant), the fitted gains as designed, and the measurement.
struct FitCurves {
  std::vector<double> freq_hz, target_db, fitted_db, measured_db;
  std::vector<bool> band_centre;
  double level_dbfs = 0.0;
  double target_shift_db = 0.0;
};

FitCurves measure_fit(const Target& target, const FitResult& fit, const FitCommand& cmd) {
  const int rate = cmd.sample_rate_hz;
  const Gains applied = gains_on_device(fit.gains, cmd.fit.device);
  const double preamp = any_band_active(applied) ? 20.0 * std::log10(static_cast<double>(preamp_gain(applied))) : 0.0;
  FitCurves curves;
  curves.target_shift_db = preamp - fit.errors.level_db;
  const EffectLibrary library(cmd.library);
  const Response response = measure_response(library, fit.gains, rate, cmd.fit.device);
  curves.level_dbfs = response.level_dbfs;
  for (const ResponsePoint& p : response.points) {
    curves.freq_hz.push_back(p.freq_hz);
    curves.target_db.push_back(target_db(target, p.freq_hz, rate) + curves.target_shift_db);
    curves.fitted_db.push_back(p.designed_db);
    curves.measured_db.push_back(p.measured_db);
    curves.band_centre.push_back(p.band_centre);
  }
  // The sines must stay well above the silence gate's threshold (1e-6,
  // -120 dBFS) wherever the effect cuts, or the measurement shows the gate.
  double lowest = 0.0;
  for (double d : curves.fitted_db) lowest = std::min(lowest, d);
  if (response.level_dbfs + lowest < -100.0) {
    warn("the fitted response spans so much that the sines were measured at %.1f dBFS (output down to %.1f "
         "dBFS): near the silence gate's threshold of -120 dBFS, the measured curve may not be the effect's",
         response.level_dbfs, response.level_dbfs + lowest);
  }
  return curves;
}

void write_fit_csv(const std::string& path, const std::string& write_to, const FitCurves& c) {
  std::ofstream out(write_to);
  out << "frequency_hz,target_db,fitted_db,measured_db,band_centre\n";
  char line[160];
  for (size_t i = 0; i < c.freq_hz.size(); ++i) {
    std::snprintf(line, sizeof line, "%.3f,%.4f,%.4f,%.4f,%d\n", c.freq_hz[i], c.target_db[i], c.fitted_db[i],
                  c.measured_db[i], c.band_centre[i] ? 1 : 0);
    out << line;
  }
  out.close();
  if (!out) fail("cannot write '" + path + "'");
}

// Files that appear together or not at all: each is written to a temporary
// file beside it, and all are renamed into place once every one is complete.
class PendingFiles {
 public:
  std::string add(const std::string& path) {
    pending_.push_back(std::make_unique<PendingFile>(path));
    return pending_.back()->temp();
  }
  void commit() {
    for (const auto& p : pending_) p->commit();
    pending_.clear();
  }

 private:
  std::vector<std::unique_ptr<PendingFile>> pending_;
};

}  // namespace

void report_fit(const Target& target, const FitResult& fit, const std::string& path, int rate, uint32_t device,
                double range) {
  for (const std::string& w : target.warnings) warn("%s: %s", path.c_str(), w.c_str());
  for (const TargetFilter& f : target.filters) {
    if (f.fc_hz >= 0.5 * rate) {
      warn("%s: %s is at or above the Nyquist frequency of %d Hz: left out", path.c_str(), f.name.c_str(), rate);
    }
  }
  for (int band : fit.bands_at_limit) {
    warn("the %s band reached the limit of the range (+-%g dB): the target asks for more there than --range allows",
         band_name(band).c_str(), range);
  }
  for (int j = 0; j < kBands; ++j) {
    if (std::fabs(fit.gains[j]) > kWarnGainDb) {
      warn("the %s band's fitted gain %+.1f dB is beyond +-15 dB: the limiters will work on loud passages",
           band_name(j).c_str(), static_cast<double>(fit.gains[j]));
    }
  }
  const Gains applied = gains_on_device(fit.gains, device);
  say("fit of %s (%s, %zu %s) at %d Hz on %s, gains within +-%g dB:", path.c_str(),
      target.graphic ? "graphic curve" : "parametric", target.graphic ? target.curve.size() : target.filters.size(),
      target.graphic ? "points" : "filters", rate, device_text(device).c_str(), range);
  say("  --gains %s", gain_list(fit.gains).c_str());
  const FitErrors& e = fit.errors;
  const FitErrors& c = fit.centre_errors;
  say("  %-26s %10s %16s", "error in dB (best level)", "fit", "centre reading");
  say("  %-26s %10.2f %16.2f", "RMS, 20 Hz to 20 kHz", e.rms_db, c.rms_db);
  say("  %-26s %10.2f %16.2f", "largest, 20 Hz to 20 kHz", e.max_db, c.max_db);
  say("  %-26s %10.2f %16.2f", "RMS, 100 Hz to 10 kHz", e.mid_rms_db, c.mid_rms_db);
  say("  %-26s %10.2f %16.2f", "largest, 100 Hz to 10 kHz", e.mid_max_db, c.mid_max_db);
  say("  the fit's largest error is at %.0f Hz", e.max_at_hz);
  const double preamp = applied_offset_db(applied);
  say("  level the target wants over the bands %+.2f dB%s; the effect applies its own preamp offset %+.2f dB",
      e.level_db, target.has_preamp ? " (the file's preamp included)" : "", preamp);
  // C float literals that read back as exactly these floats.
  std::string floats;
  for (int j = 0; j < kBands; ++j) floats += (j ? ", " : "") + decimal_literal(fit.gains[j]) + "f";
  say("  EFFECT_CMD_SET_PARAM %d (ten floats in dB): {%s}", kParamGains, floats.c_str());
}

double parse_range(const std::string& text) {
  double v = 0.0;
  if (!read_finite_number(text, &v) || !(v > 0.0) || v > kMaxRangeDb) {
    usage_error("--range needs a number of dB above 0 and at most 40, got '" + text + "'");
  }
  return v;
}

void check_fit_rate(int rate) {
  if (!rate_is_equalized(rate)) {
    usage_error("--rate " + std::to_string(rate) +
                ": the effect equalizes only at 44100 to 96000 Hz, so there is nothing to fit at that rate");
  }
}

int run_fit(const FitCommand& cmd) {
  check_fit_rate(cmd.sample_rate_hz);
  if (!cmd.plot_path.empty()) check_plot_path(cmd.plot_path);
  Lv2PresetBundle preset;
  if (!cmd.preset_name.empty()) {
    if (cmd.fit.range_db > kPresetMaxGainDb) {
      usage_error("--write-preset needs --range 15 or less: the plugin's band ports go from -15 to +15 dB");
    }
    preset = plan_lv2_preset(cmd.preset_name, cmd.preset_dir);  // refuses before any work
  }
  const Target target = read_target_file(cmd.target_path);
  const FitGrid grid = make_fit_grid(target, cmd.sample_rate_hz);
  const FitResult fit = fit_gains(grid, cmd.fit);
  report_fit(target, fit, cmd.target_path, cmd.sample_rate_hz, cmd.fit.device, cmd.fit.range_db);

  PendingFiles files;
  if (!cmd.plot_path.empty() || !cmd.csv_path.empty()) {
    const FitCurves curves = measure_fit(target, fit, cmd);
    if (!cmd.csv_path.empty()) write_fit_csv(cmd.csv_path, files.add(cmd.csv_path), curves);
    if (!cmd.plot_path.empty()) {
      FitPlot plot;
      const int rate = cmd.sample_rate_hz;
      const Gains applied = gains_on_device(fit.gains, cmd.fit.device);
      const double top = 0.98 * rate / 2.0;
      for (double f = 20.0; f < top; f *= std::pow(2.0, 1.0 / kPlotStepsPerOctave)) {
        plot.freq_hz.push_back(f);
        plot.target_db.push_back(target_db(target, f, rate) + curves.target_shift_db);
        plot.fitted_db.push_back(designed_response_db(applied, f, rate));
      }
      plot.measured_hz = curves.freq_hz;
      plot.measured_db = curves.measured_db;
      plot.band_centre = curves.band_centre;
      plot.sample_rate_hz = rate;
      char title[256], sub[256];
      std::snprintf(title, sizeof title, "LUMO EQ fit of %s: RMS error %.2f dB (centre reading %.2f dB)",
                    base_name(cmd.target_path).c_str(), fit.errors.rms_db, fit.centre_errors.rms_db);
      std::snprintf(sub, sizeof sub,
                    "grey: target, moved %+.1f dB to the effect's level; orange dashed: fitted gains as designed; "
                    "blue: measured at %.0f dBFS, %d Hz",
                    curves.target_shift_db, curves.level_dbfs, cmd.sample_rate_hz);
      plot.title = title;
      plot.subtitle = sub;
      draw_fit_plot(cmd.plot_path, files.add(cmd.plot_path), plot);
    }
  }
  if (!cmd.preset_name.empty()) {
    write_lv2_preset(preset, fit.gains);
    say("  wrote the LV2 preset '%s' into %s", cmd.preset_name.c_str(), preset.bundle_dir.c_str());
  }
  files.commit();
  return kExitOk;
}

}  // namespace lumo_tool
