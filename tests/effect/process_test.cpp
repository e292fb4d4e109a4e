// The process path: argument checks, the work buffer, overwrite versus
// accumulate, and the output conversions of every format.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect/front_end.h"
#include "support/effect_library.h"

namespace {

using lumo_test::count_of;
using lumo_test::effect_instance;
using lumo_test::make_config;
using lumo_test::stderr_capture;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// ---- Conversions (the internal writer, every case of the table) --------------

struct conversion_case {
  uint32_t format;
  bool accumulate;
  float x;         // work buffer sample
  double before;   // output sample before the write (accumulate)
  double expected; // output sample after
};

const conversion_case kConversions[] = {
    // float
    {5, false, 1.5f, 0, 1.5},
    {5, false, -0.25f, 0, -0.25},
    {5, true, 0.6f, 0.6, 0.9999f},
    {5, true, -0.6f, -0.6, -0.9999f},
    {5, true, 0.25f, 0.25, 0.5},
    {5, true, kNaN, 0.5, -0.9999f},
    {5, true, kInf, 0.0, 0.9999f},
    // 16-bit
    {1, false, 0.5f, 0, 16384},
    {1, false, 1.0f, 0, 32767},
    {1, false, -1.0f, 0, -32768},
    {1, false, 0.5f / 32768, 0, 1},
    {1, false, -0.5f / 32768, 0, -1},
    {1, false, 1.5f / 32768, 0, 2},
    {1, false, 2.5f / 32768, 0, 3},
    {1, false, 0.49f / 32768, 0, 0},
    {1, false, kNaN, 0, 32767},
    {1, false, kInf, 0, 32767},
    {1, false, -kInf, 0, -32768},
    {1, true, 0.5f, 16384, 32767},
    {1, true, 0.5f, -16384, 0},
    {1, true, -1.0f, -1, -32768},
    {1, true, kNaN, -32768, -1},
    // 8.24
    {4, false, 0.5f, 0, 4194304},
    {4, false, 1.0f, 0, 8388607},
    {4, false, -1.0f, 0, -8388608},
    {4, false, 0.5f / 8388608, 0, 1},
    {4, false, -2.5f / 8388608, 0, -3},
    {4, false, 3.0f, 0, 8388607},
    {4, false, kNaN, 0, 8388607},
    {4, true, 0.5f, 4194304, 8388608},
    {4, true, 1.0f, 2147483647, -2139095042},  // wraps, no saturation
    // 32-bit
    {3, false, 0.5f, 0, 1073741824},
    {3, false, -1.0f, 0, -2147483648.0},
    {3, false, 1.0f, 0, 2147483647},
    {3, false, -1.5f, 0, -2147483648.0},
    {3, false, kNaN, 0, -2147483648.0},
    {3, false, 0x1p-32f, 0, 1},    // exactly half an lsb: away from zero
    {3, false, -0x1p-32f, 0, -1},
    {3, false, 0x1p-33f, 0, 0},
    {3, false, 0.99999994f, 0, 2147483520},
    {3, true, 1.0f, 1, 2147483647},
    {3, true, -1.0f, -1, -2147483648.0},
    {3, true, 0.5f, 1073741824, 2147483647},
    {3, true, 0.5f, -1073741824, 0},
};

TEST(OutputConversion, EveryFormatAndMode) {
  for (const conversion_case& c : kConversions) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << (c.accumulate ? " accumulate " : " overwrite ")
                                    << c.x << " onto " << c.before);
    // Three samples, so a sample beyond the count shows any overrun.
    const float work[3] = {c.x, c.x, 123.0f};
    if (c.format == 5) {
      float out[3] = {static_cast<float>(c.before), static_cast<float>(c.before), 7.0f};
      write_output(work, out, c.format, c.accumulate, 2);
      EXPECT_EQ(bits(static_cast<float>(c.expected)), bits(out[0]));
      EXPECT_EQ(bits(out[0]), bits(out[1]));
      EXPECT_EQ(7.0f, out[2]);
    } else if (c.format == 1) {
      int16_t out[3] = {static_cast<int16_t>(c.before), static_cast<int16_t>(c.before), 7};
      write_output(work, out, c.format, c.accumulate, 2);
      EXPECT_EQ(static_cast<int16_t>(c.expected), out[0]);
      EXPECT_EQ(out[0], out[1]);
      EXPECT_EQ(7, out[2]);
    } else {
      int32_t out[3] = {static_cast<int32_t>(c.before), static_cast<int32_t>(c.before), 7};
      write_output(work, out, c.format, c.accumulate, 2);
      EXPECT_EQ(static_cast<int32_t>(c.expected), out[0]);
      EXPECT_EQ(out[0], out[1]);
      EXPECT_EQ(7, out[2]);
    }
  }
}

