/*
 * Carries out the fit command, from its options to the report and the output files. run_fit checks
 * the rate and the output paths, reads the target and the optional measurement into a FitSubject,
 * and hands that to run_fit_model, which returns the gains, errors and warnings as a FitRun. Plot
 * and CSV also need measure_fit, which measures the fitted gains through the effect library and
 * puts every curve at a comparable level. Plot, CSV and PipeWire files are first written under
 * temporary names held by PendingFiles, so its commit must come after all of them are complete.
 */
#include "fit_command.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>

#include "audio_file.h"
#include "console.h"
#include "desktop/pipewire_conf.h"
#include "effect_host.h"
#include "lv2_preset.h"
#include "options.h"
#include "response.h"

namespace lumo_tool {

// The limits quoted in this text are plain words, not built from constants, so a change to a limit
// in the code has to be repeated here by hand.
const char kTargetFileHelp[] =
    "A target file is text in one of three forms:\n"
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
    "               filters are left out, and so are filters at or above the\n"
    "               Nyquist frequency (with a warning). 'LS 12dB' is the same\n"
    "               shelf. Filters that add up to more than +60 dB are refused.\n"
    "  graphic      'GraphicEQ: 20 -6.2; 21 -6.1; ...' (Hz and dB pairs, rising\n"
    "               in Hz): linear in dB over log frequency between its points,\n"
    "               held flat at the end values beyond its ends.\n"
    "  columns      a measured or target curve as measurement software exports\n"
    "               it: lines of frequency and dB (decimal numbers separated by\n"
    "               spaces, tabs, commas or semicolons; a decimal comma is\n"
    "               refused), comment lines starting with *, # or ;, and one\n"
    "               header line right before the data, whose names --column\n"
    "               chooses from (default: the second column). Read as a\n"
    "               graphic curve; its level is free (SPL is fine).\n"
    "Numbers are decimal; a unit may be attached (1000Hz, -2.5dB); tabs count as\n"
    "spaces, '#' starts a comment, UTF-16 with a byte-order mark is read. A\n"
    "gain beyond +-40 dB is refused; beyond +-15 dB it is warned about (the\n"
    "limiters will work). Every malformed line is reported with its number\n"
    "(the first 20).\n";

// The range default of 15 and maximum of 40 repeat kDefaultRangeDb and kMaxRangeDb from fit.h, and
// the 1/24 octave repeats kGridStepsPerOctave; keep the text in step with them.
const char kFitHelp[] =
    "usage: lumo-eq fit TARGET [options]\n"
    "       lumo-eq fit --measured MEASURED [TARGET] [options]\n"
    "\n"
    "Finds the ten band gains whose designed response (the band filters as\n"
    "the library designs them, in double) comes closest to the target curve in\n"
    "TARGET, and says how close. With --measured it fits the correction that\n"
    "takes the measured curve to TARGET (without TARGET: to flat), that is\n"
    "TARGET minus MEASURED. The fit minimises the mean squared difference\n"
    "in dB between the bands plus one free level and the target, on a grid of\n"
    "1/24 octave from 20 Hz to 20 kHz with every grid point weighted alike\n"
    "(each octave counts the same). It starts from several points (the centre\n"
    "reading, the target at the band centres, flat and five spread at random\n"
    "with a fixed seed). Among the fits within 0.01 dB RMS of the best it\n"
    "takes the quietest: the one whose whole response (the bands and the\n"
    "preamp offset) has the lowest peak, a peak at or below 0 dB counting as\n"
    "0 dB, and of those the smallest sum of |gain|. Gains below 0.05 dB are\n"
    "exactly 0 (the band off), so a flat target gives the flat preset.\n"
    "\n"
    "It prints the gains as a --gains line, the RMS and largest error over\n"
    "20 Hz to 20 kHz and over 100 Hz to 10 kHz beside those of the centre\n"
    "reading (what --import did before: a peak within a third of an octave\n"
    "of a band centre sets that band, other filters are left out, a graphic\n"
    "curve is read at the centres), each with its own best level; the level\n"
    "the target wants; the preamp offset the effect applies (the plot and\n"
    "the measurement use it); the effect's largest gain and where (a warning\n"
    "when it is above 0 dB: loud material will be limited); and the\n"
    "EFFECT_CMD_SET_PARAM gain vector. A band the range stops is named in a\n"
    "warning. --import with process (at IN's rate) and response (at --rate)\n"
    "fits the same way, in +-15 dB.\n"
    "\n"
    "  --measured FILE     the curve measured without the effect (columns)\n"
    "  --smooth 1/N        smooth the measured curve to 1/N octave first (the\n"
    "                      mean over log frequency; default 1/6) or 'off'\n"
    "  --column NAME       the dB column, by its header name, of every column\n"
    "                      file given\n"
    "  --range DB          gains within -DB to +DB (default 15, at most 40)\n"
    "  --round             round the gains to 0.1 dB (errors after rounding)\n"
    "  --rate HZ           the sample rate the bands are designed at, 44100 to\n"
    "                      96000 Hz (default 48000)\n"
    "  --out FILE          plot target, fit and the response measured through\n"
    "                      the library (with --measured: the measured curve,\n"
    "                      the correction and the predicted result) into\n"
    "                      FILE.png or FILE.svg\n"
    "  --csv FILE          the curves as CSV ('-': standard output, instead of\n"
    "                      the report)\n"
    "  --write-preset NAME an LV2 preset bundle of its own for the plugin\n"
    "                      (stereo and mono), in ~/.lv2\n"
    "  --preset-dir DIR    the folder for --write-preset instead of ~/.lv2\n"
    "  --write-pipewire FILE  a PipeWire filter-chain configuration with the\n"
    "                      fitted gains, a sink named 'LUMO EQ (NAME)' after\n"
    "                      the target file (refused if FILE exists)\n"
    "Output paths are checked before the fit; the files appear only when\n"
    "everything succeeded. With --quiet only the --gains line is printed.\n"
    "\n";

namespace {

// Four times as fine as the fit's grid of 24 steps: each plotted point lies about 0.7 % above the
// one before.
constexpr int kPlotStepsPerOctave = 96;
// The range mid_mean averages over. The plot's subtitle names the same 100 Hz to 10 kHz in plain
// text.
constexpr double kNormLowHz = 100.0, kNormHighHz = 10000.0;

// From 1000 Hz up the integer division keeps whole kilohertz only: 16000 gives "16 kHz", while a
// centre of 1500 would read "1 kHz".
std::string band_name(int band) {
  const int hz = kBandCentreHz[band];
  return hz >= 1000 ? std::to_string(hz / 1000) + " kHz" : std::to_string(hz) + " Hz";
}

// A path without a slash is returned as it is; one that ends in a slash gives an empty name.
std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only a count of exactly 1 takes the singular, so 0 gives "0 points". The plural is a bare s, so
// `one` must be a word that forms it that way.
std::string count_of(size_t n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

// The measured flag is tested before the graphic one, so a curve that carries both is described as
// measured.
std::string describe(const Target& t) {
  if (t.measured) return "measured curve, " + count_of(t.curve.size(), "point");
  if (t.graphic) return "graphic curve, " + count_of(t.curve.size(), "point");
  return "parametric, " + count_of(t.filters.size(), "filter");
}

// The mean over log frequency from 100 Hz to 10 kHz of `db_at`, on the
// fit's grid: the level a measured curve and its prediction are shown at.
template <typename F>
double mid_mean(const FitGrid& grid, F db_at) {
  // The grid's steps are equal in log frequency, so a plain average over its points is already the
  // mean over log frequency. The grid must have a point in the range, as the division has no guard
  // for a count of 0.
  double sum = 0.0;
  int count = 0;
  for (double f : grid.freq_hz) {
    // The 0.01 % of slack (99.99 Hz to 10001 Hz) keeps a point that rounding has put just outside
    // either end. The comma joins both updates into one statement, so the count rises only for
    // points that were summed.
    if (f >= kNormLowHz * 0.9999 && f <= kNormHighHz * 1.0001) sum += db_at(f), ++count;
  }
  return sum / count;
}

// The curves the plot and the CSV show. The target moves to the effect's
// level (its own preamp offset, not the fit's constant); against a
// measurement the correction does, and the target, the measurement and the
// predicted result (measurement plus the effect) sit at a 0 dB mean over
// 100 Hz to 10 kHz.
struct CurveShifts {
  double correction = 0.0;  // added to the correction (the target, without a measurement)
  double target = 0.0;      // added to the target against a measurement
  double measured = 0.0;    // added to the measured curve
  double predicted = 0.0;   // added to measured + effect
};

CurveShifts curve_shifts(const FitSubject& subject, const FitRun& run, const Gains& applied, int rate) {
  CurveShifts s;
  // preamp_gain is a linear factor, hence the 20 log10. With every band off the offset is taken as
  // 0 dB without asking for it.
  const double preamp = any_band_active(applied) ? 20.0 * std::log10(static_cast<double>(preamp_gain(applied))) : 0.0;
  // The target is about bands + level_db and the effect plays bands + preamp, so this difference
  // takes one to the other. With a target of 4 dB, a level of -2 dB and a preamp of -6 dB the band
  // gives 6 dB: the shift is -4 dB, and both curves land on 0 dB.
  s.correction = preamp - run.fit.errors.level_db;
  if (!subject.measured) return s;
  const Target& m = *subject.measured;
  const int n = subject.smooth_n;
  // Each shift is the negated mean of its own curve, so adding it brings that curve's mean to 0
  // dB.
  s.target = -mid_mean(run.grid, [&](double f) { return target_db(subject.target, f, rate); });
  s.measured = -mid_mean(run.grid, [&](double f) { return measured_curve_db(m, f, n); });
  // The prediction gets a mean of its own rather than the measurement's, so a constant level in
  // the effect's response drops out and only the shapes are compared.
  s.predicted = -mid_mean(run.grid, [&](double f) {
    return measured_curve_db(m, f, n) + designed_response_db(applied, f, rate);
  });
  return s;
}

// Every curve at one frequency, as the plot and the CSV show them.
struct CurvesAt {
  // All in dB with their shifts already added. Without a measurement the last two are 0 and stand
  // for nothing.
  double target, correction, measured, predicted;
};

CurvesAt curves_at(const FitSubject& subject, const CurveShifts& shift, const Gains& applied, double f, int rate) {
  const double t = target_db(subject.target, f, rate);
  // Without a measurement the correction is the target itself, so both fields get the same value.
  // The CSV and the plot leave out the zeros that follow.
  if (!subject.measured) return CurvesAt{t + shift.correction, t + shift.correction, 0.0, 0.0};
  const double m = measured_curve_db(*subject.measured, f, subject.smooth_n);
  // The correction is formed from the unshifted target and measurement, because level_db inside
  // shift.correction was fitted to that same difference. Using the curves shifted to a 0 dB mean
  // would count their levels twice.
  return CurvesAt{t + shift.target, t - m + shift.correction, m + shift.measured,
                  m + designed_response_db(applied, f, rate) + shift.predicted};
}

// `points` and `at` run in parallel: at[i] holds the curves at the frequency of points[i], and
// write_fit_csv relies on that.
struct FitCurves {
  std::vector<ResponsePoint> points;  // through the library
  std::vector<CurvesAt> at;
  double level_dbfs = 0.0;
  CurveShifts shift;
};

FitCurves measure_fit(const FitSubject& subject, const FitRun& run, const FitCommand& cmd) {
  const int rate = cmd.sample_rate_hz;
  // The designed curves use the gains as the output device leaves them, while measure_response
  // below gets the fitted gains together with the device.
  const Gains applied = gains_on_device(run.fit.gains, cmd.fit.device);
  FitCurves curves;
  curves.shift = curve_shifts(subject, run, applied, rate);
  const EffectLibrary library(cmd.library);
  const Response response = measure_response(library, run.fit.gains, rate, cmd.fit.device);
  curves.level_dbfs = response.level_dbfs;
  curves.points = response.points;
  // The deepest cut of the designed response. Starting at 0 means a response that only boosts is
  // judged by the level of the sines alone. Sines at -20 dBFS with a cut of -85 dB come out at
  // -105 dBFS, below the -100 limit, and bring the warning.
  double lowest = 0.0;
  for (const ResponsePoint& p : response.points) {
    curves.at.push_back(curves_at(subject, curves.shift, applied, p.freq_hz, rate));
    lowest = std::min(lowest, p.designed_db);
  }
  // The sines must stay well above the silence gate's threshold (1e-6,
  // -120 dBFS) wherever the effect cuts, or the measurement shows the gate.
  if (response.level_dbfs + lowest < -100.0) {
    warn("the fitted response spans so much that the sines were measured at %.1f dBFS (output down to %.1f "
         "dBFS): near the silence gate's threshold of -120 dBFS, the measured curve may not be the effect's",
         response.level_dbfs, response.level_dbfs + lowest);
  }
  return curves;
}

// `with_measured` has to agree with how the curves were made: the three extra columns mean
// something only if the subject had a measurement. The header and the rows both depend on it, so
// they keep the same number of columns.
void write_fit_csv(std::ostream& out, const FitCurves& c, bool with_measured) {
  out << "frequency_hz,target_db,fitted_db,library_db,band_centre";
  if (with_measured) out << ",measured_db,correction_db,predicted_db";
  out << "\n";
  char line[256];
  for (size_t i = 0; i < c.points.size(); ++i) {
    const ResponsePoint& p = c.points[i];
    const CurvesAt& a = c.at[i];
    // n is the length of this first part. The second call starts at line + n, over the terminating
    // null, so that both parts form one row, and it gets only the space that is left.
    int n = std::snprintf(line, sizeof line, "%.3f,%.4f,%.4f,%.4f,%d", p.freq_hz, a.target, p.designed_db,
                          p.measured_db, p.band_centre ? 1 : 0);
    if (with_measured) {
      std::snprintf(line + n, sizeof line - n, ",%.4f,%.4f,%.4f", a.measured, a.correction, a.predicted);
    }
    out << line << "\n";
  }
}

FitPlot fit_plot(const FitSubject& subject, const FitRun& run, const FitCurves& curves, const FitCommand& cmd) {
  FitPlot plot;
  const int rate = cmd.sample_rate_hz;
  const Gains applied = gains_on_device(run.fit.gains, cmd.fit.device);
  // The curves stop at 98 % of the Nyquist frequency, not at the 20 kHz where the fit's grid ends:
  // 23520 Hz at a rate of 48000, 21609 Hz at 44100.
  const double top = 0.98 * rate / 2.0;
  // Multiplying by a fixed ratio spaces the points evenly on a log frequency axis.
  for (double f = 20.0; f < top; f *= std::pow(2.0, 1.0 / kPlotStepsPerOctave)) {
    const CurvesAt a = curves_at(subject, curves.shift, applied, f, rate);
    plot.freq_hz.push_back(f);
    plot.target_db.push_back(a.target);
    plot.fitted_db.push_back(designed_response_db(applied, f, rate));
    // Without a measurement these three vectors stay empty; with one they have an entry for each
    // entry of freq_hz.
    if (subject.measured) {
      plot.user_measured_db.push_back(a.measured);
      plot.correction_db.push_back(a.correction);
      plot.predicted_db.push_back(a.predicted);
    }
  }
  // The points measured through the library have their own frequencies, so measured_db and
  // band_centre go with measured_hz and must not be indexed along with freq_hz.
  for (const ResponsePoint& p : curves.points) {
    plot.measured_hz.push_back(p.freq_hz);
    plot.measured_db.push_back(p.measured_db);
    plot.band_centre.push_back(p.band_centre);
  }
  plot.sample_rate_hz = rate;
  // snprintf cuts text that does not fit, so a very long file name shortens the title instead of
  // running past the buffer.
  char title[256], sub[400];
  const std::string name = subject.measured ? base_name(subject.measured_path) + " to " +
                                                  (subject.target_path.empty() ? std::string("flat")
                                                                               : base_name(subject.target_path))
                                            : base_name(subject.target_path);
  std::snprintf(title, sizeof title, "LUMO EQ fit of %s: RMS error %.2f dB (centre reading %.2f dB)", name.c_str(),
                run.fit.errors.rms_db, run.fit.centre_errors.rms_db);
  if (subject.measured) {
    const std::string smooth = subject.smooth_n > 0 ? " (1/" + std::to_string(subject.smooth_n) + " octave)" : "";
    std::snprintf(sub, sizeof sub,
                  "red: measured%s, green: predicted (measured + effect), grey: target, each at a 0 dB mean over "
                  "100 Hz-10 kHz\npurple: the correction, orange dashed: the fitted gains as designed, blue: "
                  "measured through the library at %.0f dBFS, %d Hz (all three at the effect's level)",
                  smooth.c_str(), curves.level_dbfs, rate);
  } else {
    std::snprintf(sub, sizeof sub,
                  "grey: target, moved %+.1f dB to the effect's level; orange dashed: fitted gains as designed; "
                  "blue: measured at %.0f dBFS, %d Hz",
                  curves.shift.correction, curves.level_dbfs, rate);
  }
  plot.title = title;
  plot.subtitle = sub;
  return plot;
}

// Files that appear together or not at all: each is written to a temporary
// file beside it, and all are renamed into place once every one is complete.
class PendingFiles {
 public:
  // Returns the temporary name the caller has to write to; `path` itself gets the content only at
  // commit().
  std::string add(const std::string& path) {
    pending_.push_back(std::make_unique<PendingFile>(path));
    return pending_.back()->temp();
  }
  // Call this once every temporary file is written and closed. The files are committed in the
  // order they were added, and the list is then emptied, so a second call does nothing.
  void commit() {
    for (const auto& p : pending_) p->commit();
    pending_.clear();
  }

 private:
  std::vector<std::unique_ptr<PendingFile>> pending_;
};

// Writes to `write_to`, the temporary name, but reports a failure under `path`, the name the user
// gave.
void write_text_file(const std::string& path, const std::string& write_to, const std::string& text) {
  std::ofstream out(write_to, std::ios::binary);
  out << text;
  // Closing before the test matters: buffered text may reach the disk only now, and a full disk
  // would go unnoticed if the stream were tested earlier. A failed open also leaves the stream in
  // a failed state, so the one test covers opening, writing and closing.
  out.close();
  if (!out) fail("cannot write '" + path + "'");
}

// The name a fit's outputs carry: the target file's (the measurement's when
// the target is flat), without folder and extension.
std::string subject_name(const FitCommand& cmd) {
  std::string name = base_name(cmd.target_path.empty() ? cmd.measured_path : cmd.target_path);
  const size_t dot = name.rfind('.');
  // Only the last extension goes: "room.target.txt" becomes "room.target". A dot in first place is
  // kept, as removing from there would leave an empty name.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

void refuse_existing(const std::string& path) {
  struct stat st {};
  // lstat does not follow symbolic links, so a link that points nowhere also counts as existing.
  // Any failure of lstat is taken to mean that the name is free.
  if (lstat(path.c_str(), &st) == 0) fail("--write-pipewire: '" + path + "' exists already; remove it or choose another name");
}

}  // namespace

// One point is enough, since a graphic curve is held at its end values beyond its ends: the target
// is 0 dB at every frequency, and the 1000 Hz has no influence.
Target flat_target() {
  Target t;
  t.source = "flat";
  t.graphic = true;
  t.curve = {{1000.0, 0.0}};
  return t;
}

std::string pipewire_config(const std::string& name, const Gains& gains, uint32_t device) {
  lumo_desktop::PipewireChain chain;
  chain.description = "LUMO EQ (" + name + ")";
  chain.node_name = "lumo_eq_" + name;
  for (int j = 0; j < kBands; ++j) chain.gains[j] = gains[j];
  // An exact comparison, not a test of one bit: any other device value, including a mask that
  // combines 0x2 with another bit, gives the chain without the loudspeaker setting.
  chain.loudspeaker = device == 0x2;
  return lumo_desktop::pipewire_filter_chain(chain);
}

// Binds make_fit_subject to files on disk. The checks live in that function, which takes the
// reader as a parameter and so works with other sources too.
FitSubject read_fit_subject(const std::string& target_path, const std::string& measured_path,
                            const std::string& column, int smooth_n) {
  return make_fit_subject(target_path, measured_path, column, smooth_n,
                          [](const std::string& path, const std::string& col) { return read_target_file(path, col); });
}

FitSubject make_fit_subject(const std::string& target_path, const std::string& measured_path, const std::string& column,
                            int smooth_n, const std::function<Target(const std::string&, const std::string&)>& read) {
  FitSubject s;
  s.smooth_n = smooth_n;
  s.target_path = target_path;
  s.measured_path = measured_path;
  if (!measured_path.empty()) {
    s.measured = read(measured_path, column);
    // The first `measured` is the optional curve, the second the flag on it that says it came from
    // columns. Parametric filters and GraphicEQ lines are refused here, before they can be
    // subtracted as if they had been measured.
    if (!s.measured->measured) {
      usage_error("--measured " + measured_path + ": a measurement is a file of columns (frequency and dB), not " +
                  (s.measured->graphic ? "a GraphicEQ line" : "Filter lines"));
    }
  }
  if (target_path.empty()) {
    s.target = flat_target();
  } else {
    // --column names the dB column of every column file given.
    s.target = read(target_path, column);
  }
  // Having a measurement is proof enough of a column file, because the check above has already
  // refused the other forms. The target needs its flag looked at, as it may be of any form.
  if (!column.empty() && !s.target.measured && !s.measured) {
    usage_error("--column " + column + ": no file given is a file of columns (frequency and dB)");
  }
  return s;
}

// Prints nothing itself: warnings are collected in the result, each prefixed with its file where
// it concerns one, and the caller decides how to show them.
FitRun run_fit_model(const FitSubject& subject, int rate, const FitOptions& options) {
  FitRun run;
  // The rate is passed along because some warnings depend on it, such as the one for filters at or
  // above the Nyquist frequency.
  for (const std::string& w : target_warnings(subject.target, rate)) {
    run.warnings.push_back(subject.target_path + ": " + w);
  }
  if (subject.measured) {
    for (const std::string& w : subject.measured->warnings) run.warnings.push_back(subject.measured_path + ": " + w);
  }
  // The pointer refers to the curve inside `subject` and is null without a measurement, in which
  // case the smoothing is passed as 0.
  run.grid = make_fit_grid(subject.target, rate, subject.measured ? &*subject.measured : nullptr,
                           subject.measured ? subject.smooth_n : 0);
  run.fit = fit_gains(run.grid, options);
  for (int band : run.fit.bands_at_limit) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "the %s band reached the limit of the range (+-%g dB): the target asks for more there than "
                  "--range allows",
                  band_name(band).c_str(), options.range_db);
    run.warnings.push_back(text);
  }
  for (int j = 0; j < kBands; ++j) {
    // The fit keeps gains within the range, so this warning needs a --range above 15: a fitted
    // 17.3 dB under --range 20 is reported, while the default range cannot get here.
    if (std::fabs(run.fit.gains[j]) > kWarnGainDb) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "the %s band's fitted gain %+.1f dB is beyond +-15 dB: the limiters will work on loud passages",
                    band_name(j).c_str(), static_cast<double>(run.fit.gains[j]));
      run.warnings.push_back(text);
    }
  }
  // Exactly 0 dB is not reported, which is also the peak when every band is off.
  if (run.fit.peak.db > 0.0) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "the effect's largest gain is %+.2f dB (at %.0f Hz): loud material will be limited there",
                  run.fit.peak.db, run.fit.peak.at_hz);
    run.warnings.push_back(text);
  }
  return run;
}

