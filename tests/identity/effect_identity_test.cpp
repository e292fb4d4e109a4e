// The whole effect, driven through its library record, with the plain
// reference paths of every stage and with each fast kernel set: the output
// must be the same bits, NaNs included (the peak limiter turns every one into
// the same number), at every buffer size, through gain changes and their
// fades, in every sample format and access mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/kernels.h"
#include "effect/framework_api.h"
#include "effect/front_end.h"
#include "support/effect_driver.h"
#include "support/identity_support.h"

namespace {

using lumo::kernel_set;

const float kGains[3][10] = {{4, -3, 2, -5, 3, -2, 5, -4, 3, 2},
                             {-2, 4, -3, 2, -4, 3, -1, 2, -3, 4},
                             {12, 0, -12, 0, 6, 0, -6, 0, 15, -15}};

// 3000 frames of each adversarial signal, interleaved, one after another.
std::vector<float> material() {
  std::vector<float> out;
  for (const auto& s : lumo_test::adversarial_signals()) {
    for (size_t i = 0; i < 3000; ++i) {
      out.push_back(s.left[i]);
      out.push_back(s.right[i]);
    }
  }
  return out;
}

size_t sample_size(audio_format_t format) { return format == AUDIO_FORMAT_PCM_16_BIT ? 2 : 4; }

// The input in `format`, as bytes: floats as they are, integers from the
// floats' bit patterns (arbitrary, full-range samples).
std::vector<uint8_t> input_bytes(const std::vector<float>& x, audio_format_t format) {
  std::vector<uint8_t> bytes(x.size() * sample_size(format));
  if (format == AUDIO_FORMAT_PCM_FLOAT) {
    std::memcpy(bytes.data(), x.data(), bytes.size());
  } else if (format == AUDIO_FORMAT_PCM_16_BIT) {
    for (size_t i = 0; i < x.size(); ++i) {
      const int16_t v = static_cast<int16_t>(std::max(-1.0f, std::min(x[i], 1.0f)) * 32767.0f);
      std::memcpy(bytes.data() + 2 * i, &v, 2);
    }
  } else {
    const double scale = format == AUDIO_FORMAT_PCM_8_24_BIT ? 8388607.0 : 2147483647.0;
    for (size_t i = 0; i < x.size(); ++i) {
      const int32_t v = static_cast<int32_t>(std::max(-1.0f, std::min(x[i], 1.0f)) * scale);
      std::memcpy(bytes.data() + 4 * i, &v, 4);
    }
  }
  return bytes;
}

// The whole stream in buffers of `block` frames; a gain change every seventh
// buffer. Accumulating onto a copy of the input as it was.
std::vector<uint8_t> run(kernel_set set, const std::vector<uint8_t>& in, audio_format_t format,
                         uint8_t access, size_t block) {
  EXPECT_TRUE(lumo::use_kernels(set));
  lumo_test::effect_driver fx(48000, format, access);
  EXPECT_TRUE(fx.created());
  const size_t frame_bytes = 2 * sample_size(format);
  const size_t frames = in.size() / frame_bytes;
  std::vector<uint8_t> out(in.rbegin(), in.rend());
  std::vector<uint8_t> buffer(block * frame_bytes);
  size_t k = 0;
  for (size_t i = 0; i < frames; i += block, ++k) {
    const size_t n = std::min(block, frames - i);
    if (k % 7 == 0) fx.set_gains(kGains[(k / 7) % 3]);
    std::memcpy(buffer.data(), in.data() + i * frame_bytes, n * frame_bytes);
    fx.process(buffer.data(), out.data() + i * frame_bytes, n);
  }
  lumo::use_kernels(lumo::best_kernels());
  return out;
}

void expect_identical(audio_format_t format, uint8_t access, const std::vector<int>& blocks) {
  const std::vector<uint8_t> in = input_bytes(material(), format);
  for (int block : blocks) {
    const auto expected = run(kernel_set::reference, in, format, access, block);
    for (kernel_set set : lumo_test::fast_kernel_sets()) {
      const auto actual = run(set, in, format, access, block);
      size_t first = 0;
      while (first < expected.size() && expected[first] == actual[first]) ++first;
      ASSERT_EQ(first, expected.size())
          << lumo::kernel_name(set) << ", buffers of " << block << " frames: first difference at byte "
          << first << " (frame " << first / (2 * sample_size(format)) << ")";
    }
  }
}

TEST(EffectIdentity, FloatOverwriteAtEveryBufferSize) {
  expect_identical(AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_WRITE, lumo_test::block_sizes());
}

TEST(EffectIdentity, EveryFormatAndMode) {
  for (audio_format_t format : {AUDIO_FORMAT_PCM_16_BIT, AUDIO_FORMAT_PCM_8_24_BIT,
                                AUDIO_FORMAT_PCM_32_BIT, AUDIO_FORMAT_PCM_FLOAT}) {
    for (uint8_t access : {EFFECT_BUFFER_ACCESS_WRITE, EFFECT_BUFFER_ACCESS_ACCUMULATE}) {
      SCOPED_TRACE(testing::Message() << "format " << format << ", access " << int(access));
      expect_identical(format, access, {1, 13, 64, 257, 960, 4096});
    }
  }
}

}  // namespace

namespace {

// The routine that turns unusable samples into 0.0 reads a buffer first and
// rewrites only one that holds such a sample, and the float input's copy
// tells whether it holds one: against the plain rule, for every length up to
// a few vectors and every position of one bad sample, and for a buffer with
// none, whose bits must not move (negative zero and the bound itself
// included).
TEST(EffectIdentity, UnusableSamplesBecomeZeroAndNothingElseMoves) {
  const float bound = 1048576.0f;
  const float inf = std::numeric_limits<float>::infinity();
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, std::nextafter(bound, inf)};
  auto plain = [bound](std::vector<float> x) {
    for (float& v : x) {
      if (!(std::fabs(v) <= bound)) v = 0.0f;
    }
    return x;
  };
  for (size_t n = 0; n <= 37; ++n) {
    std::vector<float> clean(n);
    for (size_t i = 0; i < n; ++i) clean[i] = (i % 3 == 0) ? -0.0f : (i % 3 == 1 ? bound : -0.5f);
    std::vector<float> got = clean;
    lumo_zero_unusable_samples(got.data(), n);
    ASSERT_TRUE(lumo_test::same_samples(clean, got, false)) << n;
    std::vector<float> copy(n, 3.0f);
    ASSERT_FALSE(lumo_copy_float_input(copy.data(), clean.data(), n)) << n;
    ASSERT_TRUE(lumo_test::same_samples(clean, copy, false)) << n;
    for (size_t at = 0; at < n; ++at) {
      for (float b : bad) {
        std::vector<float> with = clean;
        with[at] = b;
        std::vector<float> fast = with;
        lumo_zero_unusable_samples(fast.data(), n);
        ASSERT_TRUE(lumo_test::same_samples(plain(with), fast, false)) << n << " at " << at;
        std::vector<float> copy(n, 3.0f);
        ASSERT_TRUE(lumo_copy_float_input(copy.data(), with.data(), n)) << n << " at " << at;
        ASSERT_TRUE(lumo_test::same_samples(with, copy, false)) << n << " at " << at;
      }
    }
  }
}

}  // namespace
