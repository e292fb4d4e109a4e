// PCM dump and processing-time statistics.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect/diagnostics.h"
#include "support/dynamics_support.h"
#include "support/effect_library.h"
#include "support/eq_support.h"
#include "support/log_capture.h"

namespace {

using lumo_test::count_of;
using lumo_test::effect_instance;
using lumo_test::make_config;
using lumo_test::stderr_capture;

// ---- Statistics arithmetic (internal step, log through the sink) --------------

struct StatisticsReport : ::testing::Test {
  // A zeroed context with just the fields the statistics need, so the arithmetic runs without a
  // library instance or real timing. The period is five seconds at 48000 Hz.
  void SetUp() override {
    memset(&ctx, 0, sizeof(ctx));
    ctx.session_id = 17;
    ctx.frame_count = 960;
    ctx.stat_period = 240000;
  }
  // Joins tag and message into one string, so that a single comparison covers both.
  std::vector<std::string> messages() const {
    std::vector<std::string> m;
    for (const lumo_test::LogLine& l : log.lines()) m.push_back(l.tag + ": " + l.message);
    return m;
  }
  lumo_eq_context_t ctx;
  lumo_test::LogCapture log;
};

TEST_F(StatisticsReport, FiguresOfOnePeriod) {
  // 250 calls, 500000 us in all, the longest 4500 us.
  for (int i = 0; i < 248; ++i) lumo_statistics_add(&ctx, 1990);
  // 248 x 1990 + 4500 = 498020 us so far, and 249 x 960 = 239040 frames, still short of the period
  // of 240000.
  lumo_statistics_add(&ctx, 4500);
  ASSERT_TRUE(messages().empty());
  // The 250th call brings exactly 240000 frames and 500000 us, so the report is due on reaching
  // the period and not only on passing it. The mean is 500000 / 250 = 2000 us.
  lumo_statistics_add(&ctx, 1980);
  const std::vector<std::string> lines = messages();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("_T_lumo_eq_sfx: lumo_eq_process CPU usage: 250 loops take 500 msecs, max 4.500000 msecs", lines[0]);
  EXPECT_EQ("_T_lumo_eq_sfx: lumo_eq_process mean: 2.000000 msec & 960 frames for each loop; sid: 17", lines[1]);
  // The call that reports also clears the sums, so the next period starts from nothing.
  EXPECT_EQ(0, ctx.stat_loops);
  EXPECT_EQ(0, ctx.stat_frames);
  EXPECT_EQ(0, ctx.stat_total_us);
  EXPECT_EQ(0, ctx.stat_max_us);
}

TEST_F(StatisticsReport, MillisecondsAreTruncated) {
  // With a period of one buffer, a single call is enough to trigger the report.
  ctx.stat_period = 960;
  lumo_statistics_add(&ctx, 1999);
  const std::vector<std::string> lines = messages();
  ASSERT_EQ(2u, lines.size());
  // 1999 us shows as 1 in the total, which is cut to whole milliseconds, while the maximum and the
  // mean keep their fraction.
  EXPECT_EQ("_T_lumo_eq_sfx: lumo_eq_process CPU usage: 1 loops take 1 msecs, max 1.999000 msecs", lines[0]);
  EXPECT_EQ("_T_lumo_eq_sfx: lumo_eq_process mean: 1.999000 msec & 960 frames for each loop; sid: 17", lines[1]);
}

// ---- Through the library --------------------------------------------------------

using DiagnosticsTest = lumo_test::effect_test;

// Runs equalized buffers of `frames` frames and finds the call that reports.
void expect_report_on(const audio_effect_library_t* lib, size_t frames, int report_call) {
  // Runs one call fewer than report_call and expects silence, then one more and expects the
  // report. Both sides are needed to fix the exact buffer.
  effect_instance fx(lib);
  fx.start(48000, AUDIO_FORMAT_PCM_FLOAT);
  std::vector<float> buffer(2 * frames, 0.25f);
  stderr_capture before;
  for (int i = 1; i < report_call; ++i) ASSERT_EQ(0, fx.process(buffer.data(), buffer.data(), frames));
  EXPECT_EQ(0, count_of(before.stop(), "lumo_eq_process"));
  stderr_capture report;
  ASSERT_EQ(0, fx.process(buffer.data(), buffer.data(), frames));
  const std::string text = report.stop();
  char usage[96];
  // The pattern stops before the measured time, which differs from run to run; only the loop and
  // frame counts can be predicted.
  snprintf(usage, sizeof(usage), "D/_T_lumo_eq_sfx: lumo_eq_process CPU usage: %d loops take ", report_call);
  char mean[96];
  snprintf(mean, sizeof(mean), " msec & %zu frames for each loop; sid: 17", frames);
  EXPECT_EQ(1, count_of(text, usage)) << text;
  EXPECT_EQ(1, count_of(text, mean)) << text;
  EXPECT_EQ(0, fx.context()->stat_loops);
}

// 250 x 960 = 240000 frames, exactly five seconds at 48000 Hz.
TEST_F(DiagnosticsTest, ReportOnThe250thBufferOf960Frames) { expect_report_on(lib_, 960, 250); }

// 234 x 1024 = 239616 is still too few, and 235 x 1024 = 240640 passes the limit; the excess does
// not carry over, as the counter returns to 0.
TEST_F(DiagnosticsTest, ReportOnThe235thBufferOf1024Frames) { expect_report_on(lib_, 1024, 235); }

TEST_F(DiagnosticsTest, MutedAndInactiveBuffersAreNotCounted) {
  effect_instance fx(lib_);
  fx.start(48000, AUDIO_FORMAT_PCM_FLOAT);
  std::vector<float> quiet(2 * 960, 0.0f);
  for (int i = 0; i < 8; ++i) fx.process(quiet.data(), quiet.data(), 960);
  EXPECT_EQ(5, fx.context()->stat_loops);  // buffers 6 to 8 were muted
  EXPECT_EQ(0, fx.disable());
  // A signal that is not silent, so that the disabled state alone explains why the count stays at
  // 5.
  std::vector<float> sound(2 * 960, 0.25f);
  fx.process(sound.data(), sound.data(), 960);
  EXPECT_EQ(5, fx.context()->stat_loops);
}

// Gives each test an empty directory of its own for the dumps and removes it with its contents
// afterwards. The dump switch itself is left to the tests, which set it before they create an
// instance.
class DumpTest : public DiagnosticsTest {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    // A writable array and not a string literal, because mkdtemp replaces the X characters in
    // place.
    char dir[] = "/tmp/lumo_eq_dump_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    dir_ = dir;
    setenv("LUMO_EQ_DUMP_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so the variables must go or later tests would
    // dump as well.
    unsetenv("AUDIO_LUMO_EQ_DUMP");
    unsetenv("LUMO_EQ_DUMP_DIR");
    // The files have to be deleted first, since rmdir only removes an empty directory.
    for (const std::string& f : files()) unlink((dir_ + "/" + f).c_str());
    rmdir(dir_.c_str());
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d)) {
        // Skips the entries "." and ".." along with other names that start with a dot. readdir
        // promises no order, so callers should rely on the number of names and not on their
        // sequence.
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      }
      closedir(d);
    }
    return names;
  }
  // Rebuilds the name the library gives its dump: context pointer, session, sample rate, then "in"
  // or "out". The rate is part of it, so call this only after the instance has been configured.
  std::string path(const lumo_eq_context_t* ctx, const char* which) const {
    char name[256];
    snprintf(name, sizeof(name), "%s/lumo_eq_%p_%d_%u_%s.pcm", dir_.c_str(), static_cast<const void*>(ctx),
             ctx->session_id, ctx->sample_rate, which);
    return name;
  }
  // A file that cannot be opened gives an empty vector, the same result as an empty file.
  static std::vector<uint8_t> read_file(const std::string& p) {
    std::vector<uint8_t> bytes;
    if (FILE* f = fopen(p.c_str(), "rb")) {
      int c;
      while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
      fclose(f);
    }
    return bytes;
  }
  std::string dir_;
};

