// lumo-eq: runs the LUMO EQ effect library on a desktop the way the audio
// framework runs it on a phone, to hear, measure and check it.
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_file.h"
#include "batch.h"
#include "console.h"
#include "demo.h"
#include "effect_host.h"
#include "fit_command.h"
#include "gain_limits.h"
#include "import.h"
#include "options.h"
#include "process.h"
#include "response.h"
#include "tune.h"

namespace lumo_tool {
namespace {

// Turns a command line into a call of one command function, and that function's result into the
// process exit code. main installs the interrupt handler and calls run, which collects the options
// standing before the command name and puts them ahead of the command's own arguments. The command
// function then splits that list with parse_arguments, answers a request for help, checks the
// values, and only after that starts the real work through the headers' helpers. Errors travel as
// exceptions and end in main, so the destructors of half-done work run before the message is
// printed.
const char kMainHelp[] =
    "usage: lumo-eq COMMAND [options]\n"
    "\n"
    "Runs the LUMO EQ effect library (liblumo_eq.so) on a desktop exactly as the\n"
    "audio framework's effect factory loads and drives it.\n"
    "\n"
    "commands:\n"
    "  process IN OUT   equalize an audio file (IN... --out-dir DIR: many at once)\n"
    "  response         measure the effect's frequency response and plot it\n"
    "  demo             generate a test programme, process it, plot the response\n"
    "  info             the library record and effect descriptor\n"
    "  presets          the named gain vectors\n"
    "  fit FILE         the best ten gains for a target curve\n"
    "  tune [FILE]      tune the equalizer live in a browser page\n"
    "\n"
    "options for every command:\n"
    "  --library PATH   the effect library (default: $LUMO_EQ_LIBRARY, else the\n"
    "                   liblumo_eq.so beside this program, else in ../lib)\n"
    "  --quiet          print nothing but errors and the warning that a run is\n"
    "                   not equalized\n"
    "  --help           help for the command\n"
    "  --version        the tool's version and the loaded library's record\n"
    "\n"
    "The library's own log goes to standard error from warnings up;\n"
    "LUMO_EQ_LOG=debug, info, warn, error or silent chooses how much.\n"
    "Exit codes: 0 done, 1 the run failed (in a batch: some file failed), 2 the\n"
    "command line is wrong, 130 interrupted (what was being written is removed);\n"
    "a server ('tune') ends with 0 on Ctrl-C, its normal end.\n"
    "An option may be given once; only --pause-at and --gains-at repeat.\n"
    "\n"
    "Run 'lumo-eq COMMAND --help' for a command's options.\n";

// Shared by the help of process and response, the two commands whose option tables start from
// kGainOptions. demo and tune accept fewer gain sources and describe them in their own text.
const char kGainsHelp[] =
    "  --gains g0,...,g9   ten band gains in dB, 31 Hz band first (0 switches a\n"
    "                      band off); bands: 31 63 125 250 500 1k 2k 4k 8k 16k Hz\n"
    "  --preset NAME       a named gain vector (see 'lumo-eq presets')\n"
    "  --import FILE       the gains fitted to a target curve in FILE, as\n"
    "                      'lumo-eq fit' finds them (see 'lumo-eq fit --help')\n"
    "                      Gains beyond +-40 dB are refused; beyond +-15 dB the\n"
    "                      limiters will work, and a warning says so.\n";

// Used in the help of process, response, fit and tune. The default named here is repeated as the
// fallback string of the --device lookups in those commands and in gains_from, so a new default
// has to be changed in all of them.
const char kDeviceHelp[] =
    "  --device NAME       output device: earpiece, speaker, headset, headphone,\n"
    "                      bt-a2dp, usb, or a number (default headphone: every band\n"
    "                      applies; speaker switches the two lowest bands off)\n";

// The help of process is in two parts because the shared gain and device texts go between them;
// the blank line at the end separates the prose from the first option.
const char kProcessHelp[] =
    "usage: lumo-eq process IN OUT [options]\n"
    "       lumo-eq process IN... --out-dir DIR [--ext EXT] [-j N] [options]\n"
    "\n"
    "Equalizes IN into OUT through the effect, buffer by buffer. Any format\n"
    "libsndfile reads (WAV, FLAC, AIFF, ...); OUT's extension picks its container\n"
    "and its samples match IN's unless --out-depth says otherwise. Mono is played\n"
    "through both sides and written back as mono. OUT appears only when complete\n"
    "(an existing OUT keeps its mode; a link is written through to its target).\n"
    "\n"
    "With every band off, OUT equals IN bit for bit (16-bit, 24-bit and float\n"
    "files in their own stream format) except where the effect itself acts: the\n"
    "silence gate fades in, across its whole length, the first buffer with sound\n"
    "after each silence long enough to mute it (silent buffers adding up to 5000\n"
    "frames, about 0.1 s at 48 kHz; silent means every sample below -120 dBFS),\n"
    "and fades the buffer where it mutes (whose samples are below -120 dBFS);\n"
    "--pause-at fades; --accumulate adds.\n"
    "\n"
    "The summary gives, for IN and OUT, the RMS and peak level and the samples\n"
    "that a conversion clipped (with a warning), the limiters' largest reduction\n"
    "(an estimate against the tool's own linear model of the band filters and\n"
    "the preamp offset), and when each --gains-at and --pause-at took effect.\n"
    "\n";
// The defaults quoted here are literals in cmd_process: 960 for --frames and the core count for
// -j. The text and those fallbacks must be changed together.
const char kProcessOptions[] =
    "  --format F          stream format the effect gets: float, 16, 8.24 or 32\n"
    "                      (default: 16 for 16-bit files, 32 for 24- and 32-bit,\n"
    "                      float for float files)\n"
    "  --frames N          buffer size in frames (default 960)\n"
    "  --accumulate        the output starts as the input and the effect adds to\n"
    "                      it (dry plus wet), as in the framework's accumulate mode;\n"
    "                      while bands are on the wet path is 2.5 ms late (the peak\n"
    "                      limiter's look-ahead), so the sum is a comb filter\n"
    "  --pause-at S        send the pause request at S seconds (repeatable)\n"
    "  --gains-at S:g0,...,g9  change the gains at S seconds (repeatable)\n"
    "                      (both take effect with the first buffer that starts\n"
    "                      at or after S)\n"
    "  --out-depth D       OUT's samples: 16, 24, 32 or float (default: IN's; when\n"
    "                      OUT's container cannot hold them, float for WAV and\n"
    "                      AIFF, 24-bit for FLAC, with a note); OGG, Opus and MP3\n"
    "                      are encoded at libsndfile's VBR quality 0.6 (0 to 1)\n"
    "  --out-dir DIR       a batch: every IN into DIR under its own base name, one\n"
    "                      summary line per file and a total; a failed file does\n"
    "                      not stop the others but makes the exit code 1\n"
    "  --ext EXT           the outputs' extension in a batch (default: each IN's)\n"
    "  -j N                files processed at once in a batch (default: the cores)\n";

const char kResponseHelp[] =
    "usage: lumo-eq response [options]\n"
    "\n"
    "Measures the magnitude response of the whole effect from the outside, with\n"
    "steady sines at -30 dBFS through the library, and compares it with the\n"
    "designed response (the ten band filters and the preamp offset).\n"
    "\n";
// The default of 48000 mirrors the fallback in cmd_response, which accepts whole rates from 8000
// to 384000 Hz.
const char kResponseOptions[] =
    "  --rate HZ           sample rate (default 48000)\n"
    "  --out FILE          draw the plot into FILE.png or FILE.svg\n"
    "  --csv FILE          write frequency, measured and designed dB as CSV ('-':\n"
    "                      standard output, instead of the report)\n"
    "Nothing is written unless the whole command succeeds.\n";

// Self-contained, unlike the help of process: demo takes no --import and no --device, so the
// shared fragments would promise options that its table refuses.
const char kDemoHelp[] =
    "usage: lumo-eq demo [options]\n"
    "\n"
    "Generates six seconds of test programme (beats with noise bursts, a tone\n"
    "sweep, a second of digital silence), processes it through the library,\n"
    "and writes input.wav, output.wav and the response plot into a folder.\n"
    "\n"
    "  --out-dir DIR       the folder (default ./lumo-eq-demo)\n"
    "  --preset NAME       the preset to use (default loudness)\n"
    "  --gains g0,...,g9   gains in dB instead of a preset\n";

const char kInfoHelp[] =
    "usage: lumo-eq info\n"
    "\n"
    "Shows the library record \"AELI\" and the effect descriptor as the framework's\n"
    "factory sees them, and the status text of a fresh instance.\n";

const char kTuneHelp[] =
    "usage: lumo-eq tune [FILE] [options]\n"
    "\n"
    "Serves a page on this machine's 127.0.0.1 for tuning the equalizer live:\n"
    "ten sliders, the device, the presets, the designed response (as 'lumo-eq\n"
    "response' draws it), an excerpt of FILE processed by the library exactly as\n"
    "'lumo-eq process' processes it, played with an A/B switch against the\n"
    "original, the fit of a target file (as 'lumo-eq fit') and the gains to take\n"
    "away. FILE is any audio file process reads; without one, the demo's\n"
    "programme. It prints the page's address, which holds a secret token: only\n"
    "requests with it (or the cookie it turns into) are answered.\n"
    "\n"
    "  --port N            the port on 127.0.0.1 (default: a free one)\n"
    "  --open              also open the page in the desktop's browser (xdg-open)\n"
    "                      when there is a display\n"
    "  --excerpt S:L       L seconds from S seconds (default 0:30, or all of a\n"
    "                      shorter file); L is at most 60, since every change\n"
    "                      processes the whole excerpt again\n"
    "  --range DB          the sliders go from -DB to +DB (default 15, at most 40)\n"
    "  --gains g0,...,g9   the gains to start from (default: every band off)\n"
    "  --preset NAME       a named gain vector to start from\n"
    "\n"
    "On a machine without a display, run 'lumo-eq tune --port P' there and\n"
    "'ssh -L P:127.0.0.1:P HOST' here, then open the printed address here (the\n"
    "same port on both ends, so that the page's host and port stay the ones the\n"
    "server answers).\n"
    "Ctrl-C, or the page's Quit, stops the server with exit code 0: the normal\n"
    "end of a server, not the 130 of an interrupted command.\n"
    "\n";

const char kPresetsHelp[] =
    "usage: lumo-eq presets\n"
    "\n"
    "Lists the named gain vectors that --preset accepts.\n";

// One row of a command's option table. The name includes its dashes and is compared with the whole
// text before any '='. The default of repeatable lets a row such as {"--rate", true} leave the
// third field out.
struct OptionSpec {
  const char* name;
  bool takes_value;
  bool repeatable = false;  // else given twice is an error, whatever the values
};

// The split command line. Options stay in a list of pairs, not a map, so that repeated ones keep
// all their values in the order given. A flag is stored with an empty value; has() is the way to
// ask for it.
struct Arguments {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;