TEST(OutputConversion, FloatOverwriteCopiesNaNUnchanged) {
  const float work[1] = {kNaN};
  float out[1] = {0};
  write_output(work, out, 5, false, 1);
  EXPECT_EQ(bits(kNaN), bits(out[0]));
}

// ---- Through the library ---------------------------------------------------------

using ProcessTest = lumo_test::effect_test;

TEST_F(ProcessTest, BadArgumentsWriteNothing) {
  float in[8] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  float out[8];
  struct arg_case {
    const char* what;
    bool null_self, null_in, null_out, null_in_raw, null_out_raw;
    size_t in_frames, out_frames;
  };
  const arg_case cases[] = {
      {"null self", true, false, false, false, false, 4, 4},
      {"null in", false, true, false, false, false, 4, 4},
      {"null out", false, false, true, false, false, 4, 4},
      {"null in samples", false, false, false, true, false, 4, 4},
      {"null out samples", false, false, false, false, true, 4, 4},
      {"no frames", false, false, false, false, false, 0, 0},
      {"frame counts differ", false, false, false, false, false, 4, 3},
      {"frame counts differ the other way", false, false, false, false, false, 3, 4},
  };
  effect_handle_t h = fx_->handle();
  for (const arg_case& c : cases) {
    SCOPED_TRACE(c.what);
    memset(out, 0x5A, sizeof(out));
    audio_buffer_t a;
    a.frameCount = c.in_frames;
    a.raw = c.null_in_raw ? nullptr : in;
    audio_buffer_t b;
    b.frameCount = c.out_frames;
    b.raw = c.null_out_raw ? nullptr : out;
    EXPECT_EQ(-22, (*h)->process(c.null_self ? nullptr : h, c.null_in ? nullptr : &a, c.null_out ? nullptr : &b));
    for (float v : out) EXPECT_EQ(0x5A5A5A5Au, bits(v));
  }
  EXPECT_EQ(nullptr, fx_->context()->work_buffer);
}

TEST_F(ProcessTest, DisabledSixteenBitPassesEveryValue) {
  ASSERT_EQ(0, fx_->set_config(make_config(48000, AUDIO_FORMAT_PCM_16_BIT)));
  std::vector<int16_t> in(65536);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(static_cast<int32_t>(i) - 32768);
  std::vector<int16_t> out(in.size(), 0);
  EXPECT_EQ(-61, fx_->process(in.data(), out.data(), in.size() / 2));
  EXPECT_EQ(in, out);
}

TEST_F(ProcessTest, EnabledButUnconfiguredPassesFloatThrough) {
  ASSERT_EQ(0, fx_->enable());
  std::vector<float> in = {1.5f, -2.0f, 0.25f, kNaN};
  std::vector<float> out(4, 0.0f);
  EXPECT_EQ(0, fx_->process(in.data(), out.data(), 2));
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(bits(in[i]), bits(out[i]));
}

TEST_F(ProcessTest, SharedSamplesAreInPlace) {
  // Two buffer records that share the samples: in place, so no accumulation.
  ASSERT_EQ(0, fx_->set_config(make_config(48000, AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_ACCUMULATE)));
  std::vector<float> shared(8, 0.6f);
  audio_buffer_t a;
  a.frameCount = 4;
  a.raw = shared.data();
  audio_buffer_t b = a;
  effect_handle_t h = fx_->handle();
  EXPECT_EQ(-61, (*h)->process(h, &a, &b));
  for (float v : shared) EXPECT_EQ(0.6f, v);
}

struct mode_case {
  uint8_t format;
  uint8_t access;
  bool in_place;
  double in, out_before, expected;
};

// Two frames of `in`, written onto `out_before` (or in place).
template <typename Sample>
void check_write(effect_instance& fx, const mode_case& c) {
  std::vector<Sample> in(4, static_cast<Sample>(c.in)), out(4, static_cast<Sample>(c.out_before));
  EXPECT_EQ(-61, fx.process(in.data(), c.in_place ? in.data() : out.data(), 2));
  for (Sample v : c.in_place ? in : out) EXPECT_EQ(static_cast<Sample>(c.expected), v);
}

