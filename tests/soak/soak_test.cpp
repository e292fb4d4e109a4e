// Soak: a long stretch of 48 kHz-counted audio, processed as fast as the
// machine goes, with random commands between buffers (gain vectors, devices,
// modes, pauses, enable and disable, reconfiguration to other rates, formats
// and access modes, status queries) and an occasional release and new
// instance. Nothing may crash; process never refuses a well-formed buffer;
// and with finite input the float result of every buffer (the work buffer
// the output is written from) stays finite. The log goes to a sink that
// counts lines and keeps only the last few, so the test's own memory stays
// flat. In the plain build the heap is counted: the bytes held live with
// one fresh instance in a fixed state are the same after the warm-up and at
// the end, so a leak or unbounded growth fails. In the sanitizer build,
// LeakSanitizer checks at exit that nothing leaked.
//
// LUMO_SOAK_SECONDS sets the length (default 3600: an hour of audio, which
// takes seconds here), LUMO_SOAK_SEED the random sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "effect/lumo_eq.h"
#include "platform/platform.h"
#include "support/effect_library.h"
#include "support/stream_support.h"
#ifdef LUMO_SOAK_COUNTS_HEAP
#include "realtime/counting_allocator.h"
#endif

namespace lumo_test {
namespace {

using Random = Xorshift;

float uniform(Random& r, float lo, float hi) { return static_cast<float>(r.uniform(lo, hi)); }

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// Counts the library's log lines and keeps the last few in fixed storage:
// hours of debug lines kept in memory would grow without limit and hide
// what the library itself holds.
class LogRing {
 public:
  LogRing() { lumo_platform_set_log_sink(&LogRing::sink, this); }
  ~LogRing() { lumo_platform_set_log_sink(nullptr, nullptr); }
  LogRing(const LogRing&) = delete;
  LogRing& operator=(const LogRing&) = delete;

  uint64_t count() const { return count_; }
  // The kept lines, oldest first, for a failure message.
  std::string last() const {
    std::string text;
    const uint64_t kept = count_ < kLines ? count_ : kLines;
    for (uint64_t i = count_ - kept; i < count_; ++i) text += std::string(lines_[i % kLines]) + "\n";
    return text;
  }

