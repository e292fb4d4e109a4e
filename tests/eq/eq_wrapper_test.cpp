// The EQ wrapper: accepted rates and bypass, the state machine, the
// cross-fades against the stated arithmetic, buffer growth, click-free
// changes and the levels it produces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "eq/eq_wrapper_internal.h"
#include "eq/stereo_eq_internal.h"
#include "platform/platform.h"
#include "support/dynamics_support.h"
#include "support/eq_support.h"
#include "support/log_capture.h"

namespace {

using lumo_test::EqInstance;
using lumo_test::LogCapture;
using lumo_test::LogLine;
using lumo_test::noise;
using lumo_test::same_bits;
using lumo_test::Wrapper;

using Gains = std::vector<float>;
const Gains kZeros(10, 0.0f);

std::string gains_line(int state, const Gains& g) {
  char line[160];
  std::snprintf(line, sizeof line,
                "EQ %d: %.1f, %.1f, %.1f, %.1f, %.1f; %.1f, %.1f, %.1f, %.1f, %.1f", state, g[0],
                g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9]);
  return line;
}

Gains one_band(int band, float gain_db) {
  Gains g = kZeros;
  g[band] = gain_db;
  return g;
}

// Runs a stereo equalizer in place on an interleaved buffer, as the wrapper
// runs its instances on de-interleaved copies.
void run_instance(const EqInstance& eq, std::vector<float>& io) {
  const size_t n = io.size() / 2;
  std::vector<float> l(n), r(n);
  for (size_t i = 0; i < n; ++i) {
    l[i] = io[2 * i];
    r[i] = io[2 * i + 1];
  }
  stereo_eq_process(eq.handle(), l.data(), r.data(), l.data(), r.data(), static_cast<int>(n));
  for (size_t i = 0; i < n; ++i) {
    io[2 * i] = l[i];
    io[2 * i + 1] = r[i];
  }
}

// The cross-fade as specified, per channel on interleaved buffers: the
// first half keeps the old signal; from frame n/2 on, x = s + (x - s) * h
// with the difference rounded, then one fused step, h falling by 2/n.
std::vector<float> expected_fade(const std::vector<float>& old_io,
                                 const std::vector<float>& new_io) {
  const size_t n = old_io.size() / 2;
  std::vector<float> out = old_io;
  for (size_t c = 0; c < 2; ++c) {
    const float step = 2.0f / static_cast<float>(n);
    float h = 1.0f;
    for (size_t i = n / 2; i < n; ++i) {
      const float x = old_io[2 * i + c], s = new_io[2 * i + c];
      out[2 * i + c] = std::fma(x - s, h, s);
      h = std::fmax(h - step, 0.0f);
    }
  }
  return out;
}

std::vector<float> hostile_buffer(size_t frames) {
  std::vector<float> b = noise(2 * frames, 3.0f, 11);
  b[0] = std::numeric_limits<float>::quiet_NaN();
  b[1] = -0.0f;
  b[2] = std::numeric_limits<float>::infinity();
  b[3] = 1e-45f;
  return b;
}

