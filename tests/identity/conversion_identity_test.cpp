// The exact conversions of the write to the output against the plain ones,
// for every format and both access modes, on the values where rounding and
// clamping decide: halves and their neighbours, the ends of each range,
// beyond them, zeros, NaNs and infinities, and noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "common/kernels.h"
#include "effect/front_end.h"
#include "support/dynamics_support.h"

namespace {

using lumo::kernel_set;

std::vector<float> awkward_samples() {
  std::vector<float> x;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float v : {0.0f, -0.0f, nan, -nan, inf, -inf, 1.0f, -1.0f, 0.9999f, -0.9999f, 2.0f, -2.0f,
                  std::numeric_limits<float>::denorm_min(), 1e30f, -1e30f}) {
    x.push_back(v);
  }
  // Halves of each scale, and the floats on either side of them.
  for (double scale : {32768.0, 8388608.0, 2147483648.0}) {
    for (int k = -2100; k <= 2100; ++k) {
      const float half = static_cast<float>((k + 0.5) / scale);
      for (float v : {half, std::nextafter(half, 2.0f), std::nextafter(half, -2.0f)}) {
        x.push_back(v);
      }
    }
    for (float end : {static_cast<float>(1.0 - 0.5 / scale), static_cast<float>(-1.0 + 0.5 / scale),
                      static_cast<float>((scale - 1.0) / scale)}) {
      for (int k = -3; k <= 3; ++k) {
        float v = end;
        for (int s = 0; s < std::abs(k); ++s) v = std::nextafter(v, k > 0 ? 2.0f : -2.0f);
        x.push_back(v);
      }
    }
  }
  const std::vector<float> loud = lumo_test::noise(4001, 1.5f, 9);
  x.insert(x.end(), loud.begin(), loud.end());
  return x;
}

template <class Sample>
std::vector<Sample> written(kernel_set set, const std::vector<float>& work, audio_format_t format,
                            bool accumulate, const std::vector<Sample>& before, size_t offset,
                            size_t count) {
  EXPECT_TRUE(lumo::use_kernels(set));
  std::vector<Sample> out = before;
  write_output(work.data() + offset, out.data() + offset, format, accumulate, count);
  lumo::use_kernels(lumo::best_kernels());
  return out;
}

template <class Sample>
void expect_same_writes(audio_format_t format, const std::vector<Sample>& before) {
  const std::vector<float> work = awkward_samples();
  ASSERT_LE(work.size(), before.size());
  for (bool accumulate : {false, true}) {
    // Odd offsets and lengths: the vector part and the scalar rest both run.
    for (size_t offset : {0, 1, 3}) {
      const size_t count = work.size() - offset - 2;
      const auto expected =
          written(kernel_set::reference, work, format, accumulate, before, offset, count);
      const auto actual = written(kernel_set::baseline, work, format, accumulate, before, offset, count);
      ASSERT_EQ(0, std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(Sample)))
          << "format " << format << (accumulate ? " accumulate" : " overwrite") << ", offset "
          << offset;
    }
  }
}

TEST(ConversionIdentity, EveryFormatAndMode) {
  const size_t n = awkward_samples().size() + 8;
  // Accumulate onto material that saturates or wraps as well.
  std::vector<float> floats(n);
  std::vector<int16_t> pcm16(n);
  std::vector<int32_t> pcm32(n);
  const std::vector<float> noise = lumo_test::noise(n, 1.0f, 2);
  for (size_t i = 0; i < n; ++i) {
    floats[i] = noise[i] * 0.9f;
    pcm16[i] = static_cast<int16_t>(noise[i] * 32767.0f);
    pcm32[i] = static_cast<int32_t>(noise[i] * 2147483647.0);
  }
  expect_same_writes<float>(AUDIO_FORMAT_PCM_FLOAT, floats);
  expect_same_writes<int16_t>(AUDIO_FORMAT_PCM_16_BIT, pcm16);
  expect_same_writes<int32_t>(AUDIO_FORMAT_PCM_8_24_BIT, pcm32);
  expect_same_writes<int32_t>(AUDIO_FORMAT_PCM_32_BIT, pcm32);
}

}  // namespace
