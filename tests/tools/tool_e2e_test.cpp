// lumo-eq run as a user runs it, on small files generated here, against the
// real library: error cases, bit-exact pass-through, the stream-format
// conversions, accumulate, timed pause and gain changes, the measured
// response against the design, and the demo.
#include "tool_run.h"

#include "console.h"

namespace {

using namespace tool_test;

// ---- Errors -------------------------------------------------------------------

TEST_F(ToolRun, EveryErrorNamesItsCauseExitsNonZeroAndLeavesNoOutput) {
  const std::vector<float> x = noise(4800 * 2, 0.3f);
  const std::vector<int16_t> s = to16(x);
  write_file(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, s.data(), 4800, 's');
  const std::vector<float> six = noise(4800 * 3, 0.3f);
  write_file(path("three.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 3, six.data(), 4800, 'f');
  std::ofstream(path("notes.wav")) << "these are not samples\n";
  fs::create_directory(path("folder.wav"));
  const std::vector<std::string> before = entries();

  struct Row {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  };
  const std::string in = path("in.wav"), out = path("out.wav");
  const std::vector<Row> rows = {
      {{"process", path("missing.wav"), out}, 1, "cannot open input"},
      {{"process", path("folder.wav"), out}, 1, "it is a directory"},
      {{"process", path("notes.wav"), out}, 1, "is not an audio file"},
      {{"process", path("three.wav"), out}, 1, "has 3 channels"},
      {{"process", in, out, "--gains", "1,2,3,4,5,6,7,8,9"}, 2, "needs ten gains"},
      {{"process", in, out, "--gains", "0,0,0,nan,0,0,0,0,0,0"}, 2, "not a finite number"},
      {{"process", in, out, "--gains", "0,0,0,0,0,0,0,0,0,inf"}, 2, "not a finite number"},
      {{"process", in, out, "--preset", "thunder"}, 2, "unknown preset 'thunder'"},
      {{"process", in, out, "--device", "hdmi"}, 2, "unknown device 'hdmi'"},
      {{"process", in, out, "--format", "24"}, 2, "--format must be"},
      {{"process", in, out, "--frames", "0"}, 2, "--frames needs a whole number"},
      {{"process", in, out, "--preset", "flat", "--gains", "0,0,0,0,0,0,0,0,0,0"}, 2, "give one of"},
      {{"process", in, out, "--bogus"}, 2, "unknown option '--bogus'"},
      {{"process", in}, 2, "takes IN and OUT"},
      {{"process", in, path("out.xyz")}, 2, "cannot tell the output container"},
      {{"process", in, path("out.flac"), "--out-depth", "float"}, 2, "cannot hold float samples"},
      {{"process", in, in}, 2, "is the input file"},
      {{"process", in, out, "--library", path("none.so")}, 1, "cannot load the effect library"},
      {{"process", in, out, "--library", FAKE_NO_RECORD_PATH}, 1, "has no library record \"AELI\""},
      {{"process", in, out, "--library", FAKE_BAD_TAG_PATH}, 1, "wrong library record: tag 0x12345678"},
      {{"info", "--library", FAKE_BAD_TAG_PATH}, 1, "wrong library record"},
      {{"response", "--rate", "12x"}, 2, "--rate needs a whole number"},
      {{"response", "--out", path("plot.jpg")}, 2, "--out must name a .png or .svg"},
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{"--foo"}, 2, "unknown option '--foo'"},
      {{"process", in, out, "--gains", "1e30,0,0,0,0,0,0,0,0,0"}, 2, "31 Hz band's gain 1e+30 dB is beyond ±40 dB"},
      {{"process", in, out, "--gains", "0,0,0,0,0,0,0,0,0,100"}, 2, "16 kHz band's gain 100 dB is beyond ±40 dB"},
      {{"process", in, out, "--gains-at", "0.05:0,0,0,0,-41,0,0,0,0,0"}, 2, "--gains-at: the 500 Hz band's gain -41"},
      {{"process", in, out, "--preset", "vocal", "--preset", "flat"}, 2, "--preset is given twice"},
      {{"response", "--out", path("nodir/x.png"), "--csv", path("y.csv")}, 1, "cannot write '"},
  };
  for (const Row& r : rows) {
    std::string joined;
    for (const std::string& a : r.args) joined += a + " ";
    SCOPED_TRACE(joined);
    // The later --library wins over the default one run() appends.
    std::vector<std::string> args = r.args;
    const bool own_library = std::find(args.begin(), args.end(), "--library") != args.end();
    const RunResult result = run(args, !own_library);
    EXPECT_EQ(result.exit_code, r.exit_code) << result.err;
    EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.err.rfind("lumo-eq: ", 0), 0u) << result.err;
    EXPECT_EQ(entries(), before);
  }
  // The input was never touched.
  EXPECT_EQ(read_all<short>(in), std::vector<short>(s.begin(), s.end()));
}

// ---- Pass-through ---------------------------------------------------------------

TEST_F(ToolRun, FlatPresetReturnsTheInputBitForBit) {
  const std::vector<float> x = noise(48000 * 2 + 2 * 123, 0.6f);  // not a whole number of buffers
  const size_t frames = x.size() / 2;
  const std::vector<int16_t> s16 = to16(x);
  std::vector<int32_t> s24(x.size());
  for (size_t i = 0; i < x.size(); ++i) s24[i] = lumo_tool::round_r24(x[i]) * 256;
  write_file(path("f.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, x.data(), frames, 'f');
  write_file(path("s16.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, s16.data(), frames, 's');
  write_file(path("s24.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 2, s24.data(), frames, 'i');
  write_file(path("m16.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, s16.data(), frames, 's');

  struct Row {
    const char* in;
    const char* out;
    std::vector<std::string> extra;
  };
  const std::vector<Row> rows = {
      {"f.wav", "f-out.wav", {}},
      {"f.wav", "f-out-frames.wav", {"--frames", "256"}},
      {"s16.wav", "s16-out.wav", {}},
      {"s16.wav", "s16-out-float.wav", {"--format", "float"}},
      {"s16.wav", "s16-out-824.wav", {"--format", "8.24"}},
      {"s24.flac", "s24-out.flac", {}},
      {"s24.flac", "s24-out-824.flac", {"--format", "8.24"}},
      {"m16.wav", "m16-out.wav", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.in) + " -> " + r.out);
    std::vector<std::string> args = {"process", path(r.in), path(r.out), "--preset", "flat"};
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    const RunResult result = run(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    SF_INFO a{}, b{};
    const std::vector<int> in = read_all<int>(path(r.in), &a);
    const std::vector<int> out = read_all<int>(path(r.out), &b);
    EXPECT_EQ(a.format, b.format);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.samplerate, b.samplerate);
    EXPECT_TRUE(in == out);
  }
  EXPECT_TRUE(same_bits(read_all<float>(path("f.wav")), read_all<float>(path("f-out.wav"))));
  // Mono goes through both sides of the stereo effect and comes back mono.
  const RunResult mono = run({"process", path("m16.wav"), path("m16-again.wav")});
  EXPECT_NE(mono.err.find("mono input"), std::string::npos) << mono.err;
}

TEST_F(ToolRun, ConversionsUseTheEffectsScalesAndDepthsFollowTheOptions) {
  const std::vector<float> x = noise(9600 * 2, 0.9f);
  write_file(path("f.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, x.data(), 9600, 'f');
  // A float file through a 16-bit stream: R16 on the way in, /32768 out.
  ASSERT_EQ(run({"process", path("f.wav"), path("q.wav"), "--format", "16"}).exit_code, 0);
  const std::vector<float> q = read_all<float>(path("q.wav"));
  ASSERT_EQ(q.size(), x.size());
  for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(q[i], lumo_tool::round_r16(x[i]) / 32768.0f) << i;
  // A float file written as 24-bit: R24 of each sample.
  ASSERT_EQ(run({"process", path("f.wav"), path("d24.wav"), "--out-depth", "24"}).exit_code, 0);
  SF_INFO info{};
  const std::vector<int> d24 = read_all<int>(path("d24.wav"), &info);
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
  for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(d24[i], lumo_tool::round_r24(x[i]) * 256) << i;
}

// ---- Option forms ------------------------------------------------------------------

// Every option that takes a value, given as --opt=value, does what
// --opt value does: the same exit and the same files, byte for byte.
TEST_F(ToolRun, OptEqualsValueIsTheSameAsOptSpaceValue) {
  const std::vector<float> x = noise(24000 * 2, 0.3f);
  write_file(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, x.data(), 24000, 'f');
  std::ofstream(path("curve.txt")) << "Filter 1: ON PK Fc 1000 Hz Gain 4 dB Q 1.41\n";
  const std::string in = path("in.wav"), out = path("out.wav");
  const std::string gains = "6,4,0,0,-3,0,2,0,0,5";

  struct Row {
    std::vector<std::string> args;  // the command before the option
    const char* option;
    std::string value;
    std::vector<std::string> files;  // what the run writes
  };
  const std::vector<std::string> processed = {"out.wav"};
  const std::vector<std::string> process = {"process", in, out};
  const std::vector<std::string> process_gains = {"process", in, out, "--gains", gains};
  const std::vector<Row> rows = {
      {process, "--gains", gains, processed},
      {process, "--preset", "loudness", processed},
      {process, "--import", path("curve.txt"), processed},
      {process_gains, "--device", "speaker", processed},
      {process_gains, "--format", "8.24", processed},
      {process_gains, "--frames", "256", processed},
      {process_gains, "--pause-at", "0.1", processed},
      {process, "--gains-at", "0.2:" + gains, processed},
      {process_gains, "--out-depth", "16", processed},
      {process_gains, "--library", LUMO_EQ_LIBRARY_PATH, processed},
      {{"response", "--gains", gains}, "--rate", "44100", {"r.csv"}},
      {{"response", "--gains", gains, "--csv", path("r.csv")}, "--out", path("r.svg"), {"r.csv", "r.svg"}},
      {{"response", "--gains", gains}, "--csv", path("r.csv"), {"r.csv"}},
      {{"demo", "--gains", gains}, "--out-dir", path("demo"), {"demo/output.wav", "demo/response.csv"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.option) + " in '" + row.args[0] + "'");
    const bool own_library = std::string(row.option) == "--library";
    std::vector<std::string> apart = row.args, joined = row.args;
    apart.insert(apart.end(), {row.option, row.value});
    joined.push_back(std::string(row.option) + "=" + row.value);
    if (row.args[0] == "response" && std::string(row.option) != "--csv" &&
        std::string(row.option) != "--out") {
      for (auto* args : {&apart, &joined}) args->insert(args->end(), {"--csv", path("r.csv")});
    }

    std::vector<std::string> expected;
    const RunResult first = run(apart, !own_library);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    for (const std::string& f : row.files) {
      expected.push_back(slurp(path(f)));
      ASSERT_FALSE(expected.back().empty()) << f;
      fs::remove(path(f));
    }
    const RunResult second = run(joined, !own_library);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    for (size_t i = 0; i < row.files.size() && second.exit_code == 0; ++i) {
      EXPECT_TRUE(slurp(path(row.files[i])) == expected[i]) << row.files[i] << " differs";
      fs::remove(path(row.files[i]));
    }
  }
}

// ---- Stream behaviour -------------------------------------------------------------

TEST_F(ToolRun, AccumulateAddsTheEffectOutputToTheDrySignal) {
  const std::vector<float> x = noise(4800 * 2, 0.8f);
  const std::vector<int16_t> s = to16(x);
  write_file(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, s.data(), 4800, 's');
  ASSERT_EQ(run({"process", path("in.wav"), path("acc.wav"), "--accumulate"}).exit_code, 0);
  const std::vector<short> out = read_all<short>(path("acc.wav"));
  ASSERT_EQ(out.size(), s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    ASSERT_EQ(out[i], std::clamp(2 * s[i], -32768, 32767)) << i;  // dry plus an unchanged wet, saturated
  }
}

TEST_F(ToolRun, PauseAndGainChangesLandAtTheBufferOfTheirTime) {
  const std::vector<float> x = noise(48000 * 3 * 2, 0.5f);
  write_file(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, x.data(), 48000 * 3, 'f');

  // Pause at 1 s = frame 48000, the start of buffer 50 of 960 frames: that
  // buffer fades out over 480 frames, the next three are zeros, one fades
  // back in, and the rest is the input again.
  ASSERT_EQ(run({"process", path("in.wav"), path("pause.wav"), "--pause-at", "1"}).exit_code, 0);
  const std::vector<float> p = read_all<float>(path("pause.wav"));
  ASSERT_EQ(p.size(), x.size());
  EXPECT_TRUE(same_bits(p, x, 0, 2 * 48000));
  for (size_t i = 2 * (48000 + 480); i < 2 * 54 * 960; ++i) ASSERT_EQ(p[i], 0.0f) << i / 2;
  EXPECT_TRUE(same_bits(p, x, 2 * 55 * 960));

  // Loudness until 1 s, then all bands off: the buffer at 1 s cross-fades,
  // after it the effect passes the input through untouched.
  ASSERT_EQ(run({"process", path("in.wav"), path("change.wav"), "--preset", "loudness", "--gains-at",
                 "1:0,0,0,0,0,0,0,0,0,0"})
                .exit_code,
            0);
  const std::vector<float> c = read_all<float>(path("change.wav"));
  EXPECT_FALSE(same_bits(c, x, 2 * 960, 2 * 48000));
  EXPECT_TRUE(same_bits(c, x, 2 * 51 * 960));
}

TEST_F(ToolRun, RatesOutsideTheEqualizersRangePassThroughWithAWarning) {
  const std::vector<float> x = noise(32000 * 2, 0.5f);
  write_file(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 32000, 2, x.data(), 32000, 'f');
  const RunResult r = run({"process", path("in.wav"), path("out.wav"), "--preset", "loudness"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("passes this through unequalized"), std::string::npos) << r.err;
  EXPECT_TRUE(same_bits(read_all<float>(path("out.wav")), x));
}

TEST_F(ToolRun, QuietPrintsNothingOnSuccessButTheRateThatIsNotEqualized) {
  // Mono at 48 kHz: without --quiet a note would appear.
  const std::vector<float> x = noise(4800, 0.5f);
  write_file(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, x.data(), 4800, 'f');
  const RunResult r = run({"process", path("in.wav"), path("out.wav"), "--preset", "vocal", "--quiet"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // At 32 kHz the gains do nothing: that one warning stays, the note, the
  // report and the library's own bypass lines go.
  write_file(path("in32.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 32000, 1, x.data(), 4800, 'f');
  const RunResult low = run({"process", path("in32.wav"), path("out32.wav"), "--preset", "vocal", "--quiet"});
  EXPECT_EQ(low.exit_code, 0);
  EXPECT_EQ(low.out, "");
  EXPECT_EQ(std::count(low.err.begin(), low.err.end(), '\n'), 1) << low.err;
  EXPECT_NE(low.err.find("not equalized (rate 32000 Hz)"), std::string::npos) << low.err;
}

// ---- Response and import ------------------------------------------------------------

std::vector<std::vector<double>> read_csv(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::stringstream s(line);
    for (std::string cell; std::getline(s, cell, ',');) row.push_back(std::stod(cell));
    rows.push_back(row);
  }
  return rows;
}

TEST_F(ToolRun, MeasuredResponseMatchesTheDesignAtTheBandCentres) {
  // Neighbouring bands overlap: the expectation is the product of all ten
  // designed filters and the preamp gain, not each band's own gain. The
  // second vector boosts by more than 20 dB, so it is measured at a lower
  // level to keep the limiters out of the way.
  struct Row {
    const char* text;
    Gains gains;
  };
  const Row rows[] = {
      {"6,-3,0,4,-6,2,0,-4,5,3", {6, -3, 0, 4, -6, 2, 0, -4, 5, 3}},
      {"18,-12,18,0,0,0,0,0,0,15", {18, -12, 18, 0, 0, 0, 0, 0, 0, 15}},
  };
  for (const Row& row_case : rows) {
    SCOPED_TRACE(row_case.text);
    const RunResult r = run({"response", "--gains", row_case.text, "--csv", path("r.csv"), "--out", path("r.svg")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    int centres = 0;
    for (const auto& row : read_csv(path("r.csv"))) {
      ASSERT_EQ(row.size(), 4u);
      if (row[3] != 1) continue;
      ++centres;
      EXPECT_NEAR(row[1], lumo_tool::designed_response_db(row_case.gains, row[0], 48000), 0.1) << row[0] << " Hz";
    }
    EXPECT_EQ(centres, 10);
    EXPECT_NE(slurp(path("r.svg")).find("<svg"), std::string::npos);
  }

  // On the loudspeaker the two lowest bands are off.
  const RunResult speaker = run({"response", "--gains", "6,6,0,0,0,0,0,0,0,0", "--device", "speaker", "--csv",
                           path("s.csv"), "--rate", "44100"});
  ASSERT_EQ(speaker.exit_code, 0) << speaker.err;
  for (const auto& row : read_csv(path("s.csv"))) EXPECT_NEAR(row[1], 0.0, 0.01) << row[0] << " Hz";
}

// The ten gains of a "--gains a,b,..." line in the tool's report.
Gains gains_line(const std::string& out) {
  Gains g{};
  const size_t at = out.find("--gains ");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no --gains line in: " << out;
    return g;
  }
  std::stringstream s(out.substr(at + 8, out.find('\n', at) - at - 8));
  std::string cell;
  for (int j = 0; j < 10 && std::getline(s, cell, ','); ++j) g[j] = std::stof(cell);
  return g;
}

TEST_F(ToolRun, FittedGainsMeasureAsDesignedThroughTheLibrary) {
  // A ten-filter correction: the report gives the gains, the errors beside
  // the centre reading's and the parameter vector; the CSV's measured curve
  // is the designed response of those gains, preamp offset included.
  const std::string fixture = std::string(LUMO_TARGET_FIXTURES) + "/correction-b.txt";
  const RunResult r = run({"fit", fixture, "--csv", path("fit.csv"), "--out", path("fit.svg"), "--round"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Gains g = gains_line(r.out);
  for (float v : g) EXPECT_FLOAT_EQ(v * 10, std::round(v * 10)) << "--round";
  EXPECT_NE(r.out.find("centre reading"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("RMS, 100 Hz to 10 kHz"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("EFFECT_CMD_SET_PARAM 100 (ten floats in dB): {"), std::string::npos) << r.out;
  char preamp[96];
  std::snprintf(preamp, sizeof preamp, "the effect applies its own preamp offset %+.2f dB",
                lumo_tool::preamp_offset_db(g));
  EXPECT_NE(r.out.find(preamp), std::string::npos) << r.out;
  int centres = 0;
  for (const auto& row : read_csv(path("fit.csv"))) {
    ASSERT_EQ(row.size(), 5u);
    const double designed = lumo_tool::designed_response_db(g, row[0], 48000);
    EXPECT_NEAR(row[2], designed, 1e-3) << row[0] << " Hz";
    if (row[4] != 1) continue;
    ++centres;
    EXPECT_NEAR(row[3], designed, 0.05) << row[0] << " Hz";
  }
  EXPECT_EQ(centres, 10);
  EXPECT_NE(slurp(path("fit.svg")).find("<svg"), std::string::npos);

  // On the loudspeaker the two lowest bands stay at 0.
  const RunResult speaker = run({"fit", fixture, "--device", "speaker"});
  ASSERT_EQ(speaker.exit_code, 0) << speaker.err;
  const Gains s = gains_line(speaker.out);
  EXPECT_EQ(s[0], 0.0f);
  EXPECT_EQ(s[1], 0.0f);

  // --import with process and response uses the same fit.
  const RunResult response = run({"response", "--import", fixture, "--csv", path("r.csv")});
  ASSERT_EQ(response.exit_code, 0) << response.err;
  EXPECT_NE(response.out.find("fit of " + fixture), std::string::npos) << response.out;
  const Gains unrounded = gains_line(response.out);
  for (const auto& row : read_csv(path("r.csv"))) {
    if (row[3] == 1) {
      EXPECT_NEAR(row[1], lumo_tool::designed_response_db(unrounded, row[0], 48000), 0.05) << row[0];
    }
  }
}

TEST_F(ToolRun, BadTargetFilesAreUsageErrorsThatWriteNothing) {
  const std::vector<float> x = noise(4800, 0.5f);
  write_file(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, x.data(), 4800, 'f');
  // Every bad line is named, not only the first.
  std::ofstream(path("bad.txt")) << "Preamp: -6.1 dB\nFilter 1: ON PK Fc 31 Hz Gain five dB Q 1.41\n"
                                    "Filter 2: ON PK Fc 100 Hz Gain 400 dB\n";
  const RunResult bad = run({"process", path("in.wav"), path("out.wav"), "--import", path("bad.txt")});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("lumo-eq: " + path("bad.txt") + ":2:"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("lumo-eq: " + path("bad.txt") + ":3:"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(path("out.wav")));
  // An audio file given by mistake.
  const RunResult wav = run({"fit", path("in.wav")});
  EXPECT_EQ(wav.exit_code, 2);
  EXPECT_NE(wav.err.find("is not a text file"), std::string::npos) << wav.err;
  EXPECT_EQ(wav.err.find("RIFF"), std::string::npos) << "binary reached the terminal";
  // Nothing to fit, and rates the effect does not equalize at.
  std::ofstream(path("off.txt")) << "Filter 1: OFF PK Fc 100 Hz Gain 3 dB\n";
  EXPECT_EQ(run({"fit", path("off.txt")}).exit_code, 2);
  std::ofstream(path("ok.txt")) << "Filter 1: ON PK Fc 100 Hz Gain 3 dB\n";
  EXPECT_EQ(run({"fit", path("ok.txt"), "--rate", "32000"}).exit_code, 2);
  EXPECT_EQ(run({"fit", path("ok.txt"), "--range", "41"}).exit_code, 2);
  EXPECT_EQ(run({"fit", path("ok.txt"), "--out", path("x.jpg")}).exit_code, 2);
  // The CSV and the plot appear together or not at all.
  EXPECT_EQ(run({"fit", path("ok.txt"), "--csv", path("ok.csv"), "--out", path("nodir/x.png")}).exit_code, 1);
  EXPECT_FALSE(fs::exists(path("ok.csv")));
}

TEST_F(ToolRun, WritePresetMakesABundleOfItsOwnAndNeverReplacesOne) {
  std::ofstream(path("t.txt")) << "Filter 1: ON PK Fc 1000 Hz Gain -4 dB Q 1\n";
  fs::create_directory(path("lv2"));
  const RunResult r = run({"fit", path("t.txt"), "--write-preset", "Quiet Mids", "--preset-dir", path("lv2")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string bundle = path("lv2/lumo-eq-quiet-mids.preset.lv2");
  const std::string manifest = slurp(bundle + "/manifest.ttl"), preset = slurp(bundle + "/quiet-mids.ttl");
  EXPECT_NE(manifest.find("lv2:appliesTo <urn:lumo-eq:eq>"), std::string::npos) << manifest;
  EXPECT_NE(preset.find("rdfs:label \"Quiet Mids\""), std::string::npos) << preset;
  const Gains g = gains_line(r.out);
  for (const char* symbol : {"band_31hz", "band_1khz", "band_16khz"}) {
    EXPECT_NE(preset.find(std::string("lv2:symbol \"") + symbol + "\""), std::string::npos) << symbol;
  }
  EXPECT_NE(preset.find("pset:value " + lumo_tool::format_number(g[5])), std::string::npos) << preset;
  EXPECT_EQ(preset.find("lv2:symbol \"enabled\""), std::string::npos) << "only the band ports";

  // The same name again: refused, and the bundle is left as it was.
  const RunResult again = run({"fit", path("t.txt"), "--write-preset", "quiet mids", "--preset-dir", path("lv2")});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  EXPECT_EQ(slurp(bundle + "/quiet-mids.ttl"), preset);
  // Never into a bundle, and never with gains beyond the ports' range.
  EXPECT_EQ(run({"fit", path("t.txt"), "--write-preset", "x", "--preset-dir", bundle}).exit_code, 2);
  EXPECT_EQ(run({"fit", path("t.txt"), "--write-preset", "y", "--preset-dir", path("lv2"), "--range", "20"}).exit_code,
            2);
  EXPECT_FALSE(fs::exists(path("lv2/lumo-eq-y.preset.lv2")));
}

TEST_F(ToolRun, WritePresetWorksInTheDefaultFolderAndBesideBundles) {
  // HOME an empty folder: ~/.lv2 is made and the bundle goes in it, for
  // the stereo and the mono plugin alike.
  fs::create_directory(path("home"));
  env_ = {{"HOME", path("home")}};
  std::ofstream(path("t.txt")) << "Filter 1: ON PK Fc 1000 Hz Gain -4 dB Q 1\n";
  const RunResult r = run({"fit", path("t.txt"), "--write-preset", "Tilt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string manifest = slurp(path("home/.lv2/lumo-eq-tilt.preset.lv2/manifest.ttl"));
  const std::string preset = slurp(path("home/.lv2/lumo-eq-tilt.preset.lv2/tilt.ttl"));
  for (const std::string& text : {manifest, preset}) {
    EXPECT_NE(text.find("<urn:lumo-eq:eq>"), std::string::npos) << text;
    EXPECT_NE(text.find("<urn:lumo-eq:eq-mono>"), std::string::npos) << text;
  }
  // The same folder named, ending in .lv2 as it does: it is no bundle.
  EXPECT_EQ(run({"fit", path("t.txt"), "--write-preset", "Tilt 2", "--preset-dir", path("home/.lv2")}).exit_code, 0);
  EXPECT_TRUE(fs::exists(path("home/.lv2/lumo-eq-tilt-2.preset.lv2/tilt-2.ttl")));
  // A folder that holds a manifest is a bundle: never written into.
  fs::create_directory(path("plain"));
  std::ofstream(path("plain/manifest.ttl")) << "";
  const RunResult into = run({"fit", path("t.txt"), "--write-preset", "x", "--preset-dir", path("plain")});
  EXPECT_EQ(into.exit_code, 2);
  EXPECT_NE(into.err.find("is an LV2 bundle"), std::string::npos) << into.err;
}

TEST_F(ToolRun, EmptyOptionValuesAreUsageErrorsNamingTheOption) {
  std::ofstream(path("t.txt")) << "Filter 1: ON PK Fc 1000 Hz Gain -4 dB Q 1\n";
  const std::vector<float> x = noise(4800, 0.5f);
  write_file(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, x.data(), 2400, 'f');
  const std::vector<std::vector<std::string>> rows = {
      {"fit", path("t.txt"), "--out", ""},          {"fit", path("t.txt"), "--csv", ""},
      {"fit", path("t.txt"), "--write-preset", ""}, {"fit", path("t.txt"), "--write-preset", "a", "--preset-dir", ""},
      {"fit", path("t.txt"), "--out="},             {"fit", path("t.txt"), "--write-pipewire", ""},
      {"response", "--csv", ""},                    {"process", path("in.wav"), path("o.wav"), "--gains", ""},
      {"process", path("in.wav"), "--out-dir", ""}, {"demo", "--out-dir", ""},
  };
  for (const auto& args : rows) {
    const RunResult r = run(args);
    std::string option;
    for (const std::string& a : args) {
      if (a.rfind("--", 0) == 0) option = a.substr(0, a.find('='));
    }
    EXPECT_EQ(r.exit_code, 2) << option;
    EXPECT_NE(r.err.find(option + " needs a value"), std::string::npos) << r.err;
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"in.wav", "t.txt"}));
}

TEST_F(ToolRun, FitOutputsCsvToStandardOutputQuietGainsAndEarlyPathChecks) {
  std::ofstream(path("t.txt")) << "Filter 1: ON PK Fc 1000 Hz Gain -4 dB Q 1\n";
  // "-": the CSV on standard output instead of the report, no file "-".
  const RunResult csv = run({"fit", path("t.txt"), "--csv", "-"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_EQ(csv.out.rfind("frequency_hz,target_db,fitted_db,library_db,band_centre\n", 0), 0u) << csv.out;
  EXPECT_EQ(csv.out.find("fit of"), std::string::npos);
  // Quiet: the --gains line alone.
  const RunResult quiet = run({"fit", path("t.txt"), "--quiet"});
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out.rfind("--gains ", 0), 0u) << quiet.out;
  EXPECT_EQ(std::count(quiet.out.begin(), quiet.out.end(), '\n'), 1) << quiet.out;
  const RunResult loud = run({"fit", path("t.txt")});
  EXPECT_NE(loud.out.find("parametric, 1 filter)"), std::string::npos) << loud.out;
  EXPECT_NE(loud.out.find("\n  --gains " + quiet.out.substr(8)), std::string::npos) << loud.out;
  // An output that cannot be written fails before the fit reports anything.
  const RunResult nodir = run({"fit", path("t.txt"), "--out", path("fit.png"), "--csv", path("nodir/fit.csv")});
  EXPECT_EQ(nodir.exit_code, 1);
  EXPECT_EQ(nodir.out, "");
  EXPECT_NE(nodir.err.find("nodir/fit.csv"), std::string::npos) << nodir.err;
  EXPECT_FALSE(fs::exists(path("fit.png")));
  // Words: a folder, the rates fit takes.
  const RunResult folder = run({"fit", dir_});
  EXPECT_EQ(folder.exit_code, 2);
  EXPECT_NE(folder.err.find("is a folder"), std::string::npos) << folder.err;
  const RunResult rate = run({"fit", path("t.txt"), "--rate", "48000.5"});
  EXPECT_EQ(rate.exit_code, 2);
  EXPECT_NE(rate.err.find("44100 to 96000 Hz"), std::string::npos) << rate.err;
}

TEST_F(ToolRun, TheCsvTargetColumnIsAtTheEffectsLevel) {
  // Band 6's own designed response and "Preamp: -4 dB": the target, moved
  // to the effect's level, is the fitted response on every row.
  Gains g{};
  g[6] = 5.0f;
  std::string curve = "Preamp: -4 dB\nGraphicEQ:";
  for (int i = 0; i <= 48 * 11; ++i) {
    const double f = 10.0 * std::pow(2.0, i / 48.0);
    if (f > 24000) break;
    char pair[64];
    std::snprintf(pair, sizeof pair, " %.6f %.9f;", f, lumo_tool::bands_response_db(g, f, 48000));
    curve += pair;
  }
  std::ofstream(path("band.txt")) << curve << "\n";
  const RunResult r = run({"fit", path("band.txt"), "--csv", path("fit.csv")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto rows = read_csv(path("fit.csv"));
  ASSERT_GT(rows.size(), 30u);
  for (const auto& row : rows) {
    if (row[0] > 20000) continue;  // beyond the fit's grid
    EXPECT_NEAR(row[1], row[2], 0.05) << row[0] << " Hz";
  }
}

TEST_F(ToolRun, AFlatTargetAndGainsAtZeroLeaveTheInputAsItIs) {
  const std::vector<float> x = noise(48000, 0.5f);
  write_file(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, x.data(), 24000, 'f');
  // Flat, and as good as flat (a ten-thousandth of a dB, and a level).
  std::ofstream(path("flat.txt")) << "GraphicEQ: 20 0; 20000 0\n";
  std::ofstream(path("tiny.txt")) << "Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain 0.0001 dB Q 1\n";
  for (const char* target : {"flat.txt", "tiny.txt"}) {
    const RunResult r = run({"process", path("in.wav"), path("out.wav"), "--import", path(target)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("--gains 0,0,0,0,0,0,0,0,0,0\n"), std::string::npos) << r.out;
    EXPECT_TRUE(same_bits(read_all<float>(path("out.wav")), x)) << target << ": the bands switched on";
  }
  // A change of gains at 0 s is the same as those gains from the start.
  const std::string gains = "3,-2,0,1,0,0,-4,2,0,1";
  ASSERT_EQ(run({"process", path("in.wav"), path("a.wav"), "--gains", gains}).exit_code, 0);
  const RunResult at = run({"process", path("in.wav"), path("b.wav"), "--gains-at", "0:" + gains});
  ASSERT_EQ(at.exit_code, 0) << at.err;
  EXPECT_TRUE(same_bits(read_all<float>(path("a.wav")), read_all<float>(path("b.wav"))));
}

TEST_F(ToolRun, FitAgainstAMeasurementPlotsAndWritesEveryCurve) {
  // A headphone measured with a broad +4 dB bump at 3 kHz over 85 dB SPL,
  // in a measurement program's columns; the target flat.
  std::string m = "* measured\nFrequency(Hz),SPL(dB),Phase\n";
  for (int i = 0; i <= 200; ++i) {
    const double f = 20.0 * std::pow(1000.0, i / 200.0);
    m += std::to_string(f) + "," + std::to_string(85.0 + 4.0 * std::exp(-std::pow(std::log2(f / 3000.0), 2))) +
         ",0\n";
  }
  std::ofstream(path("hp.csv")) << m;
  const RunResult r = run({"fit", "--measured", path("hp.csv"), "--smooth", "1/3", "--csv", path("fit.csv"), "--out",
                           path("fit.svg"), "--write-pipewire", path("hp.conf")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("measured smoothed to 1/3 octave"), std::string::npos) << r.out;
  EXPECT_EQ(slurp(path("fit.csv")).rfind("frequency_hz,target_db,fitted_db,library_db,band_centre,measured_db,"
                                         "correction_db,predicted_db\n", 0), 0u);
  const auto rows = read_csv(path("fit.csv"));
  ASSERT_FALSE(rows.empty());
  double worst = 0.0;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 8u);
    // Predicted is measured plus the effect's response, each at its own
    // level; and it is near the flat target.
    EXPECT_NEAR(row[7] - row[5] - row[2], rows[0][7] - rows[0][5] - rows[0][2], 1e-3) << row[0];
    if (row[0] >= 100 && row[0] <= 10000) worst = std::max(worst, std::fabs(row[7] - row[1]));
  }
  EXPECT_LT(worst, 1.0);
  EXPECT_NE(slurp(path("fit.svg")).find("<svg"), std::string::npos);
  // The PipeWire sink is named after the file and has the fitted gains.
  const std::string conf = slurp(path("hp.conf"));
  EXPECT_NE(conf.find("node.description = \"LUMO EQ (hp)\""), std::string::npos) << conf;
  EXPECT_NE(conf.find("\"band_4khz\" = "), std::string::npos) << conf;
  const RunResult again = run({"fit", "--measured", path("hp.csv"), "--write-pipewire", path("hp.conf")});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  EXPECT_EQ(run({"fit", "--measured", path("hp.csv"), "--write-pipewire", path("x.conf"), "--range", "20"}).exit_code, 2);
  // A measurement must be columns; --column names a column of the column
  // files given, and a parametric target beside them is fine.
  std::ofstream(path("t.txt")) << "Filter 1: ON PK Fc 1000 Hz Gain -4 dB Q 1\n";
  EXPECT_EQ(run({"fit", "--measured", path("t.txt")}).exit_code, 2);
  const RunResult column = run({"fit", "--measured", path("hp.csv"), path("t.txt"), "--column", "spl(db)"});
  EXPECT_EQ(column.exit_code, 0) << column.err;
  EXPECT_EQ(run({"fit", path("t.txt"), "--column", "raw"}).exit_code, 2);
  EXPECT_EQ(run({"fit", "--measured", path("hp.csv"), "--column", "raw"}).exit_code, 2);
}

// ---- The demo and the library's face -------------------------------------------------

TEST_F(ToolRun, DemoWritesAPlayableResultAndAPlot) {
  const RunResult r = run({"demo", "--out-dir", path("demo")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  SF_INFO info{};
  const std::vector<short> out = read_all<short>(path("demo/output.wav"), &info);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.frames, 6 * 48000);
  EXPECT_EQ(slurp(path("demo/response.png")).substr(1, 3), "PNG");
  // The second of digital silence mutes the gate once.
  EXPECT_NE(r.out.find("silence gate: muted 1 time"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("library status: sid:"), std::string::npos) << r.out;
  // The loudness preset's 2 kHz band is off, and the line says so as the
  // plot's title does.
  EXPECT_NE(r.out.find("gains (preset loudness): 6, 4.5, 2.5, 0.5, -1, -1, off, 2, 4, 5 dB"), std::string::npos)
      << r.out;
}

TEST_F(ToolRun, DemoNamesItsFolderByItsAbsolutePath) {
  fs::create_directories(path("work/sub"));
  const struct {
    std::vector<std::string> args;
    std::string folder;
  } rows[] = {
      {{"demo"}, "work/lumo-eq-demo"},
      {{"demo", "--out-dir", "./sub/../mine/"}, "work/mine"},
      {{"demo", "--out-dir", path("abs")}, "abs"},
  };
  for (const auto& row : rows) {
    const RunResult r = run(row.args, true, nullptr, path("work").c_str());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(path(row.folder + "/response.png"))) << row.folder;
    const std::string last = "response.png and response.csv in " + path(row.folder) + "\n";
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << r.out;
  }
}

TEST_F(ToolRun, InfoShowsTheRecordAndDescriptorTheFactorySees) {
  const RunResult r = run({"info"}, false);  // the library beside the tool
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("tag 0x41454c54"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("40050b20-6999-11e0-b0d8-0002a5d5c535"), std::string::npos);
  EXPECT_NE(r.out.find("name \"LUMO EQ\""), std::string::npos);
  EXPECT_NE(r.out.find("flags 0x00040208"), std::string::npos);

  // LUMO_EQ_LIBRARY chooses another library; --library wins over it.
  const RunResult env = run({"info"}, false, FAKE_BAD_TAG_PATH);
  EXPECT_EQ(env.exit_code, 1);
  EXPECT_NE(env.err.find(FAKE_BAD_TAG_PATH), std::string::npos) << env.err;
  EXPECT_EQ(run({"info"}, true, FAKE_BAD_TAG_PATH).exit_code, 0);
}

}  // namespace