TEST(EqWrapper, RatesAndBypass) {
  struct Row {
    int rate;
    bool accepted;
    const char* shown;  // the rate as the warning prints it
  };
  const Row rows[] = {
      {32000, false, "32000"},   {44099, false, "44099"},
      {44100, true, nullptr},    {48000, true, nullptr},
      {96000, true, nullptr},    {96001, false, "96001"},
      {192000, false, "192000"}, {0, false, "0"},
      {-1, false, "4294967295"}, {INT32_MAX, false, "2147483647"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rate);
    LogCapture log;
    Wrapper w(row.rate);
    ASSERT_NE(w.handle(), nullptr);
    if (row.accepted) {
      EXPECT_EQ(w->eq_state, EQ_WRAPPER_READY);
      EXPECT_EQ(w->buffer_frames, 256u);
      EXPECT_TRUE(log.lines().empty()) << lumo_test::to_string(log.lines());
      continue;
    }
    const std::vector<LogLine> expected = {
        {LUMO_LOG_WARN, "TARN_LUMO",
         std::string("eq_wrapper_init: sample_rate ") + row.shown + " unmatch, need bypass"},
        {LUMO_LOG_ERROR, "TARN_LUMO", "eq_wrapper_init: init failed, need bypass"},
    };
    EXPECT_EQ(log.lines(), expected) << lumo_test::to_string(log.lines());
    EXPECT_EQ(w->eq_state, EQ_WRAPPER_BYPASS);
    // Nothing is built for a rate that ends in bypass.
    EXPECT_EQ(w->primary, nullptr);
    EXPECT_EQ(w->secondary, nullptr);

    // Bypass: gains are ignored and audio passes bit for bit.
    log.clear();
    w.set(one_band(5, 6.0f));
    std::vector<float> buffer = hostile_buffer(300);
    const std::vector<float> before = buffer;
    w.process(buffer);
    w.process(buffer);
    eq_wrapper_reserve(w.handle(), 1024);
    EXPECT_TRUE(same_bits(before, buffer));
    EXPECT_TRUE(log.lines().empty()) << lumo_test::to_string(log.lines());
  }
}

TEST(EqWrapper, ReadyPassesThroughUntilANonZeroVector) {
  LogCapture log;
  Wrapper w(48000);
  std::vector<float> buffer = hostile_buffer(1000);
  const std::vector<float> before = buffer;
  w.process(buffer);  // longer than 256: no growth while ready
  Gains zeros = kZeros;
  zeros[4] = -0.0f;  // equal to 0.0: no change
  w.set(zeros);
  w.process(buffer);
  EXPECT_TRUE(same_bits(before, buffer));
  EXPECT_EQ(w->eq_state, EQ_WRAPPER_READY);
  EXPECT_EQ(w->buffer_frames, 256u);
  EXPECT_TRUE(log.lines().empty()) << lumo_test::to_string(log.lines());

  // Null arguments do nothing.
  eq_wrapper_set_params(nullptr, zeros.data());
  eq_wrapper_set_params(w.handle(), nullptr);
  eq_wrapper_process(nullptr, buffer.data(), 1000);
  eq_wrapper_process(w.handle(), nullptr, 1000);
  eq_wrapper_deinit(nullptr);
  EXPECT_EQ(w->eq_state, EQ_WRAPPER_READY);
}

TEST(EqWrapper, PendingVectorsLogAndTheLastWins) {
  const Gains a = {6, -3.5f, 0, 1.25f, 0, 0, 2, 0, -1, 4};
  const Gains b = {-2, 0, 3, 0, 0, 5, 0, 0, 0, -6};
  const Gains c = one_band(7, 4.0f);
  const Gains d = one_band(2, -5.0f);
  const std::vector<float> input = noise(2 * 480, 0.2f, 12);

  LogCapture log;
  Wrapper w(48000);
  Wrapper only_last(48000);
  w.set(a);
  w.set(a);  // the same vector: no line, no change
  w.set(b);
  EXPECT_EQ(w->eq_state, EQ_WRAPPER_FIRST_PENDING);
  only_last.set(b);
  const std::vector<LogLine> expected = {
      {LUMO_LOG_DEBUG, "TARN_LUMO", gains_line(2, a)},
      {LUMO_LOG_DEBUG, "TARN_LUMO", gains_line(2, b)},
      {LUMO_LOG_DEBUG, "TARN_LUMO", gains_line(2, b)},
  };
  EXPECT_EQ(log.lines(), expected) << lumo_test::to_string(log.lines());

  auto run_both = [&](int buffers) {
    for (int k = 0; k < buffers; ++k) {
      std::vector<float> x = input, y = input;
      w.process(x);
      only_last.process(y);
      ASSERT_TRUE(same_bits(y, x)) << "buffer " << k;
    }
  };
  run_both(3);
  EXPECT_EQ(w->eq_state, EQ_WRAPPER_RUNNING);

  log.clear();
  w.set(c);
  w.set(d);
  only_last.set(d);
  EXPECT_EQ(w->eq_state, EQ_WRAPPER_NEW_PENDING);
  ASSERT_EQ(log.lines().size(), 3u);
  EXPECT_EQ(log.lines()[0].message, gains_line(4, c));
  EXPECT_EQ(log.lines()[1].message, gains_line(4, d));
  run_both(3);
  EXPECT_EQ(w->eq_state, EQ_WRAPPER_RUNNING);

  // The running vector again: nothing to fade.
  log.clear();
  w.set(d);
  EXPECT_EQ(w->eq_state, EQ_WRAPPER_RUNNING);
  EXPECT_TRUE(log.lines().empty());
}

