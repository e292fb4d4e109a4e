// What lumo-eq tells about a run, and how it behaves as a command: the
// summary's clipped counts and limiter estimate, timed requests, rates it
// does not equalize, files cut short, output containers that cannot hold the
// input's samples, --version, outputs that appear only on success, batches,
// and files written in place of existing ones.
#include <dlfcn.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "effect/framework_api.h"
#include "tool_run.h"

namespace {

using namespace tool_test;

double rms_of(const std::vector<float>& x, size_t from) {
  double sum = 0;
  for (size_t i = from; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(x.size() - from));
}

std::vector<float> sine(size_t frames, double freq, double amplitude, int rate = 48000) {
  std::vector<float> x(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    x[2 * i] = x[2 * i + 1] = static_cast<float>(amplitude * std::sin(6.283185307179586 * freq * i / rate));
  }
  return x;
}

// ---- The summary ----------------------------------------------------------------

TEST_F(ToolRun, SummaryCountsTheSamplesThatConversionsClip) {
  // A float file peaking near +3.4 dBFS: a 16-bit output, or a 16-bit
  // stream, cannot hold what lies beyond full scale.
  const std::vector<float> x = noise(9600 * 2, 1.48f);
  write_file(path("hot.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, x.data(), 9600, 'f');
  long long beyond = 0;
  double peak = 0;
  for (float v : x) {
    const double t = static_cast<double>(v) * 32768.0;
    beyond += t >= 32767.5 || t <= -32768.5;
    peak = std::max(peak, std::fabs(static_cast<double>(v)));
  }
  ASSERT_GT(beyond, 100);
  char peak_text[32];
  std::snprintf(peak_text, sizeof peak_text, "peak %.1f dBFS", 20 * std::log10(peak));
  const std::string count = std::to_string(beyond);

  const RunResult out16 = run({"process", path("hot.wav"), path("o16.wav"), "--out-depth", "16"});
  ASSERT_EQ(out16.exit_code, 0) << out16.err;
  EXPECT_NE(out16.out.find(std::string("level in:  ")), std::string::npos) << out16.out;
  EXPECT_NE(out16.out.find(peak_text), std::string::npos) << out16.out;
  EXPECT_NE(out16.out.find(count + " clipped (16-bit)"), std::string::npos) << out16.out;
  EXPECT_NE(out16.err.find("warning: '" + path("o16.wav") + "': " + count + " samples clipped in the 16-bit output"),
            std::string::npos)
      << out16.err;

  const RunResult stream16 = run({"process", path("hot.wav"), path("s16.wav"), "--format", "16"});
  ASSERT_EQ(stream16.exit_code, 0) << stream16.err;
  EXPECT_NE(stream16.out.find(peak_text + std::string(", ") + count + " clipped"), std::string::npos)
      << stream16.out;
  EXPECT_NE(stream16.err.find(count + " samples clipped on the way into the 16-bit stream"), std::string::npos)
      << stream16.err;

  // What fits is not counted.
  const RunResult kept = run({"process", path("hot.wav"), path("f.wav")});
  ASSERT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_NE(kept.out.find("none clipped (float)"), std::string::npos) << kept.out;
  EXPECT_EQ(kept.err.find("clipped"), std::string::npos) << kept.err;
}

TEST_F(ToolRun, SummaryEstimatesWhatTheLimitersTookOff) {
  // +12 dB at 1 kHz on a -1 dBFS sine drives the output past full scale:
  // the effect's output lies below what the filters and the preamp alone
  // would give. The estimate must show at least the average shortfall,
  // measured here from the file against the designed response.
  const lumo_tool::Gains g = {0, 0, 0, 0, 0, 12, 0, 0, 0, 0};
  const double linear_db = lumo_tool::designed_response_db(g, 1000, 48000);
  struct Row {
    double amplitude;
    bool limited;
  };
  for (const Row row : {Row{0.9, true}, Row{0.01, false}}) {
    SCOPED_TRACE(row.amplitude);
    const std::vector<float> x = sine(96000, 1000, row.amplitude);
    write_file(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, x.data(), 96000, 'f');
    const RunResult r = run({"process", path("in.wav"), path("out.wav"), "--gains", "0,0,0,0,0,12,0,0,0,0"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<float> y = read_all<float>(path("out.wav"));
    const double shortfall_db = linear_db - 20 * std::log10(rms_of(y, 9600) / rms_of(x, 9600));
    const size_t at = r.out.find("limiters: up to ");
    if (!row.limited) {
      EXPECT_LT(std::fabs(shortfall_db), 0.05);
      EXPECT_NE(r.out.find("limiters: no reduction (estimate"), std::string::npos) << r.out;
      continue;
    }
    ASSERT_GT(shortfall_db, 0.5);
    ASSERT_NE(at, std::string::npos) << r.out;
    const double reported = std::stod(r.out.substr(at + 16));
    EXPECT_GE(reported, shortfall_db - 0.05) << r.out;
    EXPECT_LT(reported, shortfall_db + 6.0) << r.out;
    EXPECT_NE(r.out.find("(estimate against the linear model)"), std::string::npos) << r.out;
  }
}

TEST_F(ToolRun, SummarySaysWhenTimedRequestsTookEffect) {
  // 960-frame buffers start every 20 ms: a request at 0.99 s waits for the
  // buffer at 1 s, one at 0.5 s has a buffer of its own.
  const std::vector<float> x = noise(48000 * 2 * 2, 0.3f);
  write_file(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, x.data(), 96000, 'f');
  const RunResult r = run({"process", path("in.wav"), path("out.wav"), "--pause-at", "0.99", "--gains-at",
                           "0.5:1,0,0,0,0,0,0,0,0,0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const size_t gains = r.out.find("--gains-at 0.5 s: sent with the buffer at 0.500 s");
  const size_t pause = r.out.find("--pause-at 0.99 s: sent with the buffer at 1.000 s");
  EXPECT_NE(gains, std::string::npos) << r.out;
  EXPECT_NE(pause, std::string::npos) << r.out;
  EXPECT_LT(gains, pause);  // in time order
}

TEST_F(ToolRun, RatesThatAreNotEqualizedSaySoInTheSummaryAndTheResponse) {
  const std::vector<float> x = noise(22050 * 2, 0.3f);
  write_file(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 2, x.data(), 22050, 'f');
  const RunResult r = run({"process", path("in.wav"), path("out.wav"), "--preset", "loudness"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  not equalized (rate 22050 Hz)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("preamp offset"), std::string::npos) << r.out;  // gains that did nothing are not shown
  EXPECT_EQ(r.out.find("limiters"), std::string::npos) << r.out;

  const RunResult quiet = run({"response", "--rate", "22050", "--preset", "loudness", "--quiet"});
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_NE(quiet.err.find("not equalized (rate 22050 Hz)"), std::string::npos) << quiet.err;
}

TEST_F(ToolRun, AFileShorterThanItsHeaderIsReported) {
  const std::vector<float> x = noise(48000 * 2, 0.3f);
  const std::vector<int16_t> s = to16(x);
  write_file(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, s.data(), 48000, 's');
  // The canonical 44-byte header, then 12000 of the 48000 frames.
  ASSERT_EQ(slurp(path("in.wav")).size(), 44u + 48000 * 4);
  fs::resize_file(path("in.wav"), 44 + 12000 * 4);
  const RunResult r = run({"process", path("in.wav"), path("out.wav")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("ends early: 12000 frames (0.25 s) could be read of the 48000 (1.00 s) its header promised"),
            std::string::npos)
      << r.err;
  // Whole files say nothing of the kind.
  write_file(path("whole.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, s.data(), 48000, 's');
  EXPECT_EQ(run({"process", path("whole.wav"), path("out2.wav")}).err, "");
}

TEST_F(ToolRun, FlatOutputDiffersFromTheInputOnlyInTheBufferAfterASilence) {
  // What --help and the README claim: noise, half a second of zeros (buffers
  // 50 to 74 of 960 frames), noise again. The gate mutes in the silence and
  // fades buffer 75 in; every other sample comes back as it went in.
  std::vector<float> x = noise(48000 * 5 / 2 * 2, 0.5f);
  std::fill(x.begin() + 2 * 48000, x.begin() + 2 * 72000, 0.0f);
  write_file(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, x.data(), x.size() / 2, 'f');
  const RunResult r = run({"process", path("in.wav"), path("out.wav"), "--preset", "flat"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("silence gate: muted 1 time"), std::string::npos) << r.out;
  const std::vector<float> y = read_all<float>(path("out.wav"));
  ASSERT_EQ(y.size(), x.size());
  EXPECT_TRUE(same_bits(y, x, 0, 2 * 75 * 960));
  EXPECT_TRUE(same_bits(y, x, 2 * 76 * 960));
  EXPECT_FALSE(same_bits(y, x, 2 * 75 * 960, 2 * 76 * 960));
  EXPECT_EQ(y[2 * 75 * 960], 0.0f);  // the fade-in starts from zero
}

// ---- Containers -------------------------------------------------------------------

TEST_F(ToolRun, OutputThatCannotHoldTheInputsSamplesGetsTheNearestDepth) {
  const std::vector<float> x = noise(4800 * 2, 0.3f);
  write_file(path("in.mp3"), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000, 2, x.data(), 4800, 'f');
  write_file(path("in.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2, x.data(), 4800, 'f');
  struct Row {
    const char* in;
    const char* out;
    std::vector<std::string> extra;
    int format;
    const char* note;
  };
  const std::vector<Row> rows = {
      {"in.mp3", "a.wav", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT, ""},
      {"in.mp3", "a.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, ""},
      {"in.ogg", "b.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "cannot hold float samples: writing 24-bit"},
      {"in.mp3", "c.flac", {"--out-depth", "16"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ""},
      {"in.ogg", "d.mp3", {}, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "MP3 holds only encoded audio"},
      {"in.mp3", "e.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS, "encoded at quality 0.6"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.in) + " -> " + row.out);
    std::vector<std::string> args = {"process", path(row.in), path(row.out)};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    const RunResult r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    SF_INFO info{};
    EXPECT_FALSE(read_all<float>(path(row.out), &info).empty());
    EXPECT_EQ(info.format, row.format);
    EXPECT_NE(r.err.find(row.note), std::string::npos) << r.err;
  }
}

TEST_F(ToolRun, FloatWavOutputCarriesTheExtendedFmtChunk) {
  // A non-PCM fmt chunk is meant to end in a cbSize field; readers warn
  // without it. The samples stay exactly where and what they were.
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const std::vector<float> x = noise(4800 * channels, 0.5f);
    write_file(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, channels, x.data(), 4800, 'f');
    ASSERT_EQ(run({"process", path("in.wav"), path("out.wav")}).exit_code, 0);
    const std::string bytes = slurp(path("out.wav"));
    ASSERT_GT(bytes.size(), 40u);
    EXPECT_EQ(bytes.substr(12, 8), std::string("fmt \x12\0\0\0", 8));
    EXPECT_EQ(bytes.substr(20, 2), std::string("\x03\0", 2));  // IEEE float
    EXPECT_EQ(bytes.substr(36, 2), std::string("\0\0", 2));    // cbSize 0
    SF_INFO info{};
    EXPECT_TRUE(same_bits(read_all<float>(path("out.wav"), &info), x));
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  }
}

// ---- The command ----------------------------------------------------------------------

TEST_F(ToolRun, VersionNamesTheProjectAndTheLoadedRecord) {
  void* handle = dlopen(LUMO_EQ_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr);
  const auto* record = static_cast<const audio_effect_library_t*>(dlsym(handle, AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR));
  ASSERT_NE(record, nullptr);
  const std::string implementor = record->implementor;
  dlclose(handle);

  const RunResult r = run({"--version"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("lumo-eq 0.9\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("record version 3.0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("implementor \"" + implementor + "\""), std::string::npos) << r.out;

  // A global option without its value is a wrong command line, not a
  // request for help.
  const RunResult bare = run({"--library"}, false);
  EXPECT_EQ(bare.exit_code, 2);
  EXPECT_NE(bare.err.find("--library needs a value"), std::string::npos) << bare.err;
  EXPECT_EQ(bare.out, "");
}

TEST_F(ToolRun, CsvDashIsStandardOutput) {
  const fs::path dash = fs::current_path() / "-";
  ASSERT_FALSE(fs::exists(dash));
  const RunResult r = run({"response", "--preset", "vocal", "--csv", "-"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(dash));
  EXPECT_EQ(r.out.rfind("frequency_hz,measured_db,designed_db,band_centre\n", 0), 0u) << r.out.substr(0, 200);
  EXPECT_EQ(r.out.find("response at"), std::string::npos);  // nothing else mixes into the CSV
}

TEST_F(ToolRun, OverwritingKeepsTheModeAndWritesThroughALink) {
  const std::vector<float> x = noise(4800 * 2, 0.3f);
  write_file(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, x.data(), 4800, 'f');
  std::ofstream(path("out.wav")) << "old";
  ASSERT_EQ(chmod(path("out.wav").c_str(), 0640), 0);
  ASSERT_EQ(run({"process", path("in.wav"), path("out.wav")}).exit_code, 0);
  struct stat st {};
  ASSERT_EQ(stat(path("out.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  fs::create_directory(path("real"));
  std::ofstream(path("real/target.wav")) << "old";
  fs::create_symlink("real/target.wav", path("link.wav"));
  ASSERT_EQ(run({"process", path("in.wav"), path("link.wav")}).exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(path("link.wav")));
  EXPECT_TRUE(same_bits(read_all<float>(path("real/target.wav")), x));
  for (const std::string& name : entries()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  for (const auto& e : fs::directory_iterator(path("real"))) EXPECT_EQ(e.path().filename(), "target.wav");
}

// ---- Batches ----------------------------------------------------------------------------

TEST_F(ToolRun, BatchWritesEveryFileIntoTheFolderAndGoesOnPastAFailure) {
  const std::vector<float> x = noise(9600 * 2, 0.5f);
  const std::vector<int16_t> s = to16(x);
  write_file(path("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, s.data(), 9600, 's');
  write_file(path("b.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, x.data(), 9600, 'f');
  std::ofstream(path("c.wav")) << "not audio\n";
  const RunResult r = run({"process", path("a.wav"), path("b.wav"), path("c.wav"), "--out-dir", path("out"),
                           "--ext", "flac", "-j", "3", "--preset", "flat"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // A flat pass: 16-bit comes back as it was, float as the nearest FLAC depth.
  EXPECT_EQ(read_all<short>(path("out/a.flac")), std::vector<short>(s.begin(), s.end()));
  SF_INFO info{};
  read_all<int>(path("out/b.flac"), &info);
  EXPECT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  EXPECT_FALSE(fs::exists(path("out/c.flac")));
  EXPECT_NE(r.out.find(path("a.wav") + " -> " + path("out/a.flac") + ": 0.20 s"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(path("b.wav") + " -> " + path("out/b.flac")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 of 3 files processed into " + path("out") + " (1 failed)"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("lumo-eq: " + path("c.wav") + ": "), std::string::npos) << r.err;
  // Without --ext each output keeps its input's extension.
  ASSERT_EQ(run({"process", path("a.wav"), "--out-dir", path("same"), "--quiet"}).exit_code, 0);
  EXPECT_TRUE(fs::exists(path("same/a.wav")));
}

TEST_F(ToolRun, BatchRefusesCollidingNamesAndItsOwnInputsBeforeAnyWork) {
  const std::vector<float> x = noise(4800 * 2, 0.5f);
  fs::create_directory(path("x"));
  fs::create_directory(path("y"));
  write_file(path("x/a.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, x.data(), 4800, 'f');
  write_file(path("y/a.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, to16(x).data(), 4800, 's');
  const RunResult same = run({"process", path("x/a.wav"), path("y/a.flac"), "--out-dir", path("out"), "--ext", "wav"});
  EXPECT_EQ(same.exit_code, 2);
  EXPECT_NE(same.err.find("would both be written to '" + path("out/a.wav") + "'"), std::string::npos) << same.err;
  EXPECT_FALSE(fs::exists(path("out")));

  const std::string before = slurp(path("x/a.wav"));
  const RunResult own = run({"process", path("x/a.wav"), "--out-dir", path("x")});
  EXPECT_EQ(own.exit_code, 2);
  EXPECT_NE(own.err.find("the input is never overwritten"), std::string::npos) << own.err;
  EXPECT_EQ(slurp(path("x/a.wav")), before);
}

TEST_F(ToolRun, InterruptingABatchRemovesEveryFileInFlight) {
  // Two long 16-bit files in tiny buffers, both at once: interrupted while
  // both are being written, neither may be left, whole or in part.
  const size_t frames = 48000 * 40;
  const std::vector<float> x = noise(frames * 2, 0.3f);
  const std::vector<int16_t> s = to16(x);
  write_file(path("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, s.data(), frames, 's');
  write_file(path("b.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, s.data(), frames, 's');
  fs::create_directory(path("out"));
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS_PATH, 0);
    execl(LUMO_EQ_TOOL_PATH, LUMO_EQ_TOOL_PATH, "process", path("a.wav").c_str(), path("b.wav").c_str(), "--out-dir",
          path("out").c_str(), "-j", "2", "--frames", "4", "--preset", "loudness", "--library", LUMO_EQ_LIBRARY_PATH,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until both temporary files exist.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t in_flight = 0;
  while (in_flight < 2 && std::chrono::steady_clock::now() < deadline) {
    in_flight = 0;
    for (const auto& e : fs::directory_iterator(path("out"))) in_flight += e.path().filename().string()[0] == '.';
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(in_flight, 2u);
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_TRUE(fs::is_empty(path("out")));
}

}  // namespace
