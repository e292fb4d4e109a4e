// A multi-second run through the factory-style path in each of the four
// formats, with the same gain changes, device change, pauses, silences and
// an enable cycle between buffers. The signal is one that every format holds
// exactly, so the work buffers are identical in all four runs and only the
// final conversion may differ: each integer run must equal the float run's
// output converted by that format's rule.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "support/effect_library.h"

namespace {

using lumo_test::effect_instance;

constexpr uint32_t kRate = 48000;
constexpr int kBuffers = 200;  // about four seconds

size_t frames_of(int b) { return b >= 120 && b < 140 ? 1024 : 960; }

// The signal as 16-bit values: two tones, with silent stretches long enough
// for the gate to mute, and one stretch quieter than a 16-bit lsb can hold
// apart from zero.
std::vector<int16_t> signal_buffer(int b, size_t frames, size_t* t) {
  std::vector<int16_t> s(2 * frames);
  const bool silent = (b >= 40 && b < 52) || (b >= 150 && b < 160);
  for (size_t i = 0; i < frames; ++i, ++*t) {
    const double x = static_cast<double>(*t) / kRate;
    const double l = 0.45 * sin(2 * M_PI * 220 * x) + 0.3 * sin(2 * M_PI * 3100 * x);
    const double r = 0.5 * sin(2 * M_PI * 97 * x + 1.0) + 0.2 * sin(2 * M_PI * 7900 * x);
    s[2 * i] = silent ? 0 : static_cast<int16_t>(lrint(l * 32767));
    s[2 * i + 1] = silent ? 0 : static_cast<int16_t>(lrint(r * 32767));
  }
  return s;
}

// The control events between buffers, the same for every format.
void between_buffers(effect_instance& fx, int b) {
  switch (b) {
    case 10: EXPECT_EQ(0, fx.set_gains({6, 4, 2, 0, -2, -4, 3, 5, 8, 10})); break;
    case 25: EXPECT_EQ(0, fx.request_pause()); break;
    case 35: EXPECT_EQ(0, fx.set_gains({12, 12, 12, 12, 12, 12, 12, 12, 12, 12})); break;
    case 60: EXPECT_EQ(0, fx.set_device(AUDIO_DEVICE_OUT_SPEAKER)); break;
    case 70: EXPECT_EQ(0, fx.set_gains({-6, 3})); break;
    case 80: EXPECT_EQ(0, fx.disable()); break;
    case 84: EXPECT_EQ(0, fx.enable()); break;
    case 100: EXPECT_EQ(0, fx.set_audio_mode(AUDIO_MODE_IN_CALL)); break;
    case 104: EXPECT_EQ(0, fx.set_audio_mode(AUDIO_MODE_NORMAL)); break;
    case 125: EXPECT_EQ(0, fx.set_gains({0, 0, 0, 0, 0, 0, 0, 0, 0, 0})); break;
    case 130: EXPECT_EQ(0, fx.request_pause()); break;
    case 165: EXPECT_EQ(0, fx.set_device(AUDIO_DEVICE_OUT_WIRED_HEADPHONE)); break;
    case 170: EXPECT_EQ(0, fx.set_gains({-3, 9, 1, 1, 7, -8, 2, 2, 12, -12})); break;
    default: break;
  }
}

// The output conversions, written out from their definitions.
int32_t expect16(float x) {
  float t = fminf(x * 32768.0f, 32767.0f);
  t = fmaxf(t, -32768.0f);
  return static_cast<int32_t>(roundf(t));
}

int32_t expect24(float x) {
  float t = fminf(x * 8388608.0f, 8388607.0f);
  t = fmaxf(t, -8388608.0f);
  return static_cast<int32_t>(roundf(t));
}

int32_t expect32(float x) {
  if (!(x > -1.0f)) return INT32_MIN;
  if (x >= 1.0f) return INT32_MAX;
  const double p = static_cast<double>(x * 2147483648.0f);
  return static_cast<int32_t>(p > 0 ? trunc(p + 0.5) : trunc(p - 0.5));
}

// Runs the whole sequence in `format`; returns the output widened to int64
// (float runs: the bit patterns are compared separately) and the float output.
std::vector<int64_t> run(const audio_effect_library_t* lib, uint8_t format, std::vector<float>* float_out) {
  effect_instance fx(lib);
  fx.start(kRate, format);
  std::vector<int64_t> out;
  size_t t = 0;
  for (int b = 0; b < kBuffers; ++b) {
    between_buffers(fx, b);
    const size_t frames = frames_of(b);
    const std::vector<int16_t> s = signal_buffer(b, frames, &t);
    const int32_t expected = fx.context()->state == 2 ? 0 : -61;
    if (format == AUDIO_FORMAT_PCM_FLOAT) {
      std::vector<float> buf(s.size());
      for (size_t i = 0; i < s.size(); ++i) buf[i] = s[i] / 32768.0f;
      EXPECT_EQ(expected, fx.process(buf.data(), buf.data(), frames));
      float_out->insert(float_out->end(), buf.begin(), buf.end());
    } else if (format == AUDIO_FORMAT_PCM_16_BIT) {
      std::vector<int16_t> buf = s;
      EXPECT_EQ(expected, fx.process(buf.data(), buf.data(), frames));
      out.insert(out.end(), buf.begin(), buf.end());
    } else {
      const int shift = format == AUDIO_FORMAT_PCM_8_24_BIT ? 8 : 16;
      std::vector<int32_t> buf(s.size());
      for (size_t i = 0; i < s.size(); ++i) buf[i] = static_cast<int32_t>(s[i]) * (1 << shift);
      EXPECT_EQ(expected, fx.process(buf.data(), buf.data(), frames));
      out.insert(out.end(), buf.begin(), buf.end());
    }
  }
  return out;
}

TEST(EndToEnd, EveryFormatIsTheFloatRunConverted) {
  const audio_effect_library_t* lib = lumo_test::load_library(LUMO_EQ_LIBRARY_PATH);
  ASSERT_NE(lib, nullptr);
  std::vector<float> reference;
  run(lib, AUDIO_FORMAT_PCM_FLOAT, &reference);

  // The run did something: no NaN, and the equalizer changed the signal.
  size_t t = 0, changed = 0;
  size_t at = 0;
  for (int b = 0; b < kBuffers; ++b) {
    const std::vector<int16_t> s = signal_buffer(b, frames_of(b), &t);
    for (size_t i = 0; i < s.size(); ++i, ++at) {
      ASSERT_FALSE(isnan(reference[at])) << "sample " << at;
      if (reference[at] != s[i] / 32768.0f) ++changed;
    }
  }
  ASSERT_EQ(at, reference.size());
  EXPECT_GT(changed, reference.size() / 2);

  struct format_rule {
    uint8_t format;
    int32_t (*convert)(float);
  };
  const format_rule rules[] = {{AUDIO_FORMAT_PCM_16_BIT, expect16},
                               {AUDIO_FORMAT_PCM_8_24_BIT, expect24},
                               {AUDIO_FORMAT_PCM_32_BIT, expect32}};
  for (const format_rule& r : rules) {
    SCOPED_TRACE(static_cast<int>(r.format));
    std::vector<float> unused;
    const std::vector<int64_t> out = run(lib, r.format, &unused);
    ASSERT_EQ(reference.size(), out.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] != r.convert(reference[i]) && mismatches++ < 5) {
        ADD_FAILURE() << "sample " << i << ": " << out[i] << " vs " << r.convert(reference[i]);
      }
    }
    EXPECT_EQ(0u, mismatches);
  }
}

}  // namespace