TEST(EqWrapper, FirstGainsFadeFromTheDrySignal) {
  const size_t n = 256;
  const Gains gains = {0, 0, 3, 0, -6, 6, 0, 0, 2, 0};
  Wrapper w(48000);
  EqInstance reference(48000);
  w.set(gains);
  stereo_eq_set_gains(reference.handle(), gains.data());

  const std::vector<float> dry = noise(2 * n, 0.3f, 13);
  std::vector<float> out = dry, equalized = dry;
  w.process(out);
  run_instance(reference, equalized);
  EXPECT_TRUE(same_bits(expected_fade(dry, equalized), out));
  // The old signal's weights: 1.0, 127/128, ..., 1/128 over frames 128..255
  // (step 2/256 is exact). Check one frame against them directly.
  const size_t k = 100;
  const float h = 1.0f - static_cast<float>(k) / 128.0f;
  const float x = dry[2 * (128 + k)], s = equalized[2 * (128 + k)];
  EXPECT_EQ(out[2 * (128 + k)], std::fma(x - s, h, s));
  EXPECT_TRUE(same_bits(std::vector<float>(dry.begin(), dry.begin() + 256),
                        std::vector<float>(out.begin(), out.begin() + 256)));

  for (int buffer = 1; buffer < 4; ++buffer) {
    const std::vector<float> input = noise(2 * n, 0.3f, 13 + buffer);
    std::vector<float> got = input, want = input;
    w.process(got);
    run_instance(reference, want);
    EXPECT_TRUE(same_bits(want, got)) << "buffer " << buffer;
  }
}

// A wrapper through several changes against two reference instances driven
// by the stated rules. The references never clear their look-ahead: with
// 960-frame buffers (first half 480 > 119 samples) the wrapper's clearing
// must not change a single output sample.
TEST(EqWrapper, ChangesFadeBetweenInstancesAndSwap) {
  const size_t n = 960;
  const Gains a = {4, 0, 0, -3, 0, 6, 0, 0, 0, 2};
  const Gains b = {0, -6, 0, 0, 5, 0, 0, 3, 0, 0};
  const Gains c = {0, 0, 6, 0, 0, 0, -4, 0, 6, 0};
  Wrapper w(48000);
  EqInstance first(48000), second(48000);
  int seed = 100;
  auto next_input = [&] { return noise(2 * n, 0.25f, seed++); };

  auto steady = [&](const EqInstance& primary, int buffers) {
    for (int k = 0; k < buffers; ++k) {
      std::vector<float> got = next_input(), want = got;
      w.process(got);
      run_instance(primary, want);
      ASSERT_TRUE(same_bits(want, got));
    }
  };
  // old == nullptr: the fade starts from the dry signal.
  auto fade = [&](const EqInstance* old, const EqInstance& incoming, const Gains& g) {
    w.set(g);
    stereo_eq_set_gains(incoming.handle(), g.data());
    const std::vector<float> input = next_input();
    std::vector<float> got = input, faded_in = input, old_out = input;
    run_instance(incoming, faded_in);
    if (old != nullptr) run_instance(*old, old_out);
    w.process(got);
    ASSERT_TRUE(same_bits(expected_fade(old_out, faded_in), got));
  };

  fade(nullptr, first, a);
  steady(first, 2);
  fade(&first, second, b);
  steady(second, 2);
  fade(&second, first, c);  // `first` comes back with A's audio in its delay
  steady(first, 2);
  fade(&first, second, kZeros);  // back to the dry signal through a fade
  for (int k = 0; k < 2; ++k) {
    std::vector<float> got = next_input();
    const std::vector<float> input = got;
    w.process(got);
    EXPECT_TRUE(same_bits(input, got)) << "all-zero gains pass audio through";
  }
  EXPECT_EQ(w->eq_state, EQ_WRAPPER_RUNNING);
}