 private:
  static constexpr uint64_t kLines = 16;
  static void sink(int priority, const char* tag, const char* message, void* user) {
    auto* ring = static_cast<LogRing*>(user);
    std::snprintf(ring->lines_[ring->count_ % kLines], sizeof ring->lines_[0], "%d/%s: %s", priority, tag,
                  message);
    ++ring->count_;
  }
  char lines_[kLines][192] = {};
  uint64_t count_ = 0;
};

// The kind of signal of the current stretch.
enum Program { kNoise, kTone, kSilence, kPeaks, kQuiet };

struct Source {
  Program program = kNoise;
  float level = 0.3f;
  double phase = 0.0;
  double step = 0.05;
};

// Writes `frames` frames of finite samples in `format`.
void fill(Random& r, Source& s, uint32_t format, std::vector<uint8_t>& bytes, size_t frames) {
  const size_t width = stream_bytes_per_sample(format);
  bytes.resize(frames * 2 * width);
  for (size_t i = 0; i < 2 * frames; ++i) {
    float x = 0.0f;
    switch (s.program) {
      case kNoise:
        x = s.level * uniform(r, -1, 1);
        break;
      case kTone:
        if ((i & 1) == 0) s.phase += s.step;
        x = s.level * static_cast<float>(std::sin(s.phase + (i & 1)));
        break;
      case kSilence:
        x = 0.0f;
        break;
      case kPeaks:  // full scale and beyond, for the limiters
        x = r.chance(64) ? (r.chance(2) ? 1.0f : -1.0f) * uniform(r, 0.9f, 8.0f) : 0.2f * uniform(r, -1, 1);
        break;
      case kQuiet:  // around the silence threshold
        x = uniform(r, -3e-6f, 3e-6f);
        break;
    }
    store_sample(x, format, &bytes[width * i]);
  }
}

const uint32_t kRates[] = {48000, 48000, 44100, 96000, 88200, 32000, 192000};
const uint32_t kFormats[] = {AUDIO_FORMAT_PCM_FLOAT, AUDIO_FORMAT_PCM_16_BIT, AUDIO_FORMAT_PCM_8_24_BIT,
                             AUDIO_FORMAT_PCM_32_BIT};
const uint32_t kDevices[] = {AUDIO_DEVICE_OUT_SPEAKER, AUDIO_DEVICE_OUT_WIRED_HEADPHONE,
                             AUDIO_DEVICE_OUT_BLUETOOTH_A2DP, AUDIO_DEVICE_OUT_EARPIECE, 0};
const size_t kFrameCounts[] = {960, 960, 1024, 480, 441, 256, 240, 192, 64, 1, 4096, 1920, 1111};

struct Session {
  std::unique_ptr<effect_instance> effect;
  uint32_t format = AUDIO_FORMAT_PCM_FLOAT;
  bool accumulate = false;
};

void reconfigure(Random& r, Session& s) {
  uint32_t format = kFormats[r.below(4)];
  bool accumulate = r.chance(2);
  int32_t status = s.effect->set_config(make_config(kRates[r.below(7)], static_cast<uint8_t>(format),
                                                    accumulate ? EFFECT_BUFFER_ACCESS_ACCUMULATE : EFFECT_BUFFER_ACCESS_WRITE));
  ASSERT_EQ(status, 0);
  s.format = format;
  s.accumulate = accumulate;
}

void new_instance(Random& r, Session& s) {
  s.effect.reset();  // released first: at most one instance at a time
  s.effect.reset(new effect_instance(&AELI, static_cast<int32_t>(r.below(1000))));
  reconfigure(r, s);
  ASSERT_EQ(s.effect->enable(), 0);
}

const size_t kMaxFrames = 4096;  // the largest of kFrameCounts

// One fresh instance in a fixed state (48 kHz float, enabled, one gain
// vector, one buffer of a fixed signal), the previous one released: the
// heap the library holds then must not depend on what came before.
void settle(Session& s, std::vector<uint8_t>& in) {
  s.effect.reset();
  s.effect.reset(new effect_instance(&AELI, 1));
  ASSERT_EQ(s.effect->set_config(make_config(48000, AUDIO_FORMAT_PCM_FLOAT)), 0);
  s.format = AUDIO_FORMAT_PCM_FLOAT;
  s.accumulate = false;
  ASSERT_EQ(s.effect->enable(), 0);
  ASSERT_EQ(s.effect->set_gains({3, -3, 6, 0, 0, 2, 0, -6, 0, 4}), 0);
  Random fixed{7};
  Source tone{kTone, 0.5f};
  fill(fixed, tone, s.format, in, 960);
  ASSERT_EQ(s.effect->process(in.data(), in.data(), 960), 0);
}

void random_command(Random& r, Session& s) {
  switch (r.below(10)) {
    case 0:
    case 1:
    case 2: {
      std::vector<float> gains(r.chance(8) ? 1 + r.below(10) : 10);
      for (float& g : gains) g = r.chance(4) ? 0.0f : uniform(r, -15, 15);
      EXPECT_EQ(s.effect->set_gains(gains), 0);
      break;
    }
    case 3:
      EXPECT_EQ(s.effect->set_device(kDevices[r.below(5)]), 0);
      break;
    case 4:
      EXPECT_EQ(s.effect->set_audio_mode(r.chance(3) ? static_cast<int32_t>(1 + r.below(3)) : 0), 0);
      break;
    case 5:
      EXPECT_EQ(s.effect->request_pause(), 0);
      break;
    case 6:  // enable or disable, whichever applies
      if (s.effect->context()->state == 2) {
        EXPECT_EQ(s.effect->disable(), 0);
      } else {
        EXPECT_EQ(s.effect->enable(), 0);
      }
      break;
    case 7:
      reconfigure(r, s);
      break;
    case 8: {
      uint32_t cmd[4] = {0, 4, 0, 201};
      uint8_t reply[272];
      uint32_t reply_size = sizeof reply;
      EXPECT_EQ(s.effect->command(EFFECT_CMD_GET_PARAM, sizeof cmd, cmd, &reply_size, reply), 0);
      break;
    }
    default:
      if (r.chance(20)) new_instance(r, s);
      break;
  }
}

TEST(Soak, RandomCommandsBetweenBuffersForAnHourOfAudio) {
  const uint64_t seconds = env_number("LUMO_SOAK_SECONDS", 3600);
  const uint64_t seed = env_number("LUMO_SOAK_SEED", 20260624);
  std::printf("soak: %llu s of audio, seed %llu\n", static_cast<unsigned long long>(seconds),
              static_cast<unsigned long long>(seed));
  LogRing log;
  Random r{seed * 2654435761u + 1};
  Session s;
  new_instance(r, s);
  Source source;
  // Sized once for the largest buffer, so the test's own heap stays put.
  std::vector<uint8_t> in, out;
  in.reserve(kMaxFrames * 2 * sizeof(float));
  out.reserve(kMaxFrames * 2 * sizeof(float));
  size_t frames = 960;
  uint64_t done = 0, buffers = 0;
  const uint64_t total = seconds * 48000;
  const uint64_t warm_up = total / 10;  // every buffer size and state seen a few times
  bool settled = false;
  long long settled_bytes = 0;
  while (done < total) {
    if (!settled && done >= warm_up) {
      settle(s, in);
      if (HasFatalFailure()) return;
#ifdef LUMO_SOAK_COUNTS_HEAP
      settled_bytes = live_heap_bytes();
#endif
      settled = true;
    }
    if (r.chance(200)) frames = kFrameCounts[r.below(sizeof kFrameCounts / sizeof kFrameCounts[0])];
    if (r.chance(150)) {
      source.program = static_cast<Program>(r.below(5));
      source.level = uniform(r, 0.001f, 1.2f);
      source.step = uniform(r, 0.001f, 1.5f);
    }
    if (r.chance(25)) random_command(r, s);
    if (HasFatalFailure()) return;

    fill(r, source, s.format, in, frames);
    uint8_t* target = in.data();
    if (s.accumulate) {
      Source prior{kNoise, 0.25f};
      fill(r, prior, s.format, out, frames);
      target = out.data();
    }
    int32_t result = s.effect->process(in.data(), target, frames);
    ASSERT_TRUE(result == 0 || result == -61) << "process returned " << result << " at buffer " << buffers;

    const lumo_eq_context_t* context = s.effect->context();
    const float* work = context->work_buffer;
    ASSERT_NE(work, nullptr);
    ASSERT_EQ(context->frame_count, frames);
    for (size_t i = 0; i < 2 * frames; ++i) {
      ASSERT_TRUE(std::isfinite(work[i])) << "sample " << i << " of buffer " << buffers << " is " << work[i];
    }
    if (s.format == AUDIO_FORMAT_PCM_FLOAT) {
      const float* written = reinterpret_cast<const float*>(target);
      for (size_t i = 0; i < 2 * frames; ++i) ASSERT_TRUE(std::isfinite(written[i])) << "output " << i;
    }
    done += frames;
    ++buffers;
  }
  settle(s, in);
  if (HasFatalFailure()) return;
#ifdef LUMO_SOAK_COUNTS_HEAP
  const long long end_bytes = live_heap_bytes();
  EXPECT_EQ(end_bytes, settled_bytes) << "live heap after the warm-up and at the end; last log lines:\n"
                                      << log.last();
  std::printf("soak: %lld bytes live on the heap after the warm-up and at the end\n", end_bytes);
#endif
  (void)settled_bytes;
  std::printf("soak: %llu buffers, %llu log lines\n", static_cast<unsigned long long>(buffers),
              static_cast<unsigned long long>(log.count()));
}

}  // namespace
}  // namespace lumo_test