TEST_F(DumpTest, EqualizedBuffersAreAppended) {
  setenv("AUDIO_LUMO_EQ_DUMP", "1", 1);
  effect_instance fx(lib_);
  fx.start(48000, AUDIO_FORMAT_PCM_16_BIT);
  ASSERT_EQ(1, fx.context()->dump_pcm);
  // Gains that change the signal, so "after the equalizer" differs from
  // "before" (the two lowest bands stay 0, whatever the device rule says).
  const std::vector<float> gains = {0, 0, 3, 0, -6, 6, 0, 0, 2, 0};
  ASSERT_EQ(0, fx.set_gains(gains));
  const std::string in_path = path(fx.context(), "in");
  const std::string out_path = path(fx.context(), "out");
  // Earlier content of the file stays: dumps only ever append.
  {
    FILE* f = fopen(in_path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fputs("old", f);
    fclose(f);
  }
  std::vector<int16_t> first(2 * 960), second(2 * 960);
  for (size_t i = 0; i < first.size(); ++i) {
    // The index is unsigned, so the subtraction wraps for small i; the cast brings it back to the
    // intended range, here -5000 to 8433.
    first[i] = static_cast<int16_t>(i * 7 - 5000);
    second[i] = static_cast<int16_t>(3000 - i * 3);
  }
  // Processing works in place and overwrites its buffers, so copies are passed in and the
  // originals stay available for the expected dump.
  std::vector<int16_t> a = first, b = second;
  ASSERT_EQ(0, fx.process(a.data(), a.data(), 960));
  ASSERT_EQ(0, fx.process(b.data(), b.data(), 960));

  // The input dump holds the converted input, 960 x 8 bytes per buffer.
  std::vector<float> expected;
  // Dividing a 16-bit sample by 32768 is exact in float, which is why the dump can be compared
  // byte for byte.
  for (int16_t s : first) expected.push_back(s / 32768.0f);
  for (int16_t s : second) expected.push_back(s / 32768.0f);
  std::vector<uint8_t> want(3 + expected.size() * 4);
  memcpy(want.data(), "old", 3);
  memcpy(want.data() + 3, expected.data(), expected.size() * 4);
  const std::vector<uint8_t> in_dump = read_file(in_path);
  // 960 frames x 2 channels x 4 bytes = 7680 bytes for each buffer, plus the 3 bytes that were
  // there before.
  EXPECT_EQ(3u + 2 * 7680u, in_dump.size());
  EXPECT_TRUE(in_dump == want);

  // The output dump holds the equalized buffers: what an equalizer with the
  // same gains makes of the converted input, and what the 16-bit output
  // was rounded from.
  lumo_test::Wrapper reference(48000);
  reference.set(gains);
  // Split at the same place as the two calls above, then run in the same order through one
  // equalizer, so that the filter state passes from the first buffer to the second as it does in
  // the library.
  std::vector<float> equalized(expected.begin(), expected.begin() + 2 * 960);
  std::vector<float> equalized_second(expected.begin() + 2 * 960, expected.end());
  reference.process(equalized);
  reference.process(equalized_second);
  equalized.insert(equalized.end(), equalized_second.begin(), equalized_second.end());
  const std::vector<uint8_t> out_dump = read_file(out_path);
  ASSERT_EQ(2 * 7680u, out_dump.size());
  std::vector<float> dumped(out_dump.size() / 4);
  memcpy(dumped.data(), out_dump.data(), out_dump.size());
  EXPECT_TRUE(lumo_test::same_bits(equalized, dumped));
  // Guards the test itself: with gains that change nothing, the comparison above would also pass
  // for a dump taken before the equalizer.
  EXPECT_FALSE(lumo_test::same_bits(std::vector<float>(expected), dumped)) << "the dump is unequalized";
  std::vector<int16_t> output = a;
  output.insert(output.end(), b.begin(), b.end());
  for (size_t i = 0; i < dumped.size(); ++i) {
    // Clamped before the cast, because a full-scale 1.0 becomes 32768, which does not fit into 16
    // bits.
    const float scaled = std::fmax(std::fmin(dumped[i] * 32768.0f, 32767.0f), -32768.0f);
    ASSERT_EQ(static_cast<int16_t>(std::round(scaled)), output[i]) << "sample " << i;
  }
  EXPECT_EQ(2u, files().size());
}

// The input dump shows a sample the equalizer cannot use as it came; the
// equalizer, and so the output dump, sees 0 in its place.
TEST_F(DumpTest, InputDumpKeepsAnUnusableSample) {
  setenv("AUDIO_LUMO_EQ_DUMP", "1", 1);
  effect_instance fx(lib_);
  fx.start(48000, AUDIO_FORMAT_PCM_FLOAT);
  // Two stereo frames, with the infinity in the second channel of the first one, so its neighbours
  // in both channels show whether only that sample was replaced.
  std::vector<float> buffer = {0.25f, std::numeric_limits<float>::infinity(), -0.5f, 0.125f};
  const std::vector<float> sent = buffer;
  ASSERT_EQ(0, fx.process(buffer.data(), buffer.data(), 2));
  std::vector<uint8_t> want_in(sizeof(float) * sent.size());
  memcpy(want_in.data(), sent.data(), want_in.size());
  // Compared as bytes, so the infinity has to arrive in the file unaltered.
  EXPECT_TRUE(read_file(path(fx.context(), "in")) == want_in);
  // 0 dB gains pass the rest through unchanged.
  const std::vector<float> cleaned = {0.25f, 0.0f, -0.5f, 0.125f};
  std::vector<uint8_t> want_out(sizeof(float) * cleaned.size());
  memcpy(want_out.data(), cleaned.data(), want_out.size());
  EXPECT_TRUE(read_file(path(fx.context(), "out")) == want_out);
  EXPECT_EQ(0.0f, buffer[1]);
}

TEST_F(DumpTest, SwitchValues) {
  struct switch_case {
    const char* value;  // null: property not set
    int32_t dump_pcm;
    size_t files;
  };
  // The value is read as a number and anything but 0 switches the dump on, -1 included. Text that
  // is not a number counts as 0.
  const switch_case cases[] = {{nullptr, 0, 0}, {"0", 0, 0}, {"-1", -1, 2}, {"2", 2, 2}, {"yes", 0, 0}};
  for (const switch_case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value != nullptr) {
      setenv("AUDIO_LUMO_EQ_DUMP", c.value, 1);
    } else {
      unsetenv("AUDIO_LUMO_EQ_DUMP");
    }
    {
      // The inner block ends the instance's life before the files are counted. The switch has to
      // be set before this line for the instance to pick it up.
      effect_instance fx(lib_);
      fx.start(48000, AUDIO_FORMAT_PCM_FLOAT);
      EXPECT_EQ(c.dump_pcm, fx.context()->dump_pcm);
      std::vector<float> buffer(2 * 64, 0.25f);
      ASSERT_EQ(0, fx.process(buffer.data(), buffer.data(), 64));
    }
    EXPECT_EQ(c.files, files().size());
    // Emptied after each case, or the files of one case would be counted in the next.
    for (const std::string& f : files()) unlink((dir_ + "/" + f).c_str());
  }
}