// A vector that differs from the last in one band only is new, whichever
// band it is: as the first vector (against the zeros of creation) and as a
// change. The 16 kHz band, last in the vector, is the one a comparison loop
// that stops short would miss.
TEST(EqWrapper, AVectorChangingOneBandIsDesigned) {
  for (int band = STEREO_EQ_BANDS - 1; band >= 0; --band) {
    SCOPED_TRACE(testing::Message() << "band " << band);
    Wrapper w(48000);
    std::vector<float> buffer = noise(2 * 256, 0.2f, 30);

    w.set(one_band(band, 6.0f));
    ASSERT_EQ(w->eq_state, EQ_WRAPPER_FIRST_PENDING);
    w.process(buffer);
    const auto* first = static_cast<const stereo_eq_t*>(w->primary);
    EXPECT_EQ(first->eq_active, 1);
    EXPECT_EQ(first->band_active[band], 1);

    w.set(one_band(band, -4.0f));
    ASSERT_EQ(w->eq_state, EQ_WRAPPER_NEW_PENDING);
    w.process(buffer);
    EqInstance reference(48000);
    stereo_eq_set_gains(reference.handle(), one_band(band, -4.0f).data());
    const auto* second = static_cast<const stereo_eq_t*>(w->primary);
    EXPECT_NE(second, first) << "no swap";
    EXPECT_EQ(second->band_active[band], 1);
    EXPECT_TRUE(same_bits(std::vector<float>(reference->coeffs[band], reference->coeffs[band] + 5),
                          std::vector<float>(second->coeffs[band], second->coeffs[band] + 5)));
  }
}

TEST(EqWrapper, ABAGivesExactlyA) {
  const Gains running = {2, 2, 0, 0, -3, 0, 0, 1, 0, 0};
  const Gains a = {0, 5, 0, 0, 0, -2, 0, 0, 4, 0};
  const Gains b = {-6, 0, 0, 6, 0, 0, 0, 0, 0, 3};
  Wrapper w(44100), reference(44100);
  int seed = 200;
  auto both = [&](int buffers) {
    for (int k = 0; k < buffers; ++k) {
      std::vector<float> x = noise(2 * 441, 0.3f, seed++), y = x;
      w.process(x);
      reference.process(y);
      ASSERT_TRUE(same_bits(y, x));
    }
  };
  w.set(running);
  reference.set(running);
  both(3);
  w.set(a);
  w.set(b);
  w.set(a);
  reference.set(a);
  both(4);
}

TEST(EqWrapper, BuffersGrowOnceAndNeverShrink) {
  LogCapture log;
  Wrapper w(48000);
  w.set(one_band(3, 6.0f));
  log.clear();
  struct Row {
    size_t frames;
    uint32_t buffer_frames;
    bool logged;
  };
  const Row rows[] = {{256, 256, false}, {512, 512, true},   {300, 512, false},
                      {512, 512, false}, {1024, 1024, true}, {1, 1024, false}};
  for (const Row& row : rows) {
    std::vector<float> buffer = noise(2 * row.frames, 0.2f, 21);
    w.process(buffer);
    EXPECT_EQ(w->buffer_frames, row.buffer_frames) << row.frames;
    const std::string line = "eq_wrapper_process: io_size " + std::to_string(row.frames);
    EXPECT_EQ(log.count(line), row.logged ? 1 : 0) << lumo_test::to_string(log.lines());
    log.clear();
  }
}

