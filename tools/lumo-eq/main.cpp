// lumo-eq: runs the LUMO EQ effect library on a desktop the way the audio
// framework runs it on a phone, to hear, measure and check it.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audio_file.h"
#include "console.h"
#include "demo.h"
#include "effect_host.h"
#include "fit_command.h"
#include "import.h"
#include "options.h"
#include "process.h"
#include "response.h"

namespace lumo_tool {
namespace {

const char kMainHelp[] =
    "usage: lumo-eq COMMAND [options]\n"
    "\n"
    "Runs the LUMO EQ effect library (liblumo_eq.so) on a desktop exactly as the\n"
    "audio framework's effect factory loads and drives it.\n"
    "\n"
    "commands:\n"
    "  process IN OUT   equalize an audio file\n"
    "  response         measure the effect's frequency response and plot it\n"
    "  demo             generate a test programme, process it, plot the response\n"
    "  info             the library record and effect descriptor\n"
    "  presets          the named gain vectors\n"
    "  fit FILE         the best ten gains for a target curve\n"
    "\n"
    "options for every command:\n"
    "  --library PATH   the effect library (default: $LUMO_EQ_LIBRARY, else the\n"
    "                   liblumo_eq.so beside this program)\n"
    "  --quiet          print nothing but errors\n"
    "  --help           help for the command\n"
    "\n"
    "The library's own log goes to standard error from warnings up;\n"
    "LUMO_EQ_LOG=debug, info, warn, error or silent chooses how much.\n"
    "Exit codes: 0 done, 1 the run failed, 2 the command line is wrong.\n"
    "\n"
    "Run 'lumo-eq COMMAND --help' for a command's options.\n";

const char kGainsHelp[] =
    "  --gains g0,...,g9   ten band gains in dB, 31 Hz band first (0 switches a\n"
    "                      band off); bands: 31 63 125 250 500 1k 2k 4k 8k 16k Hz\n"
    "  --preset NAME       a named gain vector (see 'lumo-eq presets')\n"
    "  --import FILE       the gains fitted to a target curve in FILE, as\n"
    "                      'lumo-eq fit' finds them (see 'lumo-eq fit --help')\n";

const char kDeviceHelp[] =
    "  --device NAME       output device: earpiece, speaker, headset, headphone,\n"
    "                      bt-a2dp, usb, or a number (default headphone: every band\n"
    "                      applies; speaker switches the two lowest bands off)\n";

const char kProcessHelp[] =
    "usage: lumo-eq process IN OUT [options]\n"
    "\n"
    "Equalizes IN into OUT through the effect, buffer by buffer. Any format\n"
    "libsndfile reads (WAV, FLAC, AIFF, ...); OUT's extension picks its container\n"
    "and its samples match IN's unless --out-depth says otherwise. Mono is played\n"
    "through both sides and written back as mono. OUT appears only when complete.\n"
    "\n";
const char kProcessOptions[] =
    "  --format F          stream format the effect gets: float, 16, 8.24 or 32\n"
    "                      (default: 16 for 16-bit files, 32 for 24- and 32-bit,\n"
    "                      float for float files)\n"
    "  --frames N          buffer size in frames (default 960)\n"
    "  --accumulate        the output starts as the input and the effect adds to\n"
    "                      it (dry plus wet), as in the framework's accumulate mode\n"
    "  --pause-at S        send the pause request at S seconds (repeatable)\n"
    "  --gains-at S:g0,...,g9  change the gains at S seconds (repeatable)\n"
    "                      (both take effect with the first buffer that starts\n"
    "                      at or after S)\n"
    "  --out-depth D       OUT's samples: 16, 24, 32 or float\n";

const char kResponseHelp[] =
    "usage: lumo-eq response [options]\n"
    "\n"
    "Measures the magnitude response of the whole effect from the outside, with\n"
    "steady sines at -30 dBFS through the library, and compares it with the\n"
    "designed response (the ten band filters and the preamp offset).\n"
    "\n";
const char kResponseOptions[] =
    "  --rate HZ           sample rate (default 48000)\n"
    "  --out FILE          draw the plot into FILE.png or FILE.svg\n"
    "  --csv FILE          write frequency, measured and designed dB as CSV\n";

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

const char kPresetsHelp[] =
    "usage: lumo-eq presets\n"
    "\n"
    "Lists the named gain vectors that --preset accepts.\n";

struct OptionSpec {
  const char* name;
  bool takes_value;
};

struct Arguments {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;

