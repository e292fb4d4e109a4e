// Real-time safety: in steady state neither process nor the commands that
// the framework sends while audio runs (gains, device, mode, pause, status,
// enable and disable) touch the heap; a gain change is only recorded, and
// its design happens in the next process call. The work buffer follows the
// frame count, and the equalizer's channel buffers grow only past their
// longest buffer so far. Release frees every block that creation,
// configuration and processing allocated.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "effect/lumo_eq.h"
#include "support/effect_library.h"
#include "support/stream_support.h"

namespace lumo_test {
namespace {

const float kGainSets[][10] = {
    {6, 3, 0, -3, 0, 0, 2, 0, 0, 4},
    {-6, -6, 0, 0, 12, 0, 0, 0, 3, 3},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f},
};

// Interleaved stereo samples of a triangle wave at about -6 dBFS in
// `format`, or digital silence.
std::vector<uint8_t> make_buffer(uint32_t format, size_t frames, bool silent, int phase) {
  const size_t width = stream_bytes_per_sample(format);
  std::vector<uint8_t> bytes(frames * 2 * width, 0);
  if (silent) return bytes;
  for (size_t i = 0; i < 2 * frames; ++i) {
    int t = static_cast<int>((i / 2 + static_cast<size_t>(phase)) % 96);
    store_sample((t < 48 ? t - 24 : 72 - t) / 48.0f, format, &bytes[width * i]);
  }
  return bytes;
}

// The commands of the counted stretch, built on the stack: the test's own
// helpers that build them in vectors would allocate.
int32_t send_gains(effect_instance& effect, const float* gains) {
  uint32_t cmd[4 + 10] = {0, 4, 10 * sizeof(float), 100};
  std::memcpy(&cmd[4], gains, 10 * sizeof(float));
  int32_t status;
  return effect.command_status(EFFECT_CMD_SET_PARAM, sizeof cmd, cmd, &status);
}

int32_t get_status_text(effect_instance& effect) {
  uint32_t cmd[4] = {0, 4, 0, 201};
  uint8_t reply[16 + 256];
  uint32_t reply_size = sizeof reply;
  return effect.command(EFFECT_CMD_GET_PARAM, sizeof cmd, cmd, &reply_size, reply);
}

constexpr size_t kFrames = 960;
constexpr int kBuffers = 300;

// Buffers 200 to 229 are digital silence: the gate fades out, mutes, and
// fades in again when sound returns.
bool silent_buffer(int k) { return k >= 200 && k < 230; }

struct Stream {
  uint32_t format;
  uint8_t access;
};

class SteadyState : public ::testing::TestWithParam<Stream> {
 protected:
  void SetUp() override {
    // Every buffer is made before anything is counted.
    for (int k = 0; k < kBuffers; ++k) {
      inputs_.push_back(make_buffer(GetParam().format, kFrames, silent_buffer(k), k * 7));
      outputs_.push_back(make_buffer(GetParam().format, kFrames, false, k * 3));
    }
    effect_.start(48000, static_cast<uint8_t>(GetParam().format), GetParam().access);
    ASSERT_EQ(send_gains(effect_, kGainSets[0]), 0);
    // Warm-up: the first buffers of this size allocate the work buffer and
    // grow the equalizer's channel buffers.
    for (int k = 0; k < 3; ++k) run(k);
  }

  void run(int k) {
    uint8_t* in = inputs_[k].data();
    bool accumulate = GetParam().access == EFFECT_BUFFER_ACCESS_ACCUMULATE;
    effect_.process(in, accumulate ? outputs_[k].data() : in, kFrames);
  }