  bool has(const std::string& name) const {
    for (const auto& o : options) {
      if (o.first == name) return true;
    }
    return false;
  }
  // Scans to the end, so the last occurrence wins, and returns the fallback only when the name is
  // absent. With the default fallback, an empty result for an option that takes a value means it
  // was not given, because parse_arguments refuses empty values.
  std::string value(const std::string& name, const std::string& fallback = "") const {
    std::string v = fallback;
    for (const auto& o : options) {
      if (o.first == name) v = o.second;
    }
    return v;
  }
  // Keeps command-line order and returns an empty list for an absent option, so callers can loop
  // over the result without asking has() first.
  std::vector<std::string> values(const std::string& name) const {
    std::vector<std::string> v;
    for (const auto& o : options) {
      if (o.first == name) v.push_back(o.second);
    }
    return v;
  }
};

// Sorts the arguments into file names and options by the command's table, to which it adds the
// options common to all commands. For process, {"in.wav", "--frames=480", "-j4"} gives the
// positional in.wav and the pairs (--frames, 480) and (-j, 4). It also applies --quiet for the
// whole process, so a command has to call it before it prints anything or loads the library.
Arguments parse_arguments(const std::vector<std::string>& args, const std::string& command,
                          std::vector<OptionSpec> known_options) {
  known_options.push_back({"--library", true});
  known_options.push_back({"--quiet", false});
  known_options.push_back({"--help", false});
  Arguments out;
  bool only_positional = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // File names and options may be mixed in any order. A lone "-" is shorter than two characters
    // and so counts as a file name; a command that cannot use it has to refuse it itself.
    if (only_positional || a.size() < 2 || a[0] != '-') {
      out.positional.push_back(a);
      continue;
    }
    // Everything after "--" is a file name, which is the way to pass a file whose own name begins
    // with a dash. The marker itself is dropped.
    if (a == "--") {
      only_positional = true;
      continue;
    }
    // Stored under the long name, so has("--help") is the one test for both spellings.
    if (a == "-h") {
      out.options.emplace_back("--help", "");
      continue;
    }
    // The attached form has no '=' to split at, so it is handled before the table lookup: "-j16"
    // stores "16". "-j=16" is left to the general path below.
    if (a.size() > 2 && a.compare(0, 2, "-j") == 0 && a[2] != '=') {  // -j4 as well as -j 4
      out.options.emplace_back("-j", a.substr(2));
      continue;
    }
    // Only the first '=' splits, so "--out=a=b.png" keeps "a=b.png" as its value. Without a '=',
    // eq is npos and substr returns the whole argument as the name.
    const size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    const OptionSpec* option = nullptr;
    for (const OptionSpec& s : known_options) {
      if (name == s.name) option = &s;
    }
    if (option == nullptr) {
      usage_error("unknown option '" + name + "' for '" + command + "' (see 'lumo-eq " + command + " --help')");
    }
    if (!option->takes_value) {
      if (eq != std::string::npos) usage_error(name + " takes no value");
      out.options.emplace_back(name, "");
    } else if (eq != std::string::npos) {
      out.options.emplace_back(name, a.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value even if it begins with a dash, which a gain list
      // starting with a negative number needs. The increment keeps the loop from reading it again
      // as an option.
      out.options.emplace_back(name, args[++i]);
    } else {
      usage_error(name + " needs a value");
    }
    // An empty value ("--out ''", "--csv=") is never meant as nothing.
    if (option->takes_value && out.options.back().second.empty()) usage_error(name + " needs a value, got ''");
    // The new pair is already in the list, so a count of 1 is the first use and 2 is a repeat.
    // Options given before the command are in the same list, so "lumo-eq --quiet info --quiet" is
    // refused as well.
    if (!option->repeatable && std::count_if(out.options.begin(), out.options.end(),
                                             [&](const auto& o) { return o.first == name; }) > 1) {
      usage_error(name + " is given twice; give it once");
    }
  }
  // Done here, once the whole line is parsed, so that the position of --quiet does not matter.
  set_quiet(out.has("--quiet"));
  // The library logs to standard error from warnings up; quiet silences it
  // too, unless LUMO_EQ_LOG asks for its log explicitly.
  if (out.has("--quiet")) setenv("LUMO_EQ_LOG", "silent", 0);
  return out;
}

// Returns true when the help has been printed, and the caller then ends with kExitOk. Commands ask
// this right after parsing and before they check file names or values, so that "lumo-eq process
// --help" works without IN and OUT.
bool wants_help(const Arguments& args, const std::string& text) {
  if (!args.has("--help")) return false;
  std::fputs(text.c_str(), stdout);
  std::fputs("  --library PATH, --quiet, --help: as for every command (see 'lumo-eq --help')\n", stdout);
  return true;
}

// Demands an exact number of file names. The counts 0 and 2 are put into words in the message;
// another count, such as the 1 of fit, is printed as a number.
void expect_positional(const Arguments& args, size_t count, const std::string& command) {
  if (args.positional.size() != count) {
    usage_error("'" + command + "' takes " + (count == 0 ? std::string("no file names") :
                                              count == 2 ? std::string("IN and OUT") : std::to_string(count)) +
                ", got " + std::to_string(args.positional.size()) + " (see 'lumo-eq " + command + " --help')");
  }
}

// The common start of the tables of process and response, which copy it and append their own rows.
const std::vector<OptionSpec> kGainOptions = {{"--gains", true}, {"--preset", true}, {"--import", true}};

// The gain vector from --gains, --preset or --import (at most one of them);
// flat when none is given. `rate` gives the sample rate for the import
// report; it is asked only after the import file has parsed.
Gains gains_from(const Arguments& args, std::string* label, const std::function<int()>& rate) {
  // Each has() adds 0 or 1, so more than one means the sources compete. A command whose table
  // lacks one of these options never gets it this far, because parse_arguments has refused it as
  // unknown.
  const int sources = args.has("--gains") + args.has("--preset") + args.has("--import");
  if (sources > 1) usage_error("give one of --gains, --preset and --import");
  if (args.has("--gains")) {
    *label = "";
    const Gains gains = parse_gain_list("--gains", args.value("--gains"));
    // The limit check follows the parsing directly, so each vector given by the user passes it
    // before a command can use it.
    check_gain_limits("--gains", gains);
    return gains;
  }
  if (args.has("--preset")) {
    const Preset& preset = find_preset(args.value("--preset"));
    *label = std::string("preset ") + preset.name;
    // The label is set before the check because it also serves as the name of the gains' source
    // there, where --gains passes its option name.
    check_gain_limits(*label, preset.gains);
    return preset.gains;
  }
  if (args.has("--import")) {
    const std::string path = args.value("--import");
    *label = "fitted to " + path;
    // This is the one branch that calls rate(), so process does not open its input here for the
    // other gain sources. The device is read again with the same fallback as in the commands; a
    // different one would fit the gains for a device other than the one they are used on.
    return import_file(path, rate(), parse_device(args.value("--device", "headphone")));
  }
  *label = "flat";
  return Gains{};
}

// The CSV and the plot get the whole response. This table skips the points not flagged as band
// centres, so it stays one row per band.
void print_centres(const Response& response) {
  say("%10s %12s %12s", "band (Hz)", "measured dB", "designed dB");
  for (const ResponsePoint& p : response.points) {
    if (p.band_centre) say("%10.0f %12.2f %12.2f", p.freq_hz, p.measured_db, p.designed_db);
  }
}

// Creates one level only: for "a/b" the folder "a" must exist already, else mkdir fails and the
// message carries the system's reason. An existing folder is accepted, and its contents are left
// alone. The mode 0777 is narrowed by the user's umask.
void make_folder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    fail("cannot create the folder '" + dir + "': " + std::strerror(errno));
  }
  // EEXIST is reported for a plain file of that name too, so the type has to be looked up. stat
  // follows links, so a link to a folder passes.
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail("'" + dir + "' exists and is not a folder");
}