  bool has(const std::string& name) const {
    for (const auto& o : options) {
      if (o.first == name) return true;
    }
    return false;
  }
  std::string value(const std::string& name, const std::string& fallback = "") const {
    std::string v = fallback;
    for (const auto& o : options) {
      if (o.first == name) v = o.second;
    }
    return v;
  }
  std::vector<std::string> values(const std::string& name) const {
    std::vector<std::string> v;
    for (const auto& o : options) {
      if (o.first == name) v.push_back(o.second);
    }
    return v;
  }
};

Arguments parse_arguments(const std::vector<std::string>& args, const std::string& command,
                          std::vector<OptionSpec> known_options) {
  known_options.push_back({"--library", true});
  known_options.push_back({"--quiet", false});
  known_options.push_back({"--help", false});
  Arguments out;
  bool only_positional = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (only_positional || a.size() < 2 || a[0] != '-') {
      out.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      only_positional = true;
      continue;
    }
    if (a == "-h") {
      out.options.emplace_back("--help", "");
      continue;
    }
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
      out.options.emplace_back(name, args[++i]);
    } else {
      usage_error(name + " needs a value");
    }
  }
  set_quiet(out.has("--quiet"));
  // The library logs to standard error from warnings up; quiet silences it
  // too, unless LUMO_EQ_LOG asks for its log explicitly.
  if (out.has("--quiet")) setenv("LUMO_EQ_LOG", "silent", 0);
  return out;
}

bool wants_help(const Arguments& args, const std::string& text) {
  if (!args.has("--help")) return false;
  std::fputs(text.c_str(), stdout);
  std::fputs("  --library PATH, --quiet, --help: as for every command (see 'lumo-eq --help')\n", stdout);
  return true;
}

void expect_positional(const Arguments& args, size_t count, const std::string& command) {
  if (args.positional.size() != count) {
    usage_error("'" + command + "' takes " + (count == 0 ? std::string("no file names") :
                                              count == 2 ? std::string("IN and OUT") : std::to_string(count)) +
                ", got " + std::to_string(args.positional.size()) + " (see 'lumo-eq " + command + " --help')");
  }
}

const std::vector<OptionSpec> kGainOptions = {{"--gains", true}, {"--preset", true}, {"--import", true}};

// The gain vector from --gains, --preset or --import (at most one of them);
// flat when none is given. `rate` gives the sample rate for the import
// report; it is asked only after the import file has parsed.
Gains gains_from(const Arguments& args, std::string* label, const std::function<int()>& rate) {
  const int sources = args.has("--gains") + args.has("--preset") + args.has("--import");
  if (sources > 1) usage_error("give one of --gains, --preset and --import");
  if (args.has("--gains")) {
    *label = "";
    return parse_gain_list("--gains", args.value("--gains"));
  }
  if (args.has("--preset")) {
    const Preset& preset = find_preset(args.value("--preset"));
    *label = std::string("preset ") + preset.name;
    return preset.gains;
  }
  if (args.has("--import")) {
    const std::string path = args.value("--import");
    *label = "fitted to " + path;
    return import_file(path, rate(), parse_device(args.value("--device", "headphone")));
  }
  *label = "flat";
  return Gains{};
}

std::string response_title(const Gains& gains, const std::string& label) {
  std::string title = "LUMO EQ response: gains " + gains_text(gains) + " dB";
  if (!label.empty()) title += " (" + label + ")";
  return title;
}

void print_centres(const Response& response) {
  say("%10s %12s %12s", "band (Hz)", "measured dB", "designed dB");
  for (const ResponsePoint& p : response.points) {
    if (p.band_centre) say("%10.0f %12.2f %12.2f", p.freq_hz, p.measured_db, p.designed_db);
  }
}

int cmd_process(const std::vector<std::string>& argv) {
  std::vector<OptionSpec> known_options = kGainOptions;
  known_options.insert(known_options.end(), {{"--device", true}, {"--format", true}, {"--frames", true}, {"--accumulate", false},
                             {"--pause-at", true}, {"--gains-at", true}, {"--out-depth", true}});
  const Arguments args = parse_arguments(argv, "process", known_options);
  if (wants_help(args, std::string(kProcessHelp) + kGainsHelp + kDeviceHelp + kProcessOptions)) return kExitOk;
  expect_positional(args, 2, "process");

  ProcessOptions options;
  options.input = args.positional[0];
  options.output = args.positional[1];
  options.device = parse_device(args.value("--device", "headphone"));
  if (args.has("--format")) options.format = parse_stream_format(args.value("--format"));
  options.frames = parse_count("--frames", args.value("--frames", "960"), 1, 65536);
  options.accumulate = args.has("--accumulate");
  for (const std::string& v : args.values("--pause-at")) options.pause_at.push_back(parse_seconds("--pause-at", v));
  for (const std::string& v : args.values("--gains-at")) options.gains_at.push_back(parse_timed_gains("--gains-at", v));
  if (args.has("--out-depth")) options.out_depth = parse_out_depth(args.value("--out-depth"));
  options.library = library_path(args.value("--library"));

  options.gains = gains_from(args, &options.gains_label, [&] { return AudioReader(options.input).sample_rate(); });

  const ProcessSummary summary = run_process(options);
  print_summary(options, summary);
  return kExitOk;
}