  effect_instance effect_{&AELI};
  std::vector<std::vector<uint8_t>> inputs_, outputs_;
};

TEST_P(SteadyState, ProcessAndControlCommandsDoNotTouchTheHeap) {
  start_counting_heap();
  for (int k = 0; k < kBuffers; ++k) {
    // Gain changes, each designed and cross-faded in the next buffer.
    if (k % 10 == 0) send_gains(effect_, kGainSets[(k / 10) % 4]);
    if (k == 40) effect_.set_device(AUDIO_DEVICE_OUT_SPEAKER);
    if (k == 60) effect_.set_device(AUDIO_DEVICE_OUT_WIRED_HEADPHONE);
    if (k == 80) effect_.set_audio_mode(AUDIO_MODE_IN_CALL);
    if (k == 90) effect_.set_audio_mode(AUDIO_MODE_NORMAL);
    if (k == 100 || k == 103) effect_.request_pause();
    if (k == 150) effect_.disable();
    if (k == 155) effect_.enable();
    if (k == 170) get_status_text(effect_);
    run(k);
  }
  HeapCalls calls = stop_counting_heap();
  EXPECT_EQ(calls.allocations, 0);
  EXPECT_EQ(calls.releases, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, SteadyState,
                         ::testing::Values(Stream{AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_WRITE},
                                           Stream{AUDIO_FORMAT_PCM_16_BIT, EFFECT_BUFFER_ACCESS_ACCUMULATE},
                                           Stream{AUDIO_FORMAT_PCM_8_24_BIT, EFFECT_BUFFER_ACCESS_WRITE},
                                           Stream{AUDIO_FORMAT_PCM_32_BIT, EFFECT_BUFFER_ACCESS_ACCUMULATE}),
                         [](const ::testing::TestParamInfo<Stream>& info) {
                           return "format" + std::to_string(info.param.format) + "_access" +
                                  std::to_string(info.param.access);
                         });

// What one process call of `frames` float frames asks of the heap.
HeapCalls process_counted(effect_instance& effect, size_t frames) {
  std::vector<uint8_t> buffer = make_buffer(AUDIO_FORMAT_PCM_FLOAT, frames, false, 0);
  start_counting_heap();
  effect.process(buffer.data(), buffer.data(), frames);
  return stop_counting_heap();
}

// The work buffer holds 8 bytes a frame, each of the equalizer's four
// channel buffers 4 bytes a frame: the sizes asked for tell them apart.
TEST(BufferGrowth, WorkBufferFollowsTheFrameCountChannelBuffersOnlyANewMaximum) {
  effect_instance effect(&AELI);
  effect.start(48000, AUDIO_FORMAT_PCM_FLOAT);
  ASSERT_EQ(send_gains(effect, kGainSets[0]), 0);
  process_counted(effect, 960);
  process_counted(effect, 960);

  struct Step {
    size_t frames;
    bool work_buffer_changes;  // the frame count differs from the last call's
    bool channels_grow;        // longer than any buffer before
  };
  const Step kSteps[] = {
      {960, false, false}, {700, true, false},  {700, false, false}, {1500, true, true},
      {1200, true, false}, {1500, true, false}, {1500, false, false}, {2000, true, true},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.frames);
    HeapCalls calls = process_counted(effect, step.frames);
    if (!step.work_buffer_changes) {
      EXPECT_EQ(calls.allocations, 0);
      EXPECT_EQ(calls.releases, 0);
      continue;
    }
    std::multiset<size_t> sizes(calls.sizes.begin(), calls.sizes.end());
    for (size_t size : sizes) {
      EXPECT_TRUE(size == step.frames * 8 || (step.channels_grow && size == step.frames * 4))
          << "unexpected request of " << size << " bytes";
    }
    EXPECT_EQ(sizes.count(step.frames * 8), 1u);
    EXPECT_EQ(sizes.count(step.frames * 4), step.channels_grow ? 4u : 0u);
  }
}

// Creation, configuration, gains, buffers that grow the work buffer and the
// equalizer's channel buffers, a reconfiguration at another rate (a new
// equalizer tree): after release, nothing the instance allocated is left.
TEST(Release, FreesEverythingTheInstanceAllocated) {
  const std::vector<uint8_t> small = make_buffer(AUDIO_FORMAT_PCM_FLOAT, 256, false, 0);
  const std::vector<uint8_t> large = make_buffer(AUDIO_FORMAT_PCM_FLOAT, 2000, false, 0);
  auto lifetime = [&] {
    std::vector<uint8_t> a = small, b = large;
    effect_instance effect(&AELI);
    effect.start(44100, AUDIO_FORMAT_PCM_FLOAT);
    EXPECT_EQ(0, effect.set_config(make_config(48000, AUDIO_FORMAT_PCM_FLOAT)));
    send_gains(effect, kGainSets[1]);
    effect.process(a.data(), a.data(), 256);
    effect.process(b.data(), b.data(), 2000);
    send_gains(effect, kGainSets[0]);
    effect.process(a.data(), a.data(), 256);
    EXPECT_NE(effect.context()->eq, nullptr);
    EXPECT_NE(effect.context()->work_buffer, nullptr);
  };
  lifetime();  // whatever the C library sets up once, outside the count
  const long long live_before = live_heap_bytes();
  start_counting_heap();
  lifetime();
  const long long live_after = live_heap_bytes();  // before the count's own vector exists
  const HeapCalls calls = stop_counting_heap();
  EXPECT_GT(calls.allocations, 10);  // the record, the work buffer, two trees
  EXPECT_EQ(live_after, live_before) << calls.allocations << " allocations, " << calls.releases << " releases";
}

}  // namespace
}  // namespace lumo_test