// Needs `device` and `range` to be those the fit was run with, as they are only printed and used
// for the preamp offset here. The warnings come first, ahead of the table.
void report_fit(const FitSubject& subject, const FitRun& run, int rate, uint32_t device, double range) {
  for (const std::string& w : run.warnings) warn("%s", w.c_str());
  const FitResult& fit = run.fit;
  const Gains applied = gains_on_device(fit.gains, device);
  if (subject.measured) {
    const std::string smooth = subject.smooth_n > 0 ? "smoothed to 1/" + std::to_string(subject.smooth_n) + " octave"
                                                    : "not smoothed";
    say("fit of %s (%s) to %s (%s), measured %s, at %d Hz on %s, gains within +-%g dB:",
        subject.measured_path.c_str(), describe(*subject.measured).c_str(),
        subject.target_path.empty() ? "a flat target" : subject.target_path.c_str(),
        subject.target_path.empty() ? "0 dB" : describe(subject.target).c_str(), smooth.c_str(), rate,
        device_text(device).c_str(), range);
  } else {
    say("fit of %s (%s) at %d Hz on %s, gains within +-%g dB:", subject.target_path.c_str(),
        describe(subject.target).c_str(), rate, device_text(device).c_str(), range);
  }
  say("  --gains %s", gain_list(fit.gains).c_str());
  const FitErrors& e = fit.errors;
  const FitErrors& c = fit.centre_errors;
  // Both columns come from FitErrors in which each set of gains has its own best level, so a
  // difference between them is one of shape and not of loudness.
  say("  %-26s %10s %16s", "error in dB (best level)", "fit", "centre reading");
  say("  %-26s %10.2f %16.2f", "RMS, 20 Hz to 20 kHz", e.rms_db, c.rms_db);
  say("  %-26s %10.2f %16.2f", "largest, 20 Hz to 20 kHz", e.max_db, c.max_db);
  say("  %-26s %10.2f %16.2f", "RMS, 100 Hz to 10 kHz", e.mid_rms_db, c.mid_rms_db);
  say("  %-26s %10.2f %16.2f", "largest, 100 Hz to 10 kHz", e.mid_max_db, c.mid_max_db);
  say("  the fit's largest error is at %.0f Hz", e.max_at_hz);
  // Computed from the gains as the device leaves them, since bands that stay off there must not
  // count towards the offset.
  const double preamp = applied_offset_db(applied);
  if (subject.measured) {
    // A measurement's level (SPL, say) says nothing of the effect's.
    say("  the effect applies its own preamp offset %+.2f dB", preamp);
  } else {
    say("  level the target wants over the bands %+.2f dB%s; the effect applies its own preamp offset %+.2f dB",
        e.level_db, subject.target.has_preamp ? " (the file's preamp included)" : "", preamp);
  }
  say("  the effect's largest gain: %+.2f dB at %.0f Hz", fit.peak.db, fit.peak.at_hz);
  say("  EFFECT_CMD_SET_PARAM %d (ten floats in dB): {%s}", kParamGains, c_float_list(fit.gains).c_str());
}

