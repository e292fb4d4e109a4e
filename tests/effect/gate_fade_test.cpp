// The ramps (internal functions), and the silence gate and pause fade as a
// dlopen'd instance shows them buffer by buffer. The equalizer keeps 0 dB
// gains here, so it passes the audio through untouched and every output
// sample is the input times the expected fade gain.
#include <math.h>
#include <string.h>

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect/gate_fade.h"
#include "support/effect_library.h"

namespace {

using lumo_test::count_of;
using lumo_test::effect_instance;
using lumo_test::stderr_capture;

// Fade gains from the arithmetic of the fades, in single precision: the
// fade-out lowers the gain before use, over min(n, 480) frames; the fade-in
// raises it after use, across all n frames.
std::vector<float> fade_out_gains(int n) {
  const float step = 1.0f / static_cast<float>(n < 480 ? n : 480);
  std::vector<float> g(static_cast<size_t>(n));
  float gain = 1.0f;
  for (int i = 0; i < n; ++i) {
    gain = gain - step;
    if (gain < 0.0f) gain = 0.0f;
    g[static_cast<size_t>(i)] = gain;
  }
  return g;
}

std::vector<float> fade_in_gains(int n) {
  const float step = 1.0f / static_cast<float>(n);
  std::vector<float> g(static_cast<size_t>(n));
  float gain = 0.0f;
  for (int i = 0; i < n; ++i) {
    g[static_cast<size_t>(i)] = gain;
    gain = gain + step;
    if (gain > 1.0f) gain = 1.0f;
  }
  return g;
}

std::vector<float> constant(int frames, float v) { return std::vector<float>(2 * static_cast<size_t>(frames), v); }

// Every frame of `out` is `level` x the gain of that frame.
void expect_faded(const std::vector<float>& out, float level, const std::vector<float>& gains) {
  ASSERT_EQ(out.size(), 2 * gains.size());
  for (size_t i = 0; i < gains.size(); ++i) {
    const float want = level * gains[i];
    ASSERT_EQ(want, out[2 * i]) << "frame " << i;
    ASSERT_EQ(want, out[2 * i + 1]) << "frame " << i;
  }
}

// ---- Ramps -------------------------------------------------------------------

TEST(Ramps, FadeOutOfAShortBuffer) {
  std::vector<float> b = constant(100, 1.0f);
  rampdown_stereo_float(b.data(), 100);
  expect_faded(b, 1.0f, fade_out_gains(100));
  // What the accumulated single-precision steps leave: 0.99 first, a tiny
  // remainder (about 7e-7) last instead of 0.
  EXPECT_NEAR(0.99, b[0], 1e-7);
  EXPECT_GT(b[198], 0.0f);
  EXPECT_LT(b[198], 2e-6f);
}

TEST(Ramps, FadeOutIsAtMost480Frames) {
  std::vector<float> b = constant(1000, 0.5f);
  rampdown_stereo_float(b.data(), 1000);
  expect_faded(b, 0.5f, fade_out_gains(1000));
  EXPECT_EQ(0.5f * (1.0f - 1.0f / 480.0f), b[0]);
  for (size_t i = 2 * 479; i < b.size(); ++i) ASSERT_EQ(0.0f, b[i]) << i;
  EXPECT_GT(b[2 * 478], 0.0f);
}

TEST(Ramps, FadeInSpansTheBuffer) {
  std::vector<float> b = constant(4, 1.0f);
  rampup_stereo_float(b.data(), 4);
  EXPECT_EQ((std::vector<float>{0.0f, 0.0f, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f}), b);
}

TEST(Ramps, NoFramesNothingChanges) {
  for (int n : {0, -1, -480}) {
    std::vector<float> b = constant(4, 1.5f);
    rampdown_stereo_float(b.data(), n);
    rampup_stereo_float(b.data(), n);
    EXPECT_EQ(constant(4, 1.5f), b);
  }
}

TEST(Ramps, FadedSamplesAreClamped) {
  // Frame 9 of a 10-frame fade-in has a gain of about 0.9: 1.5 x 0.9 = 1.35.
  std::vector<float> b = constant(10, 1.5f);
  b[1] = -1.5f;
  b[19] = -1.5f;
  rampup_stereo_float(b.data(), 10);
  EXPECT_EQ(0.9999f, b[18]);
  EXPECT_EQ(-0.9999f, b[19]);
  EXPECT_EQ(0.0f, b[0]);
  // A NaN leaves the clamp as its lower bound, whatever the gain.
  std::vector<float> n = constant(600, std::numeric_limits<float>::quiet_NaN());
  rampdown_stereo_float(n.data(), 600);
  for (float v : n) ASSERT_EQ(-0.9999f, v);
}

// ---- Through the library -------------------------------------------------------

class GateFadeTest : public lumo_test::effect_test {
 protected:
  void SetUp() override {
    effect_test::SetUp();
    fx_->start(48000, AUDIO_FORMAT_PCM_FLOAT);
  }
  // One buffer in place; returns the output and the log it produced.
  std::vector<float> run(const std::vector<float>& in, std::string* log = nullptr) {
    std::vector<float> buffer = in;
    stderr_capture capture;
    EXPECT_EQ(0, fx_->process(buffer.data(), buffer.data(), in.size() / 2));
    const std::string text = capture.stop();
    if (log != nullptr) *log = text;
    return buffer;
  }
  std::string line(const char* format, int value) const {
    char text[96];
    snprintf(text, sizeof(text), format, static_cast<void*>(ctx_), value);
    return text;
  }
};

// Below the silence threshold but not zero, so the fades show in the output.
constexpr float kQuiet = 5e-7f;

TEST_F(GateFadeTest, SilenceWith960FrameBuffers) {
  const std::vector<float> quiet = constant(960, kQuiet);
  std::string log;
  for (int b = 1; b <= 4; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(quiet, run(quiet, &log));
    EXPECT_EQ(0, ctx_->mute_state);
    EXPECT_EQ(960 * b, ctx_->silent_frames);
    EXPECT_EQ(0, count_of(log, "rampdown"));
  }
  // 4800 >= 5000 - 960: equalized and faded out.
  expect_faded(run(quiet, &log), kQuiet, fade_out_gains(960));
  EXPECT_EQ(1, ctx_->mute_state);
  EXPECT_EQ(1, count_of(log, line("D/_T_lumo_eq_sfx: %p rampdown %d", 1)));
  // 5760 >= 5000: muted, the input goes out unprocessed.
  for (int b = 6; b <= 8; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(quiet, run(quiet, &log));
    EXPECT_EQ(2, ctx_->mute_state);
    EXPECT_EQ(2, ctx_->prev_mute_state);
    EXPECT_EQ("", log);
  }
  // Sound returns: equalized and faded in from zero across the buffer.
  const std::vector<float> sound = constant(960, 0.25f);
  expect_faded(run(sound, &log), 0.25f, fade_in_gains(960));
  EXPECT_EQ(1, count_of(log, line("D/_T_lumo_eq_sfx: %p rampup %d", 0)));
  EXPECT_EQ(0, ctx_->mute_state);
  EXPECT_EQ(0, ctx_->silent_frames);
  EXPECT_EQ(sound, run(sound, &log));
  EXPECT_EQ(0, count_of(log, "rampup"));
}

// Buffer sizes whose silent total meets the fade-out boundary, silence
// limit minus one buffer, exactly: that buffer itself is the one faded out,
// and the next is muted.
TEST_F(GateFadeTest, SilenceMeetingTheBoundaryExactlyFadesOnThatBuffer) {
  struct boundary_case {
    int frames;
    int faded_buffer;  // S = faded_buffer x frames = 5000 - frames
  };
  const boundary_case cases[] = {{2500, 1}, {1250, 3}, {1000, 4}};
  for (const boundary_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << "-frame buffers");
    SetUp();  // a fresh instance for each size
    const std::vector<float> quiet = constant(c.frames, kQuiet);
    for (int b = 1; b < c.faded_buffer; ++b) {
      EXPECT_EQ(quiet, run(quiet));
      EXPECT_EQ(0, ctx_->mute_state) << "buffer " << b;
    }
    std::string log;
    expect_faded(run(quiet, &log), kQuiet, fade_out_gains(c.frames));
    EXPECT_EQ(1, ctx_->mute_state);
    EXPECT_EQ(5000 - c.frames, ctx_->silent_frames);
    EXPECT_EQ(1, count_of(log, line("D/_T_lumo_eq_sfx: %p rampdown %d", 1)));
    EXPECT_EQ(quiet, run(quiet, &log));
    EXPECT_EQ(2, ctx_->mute_state);
    EXPECT_EQ("", log);
  }
}