// Handles one file or a batch with the same option parsing. The filled ProcessOptions either runs
// directly or becomes the settings that a BatchOptions carries for its list of inputs. Values are
// parsed before anything is written, so a mistyped option leaves no trace on disk.
int cmd_process(const std::vector<std::string>& argv) {
  std::vector<OptionSpec> known_options = kGainOptions;
  // The third field marks --pause-at and --gains-at as repeatable; the other rows leave it at
  // false.
  known_options.insert(known_options.end(), {{"--device", true}, {"--format", true}, {"--frames", true}, {"--accumulate", false},
                             {"--pause-at", true, true}, {"--gains-at", true, true}, {"--out-depth", true},
                             {"--out-dir", true}, {"--ext", true}, {"-j", true}});
  const Arguments args = parse_arguments(argv, "process", known_options);
  if (wants_help(args, std::string(kProcessHelp) + kGainsHelp + kDeviceHelp + kProcessOptions)) return kExitOk;
  // --out-dir alone switches to a batch, and it changes what the file names mean: in "process
  // a.wav b.wav" the second is written, while with --out-dir both are read.
  const bool batch = args.has("--out-dir");
  if (!batch && (args.has("--ext") || args.has("-j"))) usage_error("--ext and -j go with --out-dir");
  if (batch && args.positional.empty()) usage_error("'process --out-dir' needs one or more input files");
  if (!batch) expect_positional(args, 2, "process");
  // parse_arguments lets "-" through as a file name, so it is refused here, for inputs and output
  // alike.
  for (const std::string& file : args.positional) {
    if (file == "-") usage_error("'process' reads and writes files, not standard input or output ('-')");
  }

  ProcessOptions options;
  // The first name exists because both modes have just been checked for it. In a batch this is the
  // first of the inputs and output is left unset; the full list goes into BatchOptions below.
  options.input = args.positional[0];
  if (!batch) options.output = args.positional[1];
  options.device = parse_device(args.value("--device", "headphone"));
  if (args.has("--format")) options.format = parse_stream_format(args.value("--format"));
  options.frames = parse_count("--frames", args.value("--frames", "960"), 1, 65536);
  options.accumulate = args.has("--accumulate");
  for (const std::string& v : args.values("--pause-at")) options.pause_at.push_back(parse_seconds("--pause-at", v));
  // Each value holds a time and ten gains. The limit check looks at back(), the entry just added,
  // so it has to stay inside the loop.
  for (const std::string& v : args.values("--gains-at")) {
    options.gains_at.push_back(parse_timed_gains("--gains-at", v));
    check_gain_limits("--gains-at", options.gains_at.back().gains);
  }
  if (args.has("--out-depth")) options.out_depth = parse_out_depth(args.value("--out-depth"));
  options.library = library_path(args.value("--library"));

  // The input is opened for its sample rate only if the gains come from --import. In a batch the
  // first file's rate is the one used, because one gain vector is worked out for the whole run.
  options.gains = gains_from(args, &options.gains_label, [&] { return AudioReader(options.input).sample_rate(); });

  if (batch) {
    BatchOptions b;
    b.inputs = args.positional;
    b.out_dir = args.value("--out-dir");
    b.ext = args.value("--ext");
    // Both "--ext flac" and "--ext .flac" end up as "flac". An empty ext means the option was not
    // given.
    if (!b.ext.empty() && b.ext[0] == '.') b.ext.erase(0, 1);
    // hardware_concurrency may return 0 when the number of cores is unknown. Raising that to 1
    // keeps the default inside the range that parse_count accepts for -j.
    const long cores = std::max(1u, std::thread::hardware_concurrency());
    b.jobs = static_cast<int>(parse_count("-j", args.value("-j", std::to_string(cores)), 1, 1024));
    b.process = options;
    // The check comes before make_folder so that a refused batch does not leave a new folder
    // behind.
    check_batch(b);
    make_folder(b.out_dir);
    return run_batch(b);
  }
  const ProcessSummary summary = run_process(options);
  print_summary(options, summary);
  return kExitOk;
}