TEST_F(DumpTest, UnwritableDirectoryIsSkipped) {
  setenv("AUDIO_LUMO_EQ_DUMP", "1", 1);
  // Replaces the directory chosen in SetUp with one that does not exist, so the dump files cannot
  // be opened.
  setenv("LUMO_EQ_DUMP_DIR", (dir_ + "/missing").c_str(), 1);
  effect_instance fx(lib_);
  fx.start(48000, AUDIO_FORMAT_PCM_FLOAT);
  std::vector<float> buffer(2 * 64, 0.25f);
  stderr_capture log;
  EXPECT_EQ(0, fx.process(buffer.data(), buffer.data(), 64));
  // The failed dump must stay silent and, as the last check shows, must not disturb the audio.
  EXPECT_EQ(0, count_of(log.stop(), "W/"));
  EXPECT_EQ(std::vector<float>(2 * 64, 0.25f), buffer);
}

TEST(RawWrite, AppendsAndCreates) {
  char dir[] = "/tmp/lumo_eq_raw_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string p = std::string(dir) + "/f.pcm";
  raw_write(p.c_str(), "abc", 3);
  raw_write(p.c_str(), "de", 2);
  // The parent directories are missing. The function reports nothing back, so the test only asks
  // that the call returns.
  raw_write((std::string(dir) + "/no/such/file").c_str(), "x", 1);
  FILE* f = fopen(p.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  // Zero-filled, so the five bytes read below are already terminated for the string comparison.
  // Asking for 16 bytes would also reveal extra content in the file.
  char text[16] = {0};
  EXPECT_EQ(5u, fread(text, 1, sizeof(text), f));
  fclose(f);
  EXPECT_STREQ("abcde", text);
  unlink(p.c_str());
  rmdir(dir);
}

}  // namespace