int cmd_response(const std::vector<std::string>& argv) {
  std::vector<OptionSpec> known_options = kGainOptions;
  known_options.insert(known_options.end(), {{"--device", true}, {"--rate", true}, {"--out", true}, {"--csv", true}});
  const Arguments args = parse_arguments(argv, "response", known_options);
  if (wants_help(args, std::string(kResponseHelp) + kGainsHelp + kDeviceHelp + kResponseOptions)) return kExitOk;
  expect_positional(args, 0, "response");

  const int rate = static_cast<int>(parse_count("--rate", args.value("--rate", "48000"), 8000, 384000));
  const uint32_t device = parse_device(args.value("--device", "headphone"));
  if (args.has("--out")) check_plot_path(args.value("--out"));
  std::string label;
  const Gains gains = gains_from(args, &label, [rate] { return rate; });
  if (!rate_is_equalized(rate)) {
    warn("the effect equalizes only at 44100 to 96000 Hz; at %d Hz it passes audio through unequalized", rate);
  }

  const EffectLibrary library(library_path(args.value("--library")));
  const Response response = measure_response(library, gains, rate, device);
  if (args.has("--csv")) write_response_csv(args.value("--csv"), response);
  if (args.has("--out")) draw_response_plot(args.value("--out"), response, response_title(gains, label), rate);
  say("response at %d Hz on %s, gains %s dB, measured with sines at %.1f dBFS:", rate, device_text(device).c_str(),
      gains_text(gains).c_str(), response.level_dbfs);
  print_centres(response);
  return kExitOk;
}

void make_folder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    fail("cannot create the folder '" + dir + "': " + std::strerror(errno));
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail("'" + dir + "' exists and is not a folder");
}

int cmd_demo(const std::vector<std::string>& argv) {
  const Arguments args = parse_arguments(argv, "demo", {{"--out-dir", true}, {"--preset", true}, {"--gains", true}});
  if (wants_help(args, kDemoHelp)) return kExitOk;
  expect_positional(args, 0, "demo");
  std::string label;
  Gains gains{};
  if (args.has("--gains") || args.has("--preset")) {
    gains = gains_from(args, &label, [] { return kDemoRateHz; });
  } else {
    gains = find_preset("loudness").gains;
    label = "preset loudness";
  }
  const std::string dir = args.value("--out-dir", "lumo-eq-demo");
  const std::string library_file = library_path(args.value("--library"));
  { const EffectLibrary check(library_file); }  // fail before writing anything
  make_folder(dir);

  // The programme goes through a 16-bit WAV file, as a user's audio would.
  const std::string input = dir + "/input.wav";
  const std::vector<float> programme = demo_programme();
  {
    AudioWriter writer(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kDemoRateHz, 2);
    std::vector<int16_t> samples(programme.size());
    convert_samples(SampleClass::kFloat, programme.data(), SampleClass::kInt16, samples.data(), samples.size());
    writer.write(samples.data(), static_cast<long long>(samples.size() / 2));
    writer.commit();
  }

  ProcessOptions options;
  options.input = input;
  options.output = dir + "/output.wav";
  options.gains = gains;
  options.gains_label = label;
  options.library = library_file;
  const ProcessSummary summary = run_process(options);

  const EffectLibrary library(library_file);
  const Response response = measure_response(library, gains, kDemoRateHz, options.device);
  const std::string plot = dir + "/response.png";
  draw_response_plot(plot, response, response_title(gains, label), kDemoRateHz);
  write_response_csv(dir + "/response.csv", response);

  say("lumo-eq demo: 6 s of beats, noise bursts, a 20 Hz to 20 kHz sweep and 1 s of digital silence");
  print_summary(options, summary);
  say("  wrote %s (programme), %s (result), %s and %s/response.csv", input.c_str(), options.output.c_str(),
      plot.c_str(), dir.c_str());
  return kExitOk;
}