TEST(EqWrapper, ReserveGrowsAheadSoProcessingDoesNot) {
  LogCapture log;
  Wrapper w(96000);
  eq_wrapper_reserve(w.handle(), 4096);
  eq_wrapper_reserve(w.handle(), 100);
  eq_wrapper_reserve(nullptr, 8192);
  const std::vector<LogLine> expected = {
      {LUMO_LOG_DEBUG, "TARN_LUMO", "eq_wrapper_reserve: io_size 4096"}};
  EXPECT_EQ(log.lines(), expected) << lumo_test::to_string(log.lines());
  EXPECT_EQ(w->buffer_frames, 4096u);

  w.set(one_band(6, -4.0f));
  log.clear();
  std::vector<float> buffer = noise(2 * 4096, 0.2f, 22);
  w.process(buffer);
  w.process(buffer);
  EXPECT_EQ(log.count("eq_wrapper_process: io_size 4096"), 0);
  EXPECT_EQ(w->buffer_frames, 4096u);
}

TEST(EqWrapper, BufferTooLongForTheInstancesPassesThrough) {
  // More frames than stereo_eq_process can count: handled like a growth
  // that failed. Only a small buffer exists; it must not be touched at all.
  Wrapper w(48000);
  w.set(one_band(3, 6.0f));
  std::vector<float> buffer = noise(64, 0.2f, 23);
  const std::vector<float> before = buffer;
  eq_wrapper_process(w.handle(), buffer.data(), static_cast<size_t>(INT32_MAX) + 1);
  EXPECT_TRUE(same_bits(before, buffer));
  EXPECT_EQ(w->buffer_frames, 256u);
  EXPECT_EQ(w->eq_state, EQ_WRAPPER_FIRST_PENDING);
}

// With buffers shorter than twice the look-ahead, the instance faded in must
// not replay what its peak limiter's delay held from its last turn.
TEST(EqWrapper, FadedInInstanceDoesNotReplayItsLastTurn) {
  const size_t n = 128;  // first half 64 < 119 samples of look-ahead at 48 kHz
  const Gains a = one_band(5, 6.0f);
  Wrapper w(48000);
  w.set(a);
  size_t t = 0;
  for (int k = 0; k < 40; ++k, t += n) {
    std::vector<float> sine = lumo_test::stereo_sine(n, 1000.0, 48000.0, 0.5, t);
    w.process(sine);
  }
  // Fade to all zeros: the instance with A stays behind with the sine in its
  // delay; the one faded in passes audio through unchanged.
  w.set(kZeros);
  std::vector<float> sine = lumo_test::stereo_sine(n, 1000.0, 48000.0, 0.5, t);
  w.process(sine);
  for (int k = 0; k < 20; ++k) {
    std::vector<float> silence(2 * n, 0.0f);
    w.process(silence);
  }
  // A again, on silence: every sample of the fade and after is silence.
  w.set(a);
  for (int k = 0; k < 3; ++k) {
    std::vector<float> silence(2 * n, 0.0f);
    w.process(silence);
    const float peak = *std::max_element(silence.begin(), silence.end(),
                                         [](float x, float y) { return std::fabs(x) < std::fabs(y); });
    EXPECT_EQ(peak, 0.0f) << "buffer " << k;
  }
}

double largest_step(const std::vector<float>& io, size_t begin, size_t end) {
  double step = 0;
  for (size_t i = begin + 1; i < end; ++i) {
    step = std::max(step, std::fabs(double(io[2 * i]) - io[2 * (i - 1)]));
  }
  return step;
}