// Works in stages: check the values, reserve the output files, measure, write the temporary files,
// commit them, then report. The stages must keep this order for the promise in the help that
// nothing is written unless the command succeeds.
int cmd_response(const std::vector<std::string>& argv) {
  std::vector<OptionSpec> known_options = kGainOptions;
  known_options.insert(known_options.end(), {{"--device", true}, {"--rate", true}, {"--out", true}, {"--csv", true}});
  const Arguments args = parse_arguments(argv, "response", known_options);
  if (wants_help(args, std::string(kResponseHelp) + kGainsHelp + kDeviceHelp + kResponseOptions)) return kExitOk;
  expect_positional(args, 0, "response");

  const int rate = static_cast<int>(parse_count("--rate", args.value("--rate", "48000"), 8000, 384000));
  const uint32_t device = parse_device(args.value("--device", "headphone"));
  // The plot's path is checked ahead of the measurement, so a bad one is refused before time is
  // spent on it.
  if (args.has("--out")) check_plot_path(args.value("--out"));
  std::string label;
  const Gains gains = gains_from(args, &label, [rate] { return rate; });
  // The measurement still runs, since --rate accepts more than the effect equalizes: 192000 Hz
  // passes parse_count but lies above 96000 Hz. The message goes through warn_always because
  // --quiet must not hide that a run is not equalized.
  if (!rate_is_equalized(rate)) {
    warn_always("not equalized (rate %d Hz): the effect equalizes only at 44100 to 96000 Hz and passes audio "
                "through unequalized",
                rate);
  }

  // Nothing appears unless everything succeeds; "-" is standard output.
  const std::string csv = args.value("--csv");
  // With "-" no PendingFile is made for the CSV; it goes to standard output at the end, and the
  // report is left out.
  const bool csv_to_stdout = csv == "-";
  // A null pointer means the output was not asked for, and the steps below test for that. If an
  // exception leaves the function before the commits, these objects are destroyed uncommitted.
  std::unique_ptr<PendingFile> csv_file, plot_file;
  if (args.has("--csv") && !csv_to_stdout) csv_file = std::make_unique<PendingFile>(csv);
  if (args.has("--out")) plot_file = std::make_unique<PendingFile>(args.value("--out"));

  const EffectLibrary library(library_path(args.value("--library")));
  const Response response = measure_response(library, gains, rate, device);
  if (csv_file) {
    std::ofstream out(csv_file->temp());
    write_response_csv(out, response);
    // Closing flushes the buffered data, so a full disk may show in the stream's state only after
    // it. The test therefore has to follow close().
    out.close();
    if (!out) fail("cannot write '" + csv + "'");
  }
  if (plot_file) {
    // The format is taken from the extension of --out, since the drawing goes to a temporary path:
    // "svg" selects SVG and anything else PNG. The title shows the gains as they apply on the
    // chosen device, which can differ from the ones given.
    render_response_plot(plot_file->temp(), lower_extension(args.value("--out")) == "svg", response,
                         response_title(gains_on_device(gains, device), label, rate), rate);
  }
  // Both files are complete before the first commit, so a plot that fails to draw does not leave a
  // new CSV behind.
  if (csv_file) csv_file->commit();
  if (plot_file) plot_file->commit();
  if (csv_to_stdout) {
    write_response_csv(std::cout, response);
    // Without the flush, a write error could stay hidden in the buffer until after the command had
    // returned success.
    std::cout.flush();
    if (!std::cout) fail("cannot write the CSV to standard output");
    return kExitOk;  // the report would mix into the CSV
  }
  say("response at %d Hz on %s, gains %s dB, measured with sines at %.1f dBFS:", rate, device_text(device).c_str(),
      gains_text(gains).c_str(), response.level_dbfs);
  print_centres(response);
  return kExitOk;
}