// Disabled, the work buffer is the converted input, so the write shows
// through the library in every format: in place it always overwrites.
TEST_F(ProcessTest, WriteModesInEveryFormat) {
  const mode_case cases[] = {
      {AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_ACCUMULATE, false, 0.6f, 0.6f, 0.9999f},
      {AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_ACCUMULATE, true, 0.6f, 0.6f, 0.6f},
      {AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_WRITE, false, 1.5f, 0.25f, 1.5f},
      {AUDIO_FORMAT_PCM_16_BIT, EFFECT_BUFFER_ACCESS_ACCUMULATE, false, 16384, 16384, 32767},
      {AUDIO_FORMAT_PCM_16_BIT, EFFECT_BUFFER_ACCESS_ACCUMULATE, false, 16384, -16384, 0},
      {AUDIO_FORMAT_PCM_16_BIT, EFFECT_BUFFER_ACCESS_ACCUMULATE, true, 16384, 16384, 16384},
      {AUDIO_FORMAT_PCM_16_BIT, EFFECT_BUFFER_ACCESS_WRITE, false, -32768, 5, -32768},
      {AUDIO_FORMAT_PCM_8_24_BIT, EFFECT_BUFFER_ACCESS_ACCUMULATE, false, 4194304, 4194304, 8388608},
      {AUDIO_FORMAT_PCM_8_24_BIT, EFFECT_BUFFER_ACCESS_ACCUMULATE, true, 4194304, 4194304, 4194304},
      // 2.0 in 8.24 saturates to the 24-bit range on the way out.
      {AUDIO_FORMAT_PCM_8_24_BIT, EFFECT_BUFFER_ACCESS_WRITE, false, 16777216, 0, 8388607},
      // 0x7FFFFFFF becomes exactly 1.0 as a float, and 1.0 the largest 32-bit value.
      {AUDIO_FORMAT_PCM_32_BIT, EFFECT_BUFFER_ACCESS_ACCUMULATE, false, 2147483647, 1, 2147483647},
      {AUDIO_FORMAT_PCM_32_BIT, EFFECT_BUFFER_ACCESS_ACCUMULATE, false, 1073741824, -1073741824, 0},
      {AUDIO_FORMAT_PCM_32_BIT, EFFECT_BUFFER_ACCESS_ACCUMULATE, true, 2147483647, 1, 2147483647},
      {AUDIO_FORMAT_PCM_32_BIT, EFFECT_BUFFER_ACCESS_WRITE, false, -2147483648.0, 9, -2147483648.0},
  };
  for (const mode_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " access " << int(c.access)
                                    << (c.in_place ? " in place " : " ") << c.in << " onto " << c.out_before);
    effect_instance fx(lib_);
    ASSERT_EQ(0, fx.set_config(make_config(48000, c.format, c.access)));
    if (c.format == AUDIO_FORMAT_PCM_FLOAT) {
      check_write<float>(fx, c);
    } else if (c.format == AUDIO_FORMAT_PCM_16_BIT) {
      check_write<int16_t>(fx, c);
    } else {
      check_write<int32_t>(fx, c);
    }
  }
}

TEST_F(ProcessTest, SixteenBitAccumulateSaturates) {
  fx_->start(48000, AUDIO_FORMAT_PCM_16_BIT, EFFECT_BUFFER_ACCESS_ACCUMULATE);
  // Gains stay 0 dB, so the equalizer passes the input through unchanged.
  std::vector<int16_t> in = {16384, 16384, -32768, 100};
  std::vector<int16_t> out = {16384, -16384, -1, -100};
  EXPECT_EQ(0, fx_->process(in.data(), out.data(), 2));
  EXPECT_EQ((std::vector<int16_t>{32767, 0, -32768, 0}), out);
}

TEST_F(ProcessTest, WorkBufferFollowsTheFrameCount) {
  fx_->start(48000, AUDIO_FORMAT_PCM_FLOAT);
  std::vector<float> buffer(2 * 1024, 0.25f);
  char line[96];
  auto change_line = [&](size_t frames) {
    snprintf(line, sizeof(line), "D/_T_lumo_eq_sfx: %p numFrames change to %zu, accessMode 0",
             static_cast<void*>(fx_->context()), frames);
    return std::string(line);
  };
  stderr_capture log;
  EXPECT_EQ(0, fx_->process(buffer.data(), buffer.data(), 960));
  EXPECT_EQ(0, fx_->process(buffer.data(), buffer.data(), 960));
  EXPECT_EQ(0, fx_->process(buffer.data(), buffer.data(), 1024));
  EXPECT_EQ(0, fx_->process(buffer.data(), buffer.data(), 1024));
  EXPECT_EQ(0, fx_->process(buffer.data(), buffer.data(), 480));
  const std::string text = log.stop();
  EXPECT_EQ(1, count_of(text, change_line(960))) << text;
  EXPECT_EQ(1, count_of(text, change_line(1024)));
  EXPECT_EQ(1, count_of(text, change_line(480)));
  EXPECT_EQ(3, count_of(text, "numFrames change"));
  EXPECT_EQ(480u, fx_->context()->frame_count);
}