// The advantage over equalizers that clear their filter memory on every
// change: a change mid-stream makes no step larger than the steady output's.
// The fade itself adds about 2/n of the old-new difference per sample
// (0.2 % at 960 frames), hence the 1.1 margin.
TEST(EqWrapper, ChangesMidStreamAreClickFree) {
  const size_t n = 960;
  const double rate = 48000, amplitude = std::pow(10.0, -30.0 / 20.0);
  const float changes[] = {6.0f, 0.0f, -6.0f, 6.0f, 0.0f, 6.0f, -6.0f, 0.0f};
  const int steady_buffers = 4;
  Wrapper w(48000);
  std::vector<float> stream;
  std::vector<size_t> fade_buffers;
  size_t buffer_index = 0;
  // 960 frames are 20 periods, so every fade starts at the same phase.
  // Shifted by a quarter period, the signals meet the middle of the buffer,
  // where the fade starts, near their peaks, where switching without a fade
  // would step hardest.
  const size_t quarter_period = 12;
  auto play = [&] {
    std::vector<float> b = lumo_test::stereo_sine(n, 1000.0, rate, amplitude,
                                                  buffer_index * n + quarter_period);
    w.process(b);
    stream.insert(stream.end(), b.begin(), b.end());
    ++buffer_index;
  };
  for (int k = 0; k < steady_buffers; ++k) play();
  for (float gain : changes) {
    w.set(one_band(5, gain));
    fade_buffers.push_back(buffer_index);
    play();
    for (int k = 0; k < steady_buffers; ++k) play();
  }
  for (size_t f : fade_buffers) {
    SCOPED_TRACE(testing::Message() << "fade in buffer " << f);
    const double before = largest_step(stream, (f - 1) * n, f * n);
    const double after = largest_step(stream, (f + 1) * n, (f + 2) * n);
    // The fade buffer with the steps into it and out of it.
    const double fade = largest_step(stream, f * n - 1, (f + 1) * n + 1);
    EXPECT_LE(fade, 1.1 * std::max(before, after));
    EXPECT_GT(before, 0.0);
  }
}

// Steady sines at -30 dBFS, where both limiters are transparent: the level
// at each band centre is the designed cascade's response, computed from the
// stored coefficients in double, times the preamp gain.
TEST(EqWrapper, LevelsAtBandCentresFollowTheDesign) {
  const double centres[10] = {31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
  const Gains vectors[] = {
      {6, -6, 6, -6, 6, -6, 6, -6, 6, -6},
      {3, -2, 5, 0, -4, 2, 6, -1, 2.5f, 4},
      {-12, -12, -12, -12, -12, -12, -12, -12, -12, -12},
  };
  const double amplitude = std::pow(10.0, -30.0 / 20.0);
  for (int rate : {44100, 48000, 96000}) {
    for (const Gains& gains : vectors) {
      for (int band = 0; band < 10; ++band) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, band " << band << ", " << gains_line(0, gains));
        Wrapper w(rate);
        w.set(gains);
        const size_t n = 1024, total = static_cast<size_t>(rate), measured = total / 2;
        std::vector<float> out;
        for (size_t t = 0; t < total; t += n) {
          std::vector<float> b = lumo_test::stereo_sine(n, centres[band], rate, amplitude, t);
          w.process(b);
          out.insert(out.end(), b.begin(), b.end());
        }
        const size_t start = out.size() / 2 - measured;
        const auto* eq = static_cast<const stereo_eq_t*>(w->primary);
        const double wc = 2 * 3.14159265358979323846 * centres[band] / rate;
        std::complex<double> h = eq->preamp_gain;
        for (int j = 0; j < 10; ++j) {
          if (eq->band_active[j] == 1) h *= lumo_test::biquad_response(eq->coeffs[j], wc);
        }
        for (size_t c = 0; c < 2; ++c) {
          const double level = lumo_test::sine_amplitude(out.data() + 2 * start + c, measured, 2,
                                                         centres[band], rate);
          EXPECT_NEAR(20 * std::log10(level / amplitude), lumo_test::magnitude_db(h), 0.05);
        }
      }
    }
  }
}

}  // namespace