int cmd_demo(const std::vector<std::string>& argv) {
  const Arguments args = parse_arguments(argv, "demo", {{"--out-dir", true}, {"--preset", true}, {"--gains", true}});
  if (wants_help(args, kDemoHelp)) return kExitOk;
  expect_positional(args, 0, "demo");
  std::string label;
  Gains gains{};
  // gains_from returns a flat vector when no source is given, which would make a dull demo, so
  // that case is handled apart. The label is spelled as gains_from would spell it for "--preset
  // loudness".
  if (args.has("--gains") || args.has("--preset")) {
    gains = gains_from(args, &label, [] { return kDemoRateHz; });
  } else {
    gains = find_preset("loudness").gains;
    label = "preset loudness";
  }
  const std::string dir = args.value("--out-dir", "lumo-eq-demo");
  const std::string library_file = library_path(args.value("--library"));
  { const EffectLibrary check(library_file); }  // fail before writing anything
  // Comes after the gains and the library have been checked, so a failure there creates no folder.
  make_folder(dir);

  // The programme goes through a 16-bit WAV file, as a user's audio would.
  const std::string input = dir + "/input.wav";
  {
    // The enclosing block destroys the writer before run_process opens the same path. If the
    // writer lived on, the file could be read before it was finished.
    AudioWriter writer(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kDemoRateHz, 2);
    write_demo_programme(writer);
  }

  ProcessOptions options;
  options.input = input;
  options.output = dir + "/output.wav";
  options.gains = gains;
  options.gains_label = label;
  options.library = library_file;
  const ProcessSummary summary = run_process(options);

  const EffectLibrary library(library_file);
  // demo has no --device option, so options.device still holds its default. Passing that field
  // here and to the title keeps processing, measurement and plot on the same device.
  const Response response = measure_response(library, gains, kDemoRateHz, options.device);
  const std::string plot = dir + "/response.png";
  draw_response_plot(plot, response, response_title(gains_on_device(gains, options.device), label, kDemoRateHz),
                     kDemoRateHz);
  write_response_csv(dir + "/response.csv", response);

  say("lumo-eq demo: 6 s of beats, noise bursts, a 20 Hz to 20 kHz sweep and 1 s of digital silence");
  print_summary(options, summary);
  // By its absolute path: a relative one means nothing once the user has
  // moved to another folder, or when run.sh ran the demo from the tree's top.
  std::string folder = std::filesystem::absolute(dir).lexically_normal().string();
  // Normalizing keeps a final slash: "/home/u/." becomes "/home/u/", which is printed as
  // "/home/u". The size test leaves the root "/" as it is.
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  say("  wrote input.wav (programme), output.wav (result), response.png and response.csv in %s", folder.c_str());
  return kExitOk;
}