std::string flags_text(uint32_t flags) {
  static const char* kTypes[] = {"insert", "auxiliary", "replace", "pre-processing", "post-processing"};
  static const char* kPositions[] = {"any position", "first in the chain", "last in the chain", "exclusive"};
  const uint32_t type = flags & EFFECT_FLAG_TYPE_MASK;
  std::string text = type < 5 ? kTypes[type] : "type " + std::to_string(type);
  text += std::string(", ") + kPositions[(flags & EFFECT_FLAG_INSERT_MASK) >> 3];
  if ((flags & EFFECT_FLAG_DEVICE_MASK) == EFFECT_FLAG_DEVICE_IND) text += ", told the output device";
  if ((flags & EFFECT_FLAG_AUDIO_MODE_MASK) == EFFECT_FLAG_AUDIO_MODE_IND) text += ", told the audio mode";
  if (flags & EFFECT_FLAG_VOLUME_MASK) text += ", volume bits " + std::to_string((flags & EFFECT_FLAG_VOLUME_MASK) >> 6);
  if (flags & EFFECT_FLAG_NO_PROCESS) text += ", never processes";
  return text;
}

std::string bounded(const char* text, size_t max) { return text ? std::string(text, strnlen(text, max)) : "(null)"; }

int cmd_fit(const std::vector<std::string>& argv) {
  const Arguments args = parse_arguments(argv, "fit", {{"--device", true}, {"--rate", true}, {"--range", true},
      {"--round", false}, {"--out", true}, {"--csv", true}, {"--write-preset", true}, {"--preset-dir", true}});
  if (wants_help(args, std::string(kFitHelp) + kDeviceHelp + "\n" + kTargetFileHelp)) return kExitOk;
  expect_positional(args, 1, "fit");
  FitCommand command;
  command.target_path = args.positional[0];
  command.sample_rate_hz = static_cast<int>(parse_count("--rate", args.value("--rate", "48000"), 8000, 384000));
  command.fit.device = parse_device(args.value("--device", "headphone"));
  if (args.has("--range")) command.fit.range_db = parse_range(args.value("--range"));
  command.fit.round = args.has("--round");
  command.plot_path = args.value("--out");
  command.csv_path = args.value("--csv");
  command.preset_name = args.value("--write-preset");
  command.preset_dir = args.value("--preset-dir");
  if (args.has("--preset-dir") && !args.has("--write-preset")) usage_error("--preset-dir goes with --write-preset");
  command.library = library_path(args.value("--library"));
  return run_fit(command);
}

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
  EffectInstance effect(library, setup);
  std::printf("instance    %s\n", effect.status_text().c_str());
  return kExitOk;
}

int cmd_presets(const std::vector<std::string>& argv) {
  const Arguments args = parse_arguments(argv, "presets", {});
  if (wants_help(args, kPresetsHelp)) return kExitOk;
  expect_positional(args, 0, "presets");
  std::printf("%-13s %-44s %8s  %s\n", "preset", "gains in dB (31 Hz ... 16 kHz)", "preamp", "");
  for (const Preset& p : presets()) {
    const double preamp = any_band_active(p.gains) ? preamp_offset_db(p.gains) : 0.0;
    std::printf("%-13s %-44s %+7.2f  %s\n", p.name, gains_text(p.gains).c_str(), preamp, p.description);
  }
  return kExitOk;
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Global options may come before the command.
  std::vector<std::string> leading;
  while (!args.empty() && args[0].size() > 1 && args[0][0] == '-' && args[0] != "--help" && args[0] != "-h") {
    leading.push_back(args[0]);
    args.erase(args.begin());
    if (leading.back() == "--library" && !args.empty()) {
      leading.push_back(args[0]);
      args.erase(args.begin());
    }
  }
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    if (args.empty() && leading.empty()) {
      std::fputs(kMainHelp, stderr);
      return kExitUsage;
    }
    std::fputs(kMainHelp, stdout);
    return kExitOk;
  }
  const std::string command = args[0];
  std::vector<std::string> rest(leading);
  rest.insert(rest.end(), args.begin() + 1, args.end());
  if (command == "process") return cmd_process(rest);
  if (command == "response") return cmd_response(rest);
  if (command == "demo") return cmd_demo(rest);
  if (command == "info") return cmd_info(rest);
  if (command == "presets") return cmd_presets(rest);
  if (command == "fit") return cmd_fit(rest);
  usage_error("unknown command '" + command + "' (commands: process, response, demo, info, presets, fit)");
}

}  // namespace
}  // namespace lumo_tool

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