TEST_F(GateFadeTest, SoundRightAfterTheFadeOutIsNotFadedIn) {
  const std::vector<float> quiet = constant(960, kQuiet);
  for (int b = 1; b <= 5; ++b) run(quiet);
  ASSERT_EQ(1, ctx_->mute_state);
  const std::vector<float> sound = constant(960, 0.25f);
  std::string log;
  EXPECT_EQ(sound, run(sound, &log));
  EXPECT_EQ(0, count_of(log, "ramp"));
  EXPECT_EQ(0, ctx_->mute_state);
}

TEST_F(GateFadeTest, BuffersLongerThanTheLimitMuteAtOnce) {
  const std::vector<float> quiet = constant(8192, kQuiet);
  std::string log;
  EXPECT_EQ(quiet, run(quiet, &log));
  EXPECT_EQ(2, ctx_->mute_state);
  EXPECT_EQ(8192, ctx_->silent_frames);
  EXPECT_EQ(0, count_of(log, "rampdown"));
}

TEST_F(GateFadeTest, SilenceThreshold) {
  struct threshold_case {
    const char* what;
    float sample;
    bool silent;
  };
  const threshold_case cases[] = {
      {"2e-6", 2e-6f, false},
      {"-2e-6", -2e-6f, false},
      {"nearest float to 1e-6", 1e-6f, true},
      {"next float above 1e-6", nextafterf(1e-6f, 1.0f), false},
      {"NaN", std::numeric_limits<float>::quiet_NaN(), true},
  };
  for (const threshold_case& c : cases) {
    SCOPED_TRACE(c.what);
    ctx_->silent_frames = 960;
    ctx_->mute_state = 0;
    std::vector<float> in = constant(960, 0.0f);
    in[777] = c.sample;
    run(in);
    EXPECT_EQ(c.silent ? 1920 : 0, ctx_->silent_frames);
  }
}