// Turns the packed flag word of an effect descriptor into words. Each mask cuts out one field; the
// type and the insert position are always named, the others only when they say something.
std::string flags_text(uint32_t flags) {
  static const char* kTypes[] = {"insert", "auxiliary", "replace", "pre-processing", "post-processing"};
  static const char* kPositions[] = {"any position", "first in the chain", "last in the chain", "exclusive"};
  const uint32_t type = flags & EFFECT_FLAG_TYPE_MASK;
  // The type field can hold values beyond the five names, and those are printed as a number: 5
  // gives "type 5".
  std::string text = type < 5 ? kTypes[type] : "type " + std::to_string(type);
  // The insert field begins at bit 3, so the shift turns it into a table index: a field of 8
  // becomes 1, "first in the chain".
  text += std::string(", ") + kPositions[(flags & EFFECT_FLAG_INSERT_MASK) >> 3];
  if ((flags & EFFECT_FLAG_DEVICE_MASK) == EFFECT_FLAG_DEVICE_IND) text += ", told the output device";
  if ((flags & EFFECT_FLAG_AUDIO_MODE_MASK) == EFFECT_FLAG_AUDIO_MODE_IND) text += ", told the audio mode";
  if (flags & EFFECT_FLAG_VOLUME_MASK) text += ", volume bits " + std::to_string((flags & EFFECT_FLAG_VOLUME_MASK) >> 6);
  if (flags & EFFECT_FLAG_NO_PROCESS) text += ", never processes";
  return text;
}

// Copies at most max characters and stops at the first zero byte, so text from a library needs no
// terminator within that length. A null pointer gives "(null)", because a std::string cannot be
// built from one.
std::string bounded(const char* text, size_t max) { return text ? std::string(text, strnlen(text, max)) : "(null)"; }

// Only fills a FitCommand; run_fit does the work and supplies the exit code. A path left empty
// stands for an option not given, which is unambiguous because parse_arguments refuses empty
// values.
int cmd_fit(const std::vector<std::string>& argv) {
  const Arguments args = parse_arguments(argv, "fit", {{"--device", true}, {"--rate", true}, {"--range", true},
      {"--round", false}, {"--out", true}, {"--csv", true}, {"--write-preset", true}, {"--preset-dir", true},
      {"--measured", true}, {"--smooth", true}, {"--column", true}, {"--write-pipewire", true}});
  if (wants_help(args, std::string(kFitHelp) + kDeviceHelp + "\n" + kTargetFileHelp)) return kExitOk;
  FitCommand command;
  command.measured_path = args.value("--measured");
  // Without --measured there must be exactly one target file. With it the target may be left out,
  // but if any name is given there must still be just one, so two names are refused either way.
  if (command.measured_path.empty() || !args.positional.empty()) expect_positional(args, 1, "fit");
  if (!args.positional.empty()) command.target_path = args.positional[0];
  if (args.has("--smooth") && !args.has("--measured")) usage_error("--smooth goes with --measured");
  if (args.has("--smooth")) command.smooth_n = parse_smooth(args.value("--smooth"));
  command.column = args.value("--column");
  const std::string rate = args.value("--rate", "48000");
  char* rate_end = nullptr;
  const long rate_hz = std::strtol(rate.c_str(), &rate_end, 10);
  // strtol alone would take " 48000", "+48000" and "48000Hz". The digit test on the first
  // character refuses the first two, and the end pointer, which must stand on the terminator, the
  // third. A number too large for long comes back as LONG_MAX and fails the upper limit. rate[0]
  // is a real character since an empty value has been refused during parsing.
  if (!std::isdigit(static_cast<unsigned char>(rate[0])) || *rate_end != '\0' || rate_hz < kMinEqRateHz ||
      rate_hz > kMaxEqRateHz) {
    usage_error("--rate needs a whole number of Hz from 44100 to 96000 Hz (the rates the effect equalizes at), "
                "got '" + rate + "'");
  }
  command.sample_rate_hz = static_cast<int>(rate_hz);
  command.fit.device = parse_device(args.value("--device", "headphone"));
  // Without the option, range_db keeps the default that the fit settings start with.
  if (args.has("--range")) command.fit.range_db = parse_range(args.value("--range"));
  command.fit.round = args.has("--round");
  command.plot_path = args.value("--out");
  command.csv_path = args.value("--csv");
  command.preset_name = args.value("--write-preset");
  command.preset_dir = args.value("--preset-dir");
  // A folder without a preset name would have no effect, so it is refused instead of being
  // ignored.
  if (args.has("--preset-dir") && !args.has("--write-preset")) usage_error("--preset-dir goes with --write-preset");
  command.pipewire_path = args.value("--write-pipewire");
  command.library = library_path(args.value("--library"));
  return run_fit(command);
}