TEST_F(ProcessTest, ImpossibleWorkBufferIsRefused) {
  fx_->start(48000, AUDIO_FORMAT_PCM_FLOAT);
  std::vector<float> small(8, 0.5f);
  EXPECT_EQ(0, fx_->process(small.data(), small.data(), 4));
  float* work = fx_->context()->work_buffer;
  // A frame count whose work buffer cannot exist: refused before any access
  // to the (here much shorter) sample buffers.
  std::vector<float> out(8, 0.0f);
  const size_t huge = std::numeric_limits<size_t>::max() / 4;
  audio_buffer_t a;
  a.frameCount = huge;
  a.raw = small.data();
  audio_buffer_t b;
  b.frameCount = huge;
  b.raw = out.data();
  effect_handle_t h = fx_->handle();
  EXPECT_EQ(-22, (*h)->process(h, &a, &b));
  for (float v : out) EXPECT_EQ(0.0f, v);
  EXPECT_EQ(work, fx_->context()->work_buffer);
  EXPECT_EQ(4u, fx_->context()->frame_count);
  EXPECT_EQ(0, fx_->process(small.data(), out.data(), 4));
  EXPECT_EQ(0.5f, out[7]);
}

// ---- Unusable input samples in the equalized branch ------------------------

// A pseudo-random stereo signal at about -12 dBFS, the same for every call.
std::vector<float> program(size_t frames, uint32_t seed) {
  std::vector<float> v(2 * frames);
  uint32_t state = seed * 2654435761u + 1;
  for (float& x : v) {
    state = state * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<int32_t>(state) >> 8) / 33554432.0f;
  }
  return v;
}

// Runs `buffers` buffers through an equalizing float instance; in buffer 2 the
// sample at `position` is replaced by `bad`. Returns every output sample.
std::vector<float> run_with(const audio_effect_library_t* lib, float bad, size_t position,
                            uint8_t access, bool in_place) {
  const size_t frames = 256;
  const int buffers = 12;
  effect_instance fx(lib);
  fx.start(48000, AUDIO_FORMAT_PCM_FLOAT, access);
  EXPECT_EQ(0, fx.set_gains({6, -4, 3, 9, -9, 2, 5, -3, 8, 1}));
  std::vector<float> all;
  for (int b = 0; b < buffers; ++b) {
    std::vector<float> in = program(frames, static_cast<uint32_t>(b));
    if (b == 2) in[position] = bad;
    std::vector<float> out = in_place ? in : program(frames, 100u + static_cast<uint32_t>(b));
    std::vector<float>& written = in_place ? in : out;
    EXPECT_EQ(0, fx.process(in.data(), written.data(), frames));
    all.insert(all.end(), written.begin(), written.end());
  }
  return all;
}

// A NaN, an infinity or a sample beyond 2^20 would enter the band filters
// and hold the channel at full-scale DC: the effect must behave exactly as
// if the sample had been 0, in that buffer and every later one.
TEST_F(ProcessTest, UnusableSampleActsAsSilence) {
  const float beyond = nextafterf(1048576.0f, kInf);
  const float bad_values[] = {kNaN, kInf, -kInf, std::numeric_limits<float>::max(), beyond, -beyond};
  const size_t positions[] = {0, 257, 511};  // first left, a right, the last right
  struct mode {
    uint8_t access;
    bool in_place;
  };
  const mode modes[] = {{EFFECT_BUFFER_ACCESS_WRITE, false},
                        {EFFECT_BUFFER_ACCESS_ACCUMULATE, false},
                        {EFFECT_BUFFER_ACCESS_ACCUMULATE, true}};
  for (const mode& m : modes) {
    for (size_t position : positions) {
      const std::vector<float> twin = run_with(lib_, 0.0f, position, m.access, m.in_place);
      for (float bad : bad_values) {
        SCOPED_TRACE(testing::Message() << "sample " << bad << " at " << position << " access "
                                        << int(m.access) << (m.in_place ? " in place" : ""));
        const std::vector<float> got = run_with(lib_, bad, position, m.access, m.in_place);
        ASSERT_EQ(twin.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(bits(twin[i]), bits(got[i])) << "output sample " << i;
        }
      }
    }
  }
}

// The bound is inclusive: a sample of exactly 2^20 is audio and keeps its
// bits (at 0 dB the equalizer passes it through), one ulp above is silence.
TEST_F(ProcessTest, SampleOfTwoToTheTwentyIsKept) {
  fx_->start(48000, AUDIO_FORMAT_PCM_FLOAT);
  std::vector<float> in = {1048576.0f, -1048576.0f, nextafterf(1048576.0f, kInf), 0.25f};
  std::vector<float> out(4, 7.0f);
  EXPECT_EQ(0, fx_->process(in.data(), out.data(), 2));
  EXPECT_EQ(1048576.0f, out[0]);
  EXPECT_EQ(-1048576.0f, out[1]);
  EXPECT_EQ(0.0f, out[2]);
  EXPECT_EQ(0.25f, out[3]);
}

}  // namespace