double parse_range(const std::string& text) {
  double v = 0.0;
  // Zero is refused and 40 accepted. Writing !(v > 0.0) rather than v <= 0.0 would turn away a NaN
  // as well.
  if (!read_finite_number(text, &v) || !(v > 0.0) || v > kMaxRangeDb) {
    usage_error("--range needs a number of dB above 0 and at most 40, got '" + text + "'");
  }
  return v;
}

// Returns N for "1/N" and 0 for "off", the value that means no smoothing throughout the fit.
// Control must not come back from usage_error, since no return follows it.
int parse_smooth(const std::string& text) {
  if (text == "off") return 0;
  if (text.compare(0, 2, "1/") == 0) {
    const std::string n = text.substr(2);
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(n.c_str(), &end, 10);
    // strtol would accept leading spaces and a sign, so the first character must be a digit: "1/
    // 6" and "1/+6" are refused. The test of *end refuses "1/6x", errno catches overflow, and the
    // lower bound keeps "1/0" from being read as off.
    if (!n.empty() && std::isdigit(static_cast<unsigned char>(n[0])) && *end == '\0' && errno == 0 && v >= 1 &&
        v <= 1000) {
      return static_cast<int>(v);
    }
  }
  usage_error("--smooth needs 1/N (N a whole number from 1, such as 1/6 for a sixth of an octave) or off, got '" +
              text + "'");
}