// Starts the desktop's browser on `url` without a shell; where there is no
// display, says to open it by hand.
void open_in_browser(const std::string& url) {
  // Either variable is enough: DISPLAY stands for X11 and WAYLAND_DISPLAY for Wayland. Having
  // neither is normal on a remote machine and so gives a note, not an error.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    note("no display: open the address in a browser");
    return;
  }
  // The spawn call wants an array of non-const pointers that ends in a null pointer, hence the
  // casts. The array points into url, which must stay alive until the call returns.
  std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // Searches PATH for the program and reports failure by its return value, not through errno. It
  // returns once the child is started, so the server does not wait for the browser.
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ) != 0) {
    warn("cannot start xdg-open: open the address in a browser");
  }
}

// Builds the server, prints its address and then blocks in run() until something stops it. A
// second thread links Ctrl-C to that stop. Both ways of stopping lead to kExitOk.
int cmd_tune(const std::vector<std::string>& argv) {
  const Arguments args = parse_arguments(argv, "tune", {{"--port", true}, {"--open", false}, {"--excerpt", true},
      {"--range", true}, {"--gains", true}, {"--preset", true}, {"--device", true}});
  if (wants_help(args, std::string(kTuneHelp) + kDeviceHelp)) return kExitOk;
  if (args.positional.size() > 1) usage_error("'tune' takes at most one audio file (see 'lumo-eq tune --help')");
  TuneOptions options;
  if (!args.positional.empty()) options.input = args.positional[0];
  // Port 0 is accepted and is also the fallback; it asks for a free port, so the real one is known
  // only from the server's address.
  options.port = static_cast<int>(parse_count("--port", args.value("--port", "0"), 0, 65535));
  if (args.has("--excerpt")) parse_excerpt(args.value("--excerpt"), &options.excerpt_start, &options.excerpt_length);
  if (args.has("--range")) options.range_db = parse_range(args.value("--range"));
  options.device = parse_device(args.value("--device", "headphone"));
  options.gains = gains_from(args, &options.gains_label, [] { return kDemoRateHz; });
  // A slider could not show a starting gain beyond its range, so such a vector is refused whether
  // it came from --gains or --preset. With a range of 15, a gain of 17.5 is refused and the
  // message proposes 18, the next whole number; a gain of exactly 15 passes.
  for (int j = 0; j < kBands; ++j) {
    if (std::fabs(options.gains[j]) > options.range_db) {
      usage_error("gain " + std::to_string(j + 1) + " (" + format_number(options.gains[j]) +
                  " dB) lies beyond the sliders' range; give --range " + format_number(std::ceil(std::fabs(options.gains[j]))));
    }
  }
  options.library = library_path(args.value("--library"));
  TuneServer server(options);
  std::printf("lumo-eq tune: %s\n", server.description().c_str());
  std::printf("open %s\n", server.address().c_str());
  std::printf("(Ctrl-C or the page's Quit stops the server)\n");
  // Standard output is held back in a buffer when it is a pipe or a file. As run() blocks, the
  // address would otherwise not be seen until the server had ended.
  std::fflush(stdout);
  if (args.has("--open")) open_in_browser(server.address());
  // Ctrl-C only sets a flag; this turns it into the server's end.
  std::atomic<bool> done{false};
  // Polls every 50 ms, so stop() is called from an ordinary thread and not from a signal handler,
  // where little is allowed. After Ctrl-C it is called again on each round until done is set, so
  // stop() must bear repeated calls, also while run() is returning.
  std::thread watcher([&] {
    while (!done) {
      if (interrupted()) server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  server.run();
  // run() may also have ended through the page's Quit, which the watcher does not notice, so the
  // flag is what ends its loop. The join is required: destroying a std::thread that is still
  // joinable terminates the program.
  done = true;
  watcher.join();
  return kExitOk;
}

// Prints from the outside in: the library record, the descriptor, then the status of an instance.
// The instance is created last, so the first two are already printed if its creation fails. r
// refers into library and is valid only while that object lives; d is a copy.
int cmd_info(const std::vector<std::string>& argv) {
  const Arguments args = parse_arguments(argv, "info", {});
  if (wants_help(args, kInfoHelp)) return kExitOk;
  expect_positional(args, 0, "info");
  const EffectLibrary library(library_path(args.value("--library")));
  const audio_effect_library_t& r = library.record();
  const effect_descriptor_t d = library.descriptor();
  std::printf("library     %s\n", library.path().c_str());
  std::printf("record      \"AELI\": tag 0x%08x ('AELT'), version %u.%u\n", r.tag, EFFECT_API_VERSION_MAJOR(r.version),
              EFFECT_API_VERSION_MINOR(r.version));
  std::printf("            name \"%s\", implementor \"%s\"\n", bounded(r.name, 256).c_str(),
              bounded(r.implementor, 256).c_str());
  // The version is tested before the field is touched, so create_effect_3_1 is not read from a
  // record that declares 3.0. From 3.1 on, a null pointer there is pointed out in the output.
  std::printf("            create_effect, release_effect, get_descriptor set; create_effect_3_1 %s\n",
              r.version >= EFFECT_MAKE_API_VERSION(3, 1) ? (r.create_effect_3_1 ? "set" : "null (but version 3.1!)")
                                                          : "not read at version 3.0");
  std::printf("descriptor  type %s\n", uuid_text(d.type).c_str());
  std::printf("            uuid %s\n", uuid_text(d.uuid).c_str());
  std::printf("            control interface %u.%u\n", EFFECT_API_VERSION_MAJOR(d.apiVersion),
              EFFECT_API_VERSION_MINOR(d.apiVersion));
  std::printf("            flags 0x%08x: %s\n", d.flags, flags_text(d.flags).c_str());
  std::printf("            cpu load %u (0.1 MIPS), memory %u KB\n", d.cpuLoad, d.memoryUsage);
  std::printf("            name \"%s\", implementor \"%s\"\n", bounded(d.name, sizeof d.name).c_str(),
              bounded(d.implementor, sizeof d.implementor).c_str());
  StreamSetup setup;
  // Declared after library, so it is destroyed before it; an instance must not outlive the library
  // whose code it runs.
  EffectInstance effect(library, setup);
  std::printf("instance    %s\n", effect.status_text().c_str());
  return kExitOk;
}

// Loads no library: the preamp column is computed by the tool from each preset's gains.
int cmd_presets(const std::vector<std::string>& argv) {
  const Arguments args = parse_arguments(argv, "presets", {});
  if (wants_help(args, kPresetsHelp)) return kExitOk;
  expect_positional(args, 0, "presets");
  std::printf("%-13s %-50s %8s  %s\n", "preset", "gains in dB (31 Hz ... 16 kHz)", "preamp", "");
  for (const Preset& p : presets()) {
    const double preamp = applied_offset_db(p.gains);
    std::printf("%-13s %-50s %+7.2f  %s\n", p.name, gains_text(p.gains).c_str(), preamp, p.description);
  }
  return kExitOk;
}

// The project's version and, when it loads, the library's own record.
int print_version(const std::vector<std::string>& leading) {
  // Printed and flushed before the library is loaded, so the tool's own version is shown even if
  // loading fails.
  std::printf("lumo-eq %s\n", LUMO_EQ_VERSION);
  std::string option;
  // run stores --library and its path as two neighbouring entries, so the value is the entry after
  // the name. If it is not there, option stays empty, which is also what the commands hand to
  // library_path when the option is missing.
  for (size_t i = 0; i + 1 < leading.size(); ++i) {
    if (leading[i] == "--library") option = leading[i + 1];
  }
  std::fflush(stdout);
  const EffectLibrary library(library_path(option));
  const audio_effect_library_t& r = library.record();
  std::printf("library %s: record version %u.%u, name \"%s\", implementor \"%s\"\n", library.path().c_str(),
              EFFECT_API_VERSION_MAJOR(r.version), EFFECT_API_VERSION_MINOR(r.version), bounded(r.name, 256).c_str(),
              bounded(r.implementor, 256).c_str());
  return kExitOk;
}

// Reads the options before the command name, picks the command and passes it those options
// followed by its own arguments. The result is the process exit code.
int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Global options may come before the command; anything else there is a
  // mistake, not a request for help.
  std::vector<std::string> leading;
  bool version = false;
  // Stops at the first argument that is not an option, which is the command, and at a request for
  // help, which is answered below. A lone "-" is too short to count as an option and is treated as
  // a command name.
  while (!args.empty() && args[0].size() > 1 && args[0][0] == '-' && args[0] != "--help" && args[0] != "-h") {
    const std::string a = args[0];
    args.erase(args.begin());
    if (a == "--version") {
      version = true;
    } else if (a == "--quiet") {
      leading.push_back(a);
    } else if (a == "--library" || a.rfind("--library=", 0) == 0) {
      if (a == "--library" && args.empty()) usage_error("--library needs a value");
      leading.push_back("--library");
      // Both spellings are stored as two entries, so later code meets only one form. The 10 is the
      // length of "--library=": from "--library=/tmp/x.so" it leaves "/tmp/x.so". The separate
      // value is erased from args only after it has been copied here.
      leading.push_back(a == "--library" ? args[0] : a.substr(10));
      if (a == "--library") args.erase(args.begin());
    } else {
      usage_error("unknown option '" + a.substr(0, a.find('=')) + "' (see 'lumo-eq --help')");
    }
  }
  // --version wins over a command that follows it: "lumo-eq --version process" prints the version
  // and processes nothing.
  if (version || (!args.empty() && args[0] == "--version")) return print_version(leading);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    // No command at all is a mistake, so the help goes to standard error with kExitUsage. Help
    // that was asked for goes to standard output and counts as success, so it can be piped to a
    // pager.
    if (args.empty()) {
      std::fputs(kMainHelp, stderr);
      return kExitUsage;
    }
    std::fputs(kMainHelp, stdout);
    return kExitOk;
  }
  const std::string command = args[0];
  // The leading options go in front of the command's own, so parse_arguments treats both alike and
  // notices an option given in both places.
  std::vector<std::string> rest(leading);
  rest.insert(rest.end(), args.begin() + 1, args.end());
  if (command == "process") return cmd_process(rest);
  if (command == "response") return cmd_response(rest);
  if (command == "demo") return cmd_demo(rest);
  if (command == "info") return cmd_info(rest);
  if (command == "presets") return cmd_presets(rest);
  if (command == "fit") return cmd_fit(rest);
  if (command == "tune") return cmd_tune(rest);
  // No return follows, so usage_error must not come back to its caller; the checks in the command
  // functions depend on this as well.
  usage_error("unknown command '" + command + "' (commands: process, response, demo, info, presets, fit, tune)");
}

}  // namespace
}  // namespace lumo_tool

// Catches what the commands throw and prints it under the program's name. ToolError has its own
// handler, placed first, because it carries the exit code to use; another standard exception ends
// with kExitFailure. The interrupt handler is installed before any command can begin writing.
int main(int argc, char** argv) {
  lumo_tool::install_interrupt_handler();
  try {
    return lumo_tool::run(argc, argv);
  } catch (const lumo_tool::ToolError& e) {
    std::fprintf(stderr, "lumo-eq: %s\n", e.what());
    return e.exit_code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumo-eq: %s\n", e.what());
    return lumo_tool::kExitFailure;
  }
}