TEST_F(GateFadeTest, PauseWith1024FrameBuffers) {
  const std::vector<float> sound = constant(1024, 0.5f);
  ASSERT_EQ(0, fx_->request_pause());
  std::string log;

  expect_faded(run(sound, &log), 0.5f, fade_out_gains(1024));
  EXPECT_EQ(1, count_of(log, line("in proc: %p volState change from %d to 1", 0)));
  const std::vector<float> zeros = constant(1024, 0.0f);
  for (int b = 2; b <= 4; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(zeros, run(sound, &log));
    EXPECT_EQ(b == 4 ? 1 : 0, count_of(log, line("in proc: %p volState change from %d to 2", 1)));
  }
  expect_faded(run(sound, &log), 0.5f, fade_in_gains(1024));
  EXPECT_EQ(1, count_of(log, line("in proc: %p volState change from %d to 3", 2)));
  EXPECT_EQ(sound, run(sound, &log));
  EXPECT_EQ(0, count_of(log, "volState"));
  EXPECT_EQ(3, ctx_->vol_state);
}

TEST_F(GateFadeTest, PauseWaitsWhileMutedOrInactive) {
  const std::vector<float> quiet = constant(960, kQuiet);
  for (int b = 1; b <= 6; ++b) run(quiet);
  ASSERT_EQ(2, ctx_->mute_state);
  ctx_->vol_state = 1;  // zeros were being output when the gate closed
  const std::vector<float> sound = constant(960, 0.25f);
  EXPECT_EQ(0, fx_->disable());
  std::vector<float> buffer = sound;
  EXPECT_EQ(-61, fx_->process(buffer.data(), buffer.data(), 960));
  EXPECT_EQ(sound, buffer);
  EXPECT_EQ(1, ctx_->vol_state);
  EXPECT_EQ(0, fx_->enable());
  // Back on: the pause goes on with the next equalized buffer, which the
  // gate also fades in (on top of zeros: still zeros).
  EXPECT_EQ(constant(960, 0.0f), run(sound));
  EXPECT_EQ(1, ctx_->vol_hold);
}

}  // namespace