// The first check in run_fit, so an unsuitable rate is refused before any file is read or created.
void check_fit_rate(int rate) {
  if (!rate_is_equalized(rate)) {
    usage_error("--rate " + std::to_string(rate) +
                ": the effect equalizes only at 44100 to 96000 Hz, so there is nothing to fit at that rate");
  }
}

int run_fit(const FitCommand& cmd) {
  check_fit_rate(cmd.sample_rate_hz);
  // Every output is checked, and its temporary file made, before the fit.
  if (!cmd.plot_path.empty()) check_plot_path(cmd.plot_path);
  const bool csv_to_stdout = cmd.csv_path == "-";
  Lv2PresetBundle preset;
  if (!cmd.preset_name.empty()) {
    // The range is tested rather than the fitted gains, so the refusal comes before the fit and
    // does not depend on its outcome: gains within +-15 dB always fit the plugin's ports.
    if (cmd.fit.range_db > kPresetMaxGainDb) {
      usage_error("--write-preset needs --range 15 or less: the plugin's band ports go from -15 to +15 dB");
    }
    preset = plan_lv2_preset(cmd.preset_name, cmd.preset_dir);  // refuses before any work
  }
  if (!cmd.pipewire_path.empty()) {
    if (cmd.fit.range_db > kPresetMaxGainDb) {
      usage_error("--write-pipewire needs --range 15 or less: the plugin's band ports go from -15 to +15 dB");
    }
    refuse_existing(cmd.pipewire_path);
  }
  // The input is read before any temporary file is made, so a mistake in a target file is reported
  // before the output folders are touched.
  const FitSubject subject = read_fit_subject(cmd.target_path, cmd.measured_path, cmd.column, cmd.smooth_n);
  PendingFiles files;
  // An empty name means there is no temporary file for this output. The CSV has none either when
  // it goes to standard output.
  const std::string csv_temp = cmd.csv_path.empty() || csv_to_stdout ? "" : files.add(cmd.csv_path);
  const std::string plot_temp = cmd.plot_path.empty() ? "" : files.add(cmd.plot_path);
  const std::string pipewire_temp = cmd.pipewire_path.empty() ? "" : files.add(cmd.pipewire_path);

  const FitRun run = run_fit_model(subject, cmd.sample_rate_hz, cmd.fit);
  // Standard output belongs to the CSV here, so the report and the --gains line are both left out
  // and only the warnings are given.
  if (csv_to_stdout) {
    for (const std::string& w : run.warnings) warn("%s", w.c_str());
  } else {
    report_fit(subject, run, cmd.sample_rate_hz, cmd.fit.device, cmd.fit.range_db);
    // Quiet, the gains alone: what a script runs the fit for.
    if (is_quiet()) std::printf("--gains %s\n", gain_list(run.fit.gains).c_str());
  }

  // Kept outside the block because a CSV for standard output is printed only at the very end,
  // after the files are in place.
  std::string csv_text;
  // The effect library is loaded and measured only for a plot or a CSV; the report, the preset and
  // the PipeWire file need just the fit.
  if (!cmd.plot_path.empty() || !cmd.csv_path.empty()) {
    const FitCurves curves = measure_fit(subject, run, cmd);
    if (!cmd.csv_path.empty()) {
      std::ostringstream csv;
      write_fit_csv(csv, curves, subject.measured.has_value());
      csv_text = csv.str();
      if (!csv_to_stdout) write_text_file(cmd.csv_path, csv_temp, csv_text);
    }
    if (!cmd.plot_path.empty()) draw_fit_plot(cmd.plot_path, plot_temp, fit_plot(subject, run, curves, cmd));
  }
  if (!cmd.pipewire_path.empty()) {
    write_text_file(cmd.pipewire_path, pipewire_temp, pipewire_config(subject_name(cmd), run.fit.gains, cmd.fit.device));
    refuse_existing(cmd.pipewire_path);  // nor over one that appeared meanwhile
  }
  if (!cmd.preset_name.empty()) {
    // The preset bundle does not go through PendingFiles. It is written before the commit, while
    // the other outputs still have their temporary names.
    write_lv2_preset(preset, run.fit.gains);
    say("  wrote the LV2 preset '%s' into %s", cmd.preset_name.c_str(), preset.bundle_dir.c_str());
  }
  // The last step that touches the output files: the plot, CSV and PipeWire files get their final
  // names together here, and the messages and CSV text that follow assume it succeeded.
  files.commit();
  if (!cmd.pipewire_path.empty()) say("  wrote the PipeWire filter-chain sink 'LUMO EQ (%s)' into %s", subject_name(cmd).c_str(), cmd.pipewire_path.c_str());
  if (csv_to_stdout) {
    std::cout << csv_text;
    // Flushing before the test brings out a write error, such as a full disk behind a redirection,
    // that would otherwise show only after success had been returned.
    std::cout.flush();
    if (!std::cout) fail("cannot write the CSV to standard output");
  }
  return kExitOk;
}

}  // namespace lumo_tool
