// The determinism check between the build machine and the arm64 target.
//
//   lumo_determinism write DIR      runs a fixed scenario, one file per stage
//   lumo_determinism compare A B    compares two such directories
//
// The arithmetic is fixed to the rounding, so the same scenario must give the
// same bytes on every target. What the code does not fix is the C math
// library: its functions may round differently from one target's library to
// another's. So besides the library's stages the scenario probes each math
// function it relies on over the arguments it uses, and `compare` holds every
// stage identical whose math functions agree; a stage whose function differs
// is reported with the function and the arguments where it differs, and only
// a difference that no math function explains fails the check.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dynamics/limiter.h"
#include "dynamics/rms_limiter.h"
#include "dynamics/sa6_dynamic_processor.h"
#include "effect/framework_api.h"
#include "eq/eq_wrapper.h"
#include "eq/stereo_eq.h"
#include "platform/platform.h"
#include "effect/lumo_eq.h"
#include "support/effect_library.h"
#include "support/stream_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lumo_test::effect_instance;
using lumo_test::make_config;
using Random = lumo_test::Xorshift;

template <typename T>
void put(Bytes& out, T value) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

void put_floats(Bytes& out, const float* x, size_t n) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(x);
  out.insert(out.end(), p, p + n * sizeof(float));
}

// A test signal without math functions: two recursive sine oscillators
// (their coefficients are constants) plus noise, at about -6 dBFS peak.
struct Signal {
  float c1 = 1.99658449f, c2 = 1.69193845f;  // 2 cos(2 pi f / 48000) for 997 Hz and 5512 Hz
  float a1 = 0.0f, b1 = 0.0654f, a2 = 0.0f, b2 = 0.2f;
  Random noise{0x1234567887654321ull};
  float next(float level) {
    float y1 = c1 * b1 - a1;
    a1 = b1;
    b1 = y1;
    float y2 = c2 * b2 - a2;
    a2 = b2;
    b2 = y2;
    float n = static_cast<float>(static_cast<int32_t>(noise.next() & 0xFFFF) - 32768) / 327680.0f;
    return level * (y1 * 0.3f + y2 * 0.1f + n);
  }
};

// ---- Math-library probes ------------------------------------------------

void probe_expf(Bytes& out) {
  Random r{1};
  for (int i = 0; i < 20000; ++i) {
    // The processor's envelope coefficients: -11.512912 / blocks.
    float x = i < 10000 ? -11.512912f / static_cast<float>(r.uniform(0.0, 1e5)) : static_cast<float>(r.uniform(-30, 5));
    put(out, x);
    put(out, expf(x));
  }
}

void probe_exp2f(Bytes& out) {
  Random r{2};
  for (int i = 0; i < 20000; ++i) {
    float x = static_cast<float>(r.uniform(-12, 12)) * 0.1660964f;  // gains in dB
    put(out, x);
    put(out, exp2f(x));
  }
}

void probe_log10f(Bytes& out) {
  Random r{3};
  for (int i = 0; i < 20000; ++i) {
    // Envelopes from 1e-6 to 20; the two draws in a fixed order.
    double mantissa = r.uniform(1, 2);
    int exponent = static_cast<int>(r.next() % 25) - 20;
    float x = static_cast<float>(std::ldexp(mantissa, exponent));
    put(out, x);
    put(out, log10f(x));
  }
}

void probe_sqrtf(Bytes& out) {
  Random r{4};
  for (int i = 0; i < 20000; ++i) {
    float x = static_cast<float>(r.uniform(0, 400));
    put(out, x);
    put(out, sqrtf(x));
  }
}

const int kCentres[10] = {31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
const int kWidths[10] = {15, 31, 68, 148, 316, 682, 1414, 2828, 5656, 11312};
const int kRates[] = {44100, 48000, 88200, 96000};
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLog2Of10 = 3.321928094887362;

void probe_exp2(Bytes& out) {
  Random r{5};
  for (int i = 0; i < 20000; ++i) {
    // A band gain g: exp2(g * 0.05 * log2(10)); g on a 0.01 dB grid over
    // +-30 dB, then spread over +-120 dB.
    float g = i < 6001 ? static_cast<float>(i - 3000) / 100.0f : static_cast<float>(r.uniform(-120, 120));
    double x = static_cast<double>(g * 0.05f) * kLog2Of10;
    put(out, x);
    put(out, exp2(x));
  }
}

void probe_tan(Bytes& out) {
  for (int rate : kRates) {
    for (int j = 0; j < 10; ++j) {
      double x = (kCentres[j] * kTwoPi) / rate / 2;
      put(out, x);
      put(out, tan(x));
    }
  }
  Random r{6};
  for (int i = 0; i < 20000; ++i) {
    double x = r.uniform(0, 1.2);
    put(out, x);
    put(out, tan(x));
  }
}

void probe_sincos(Bytes& out) {
  std::vector<double> args;
  for (int rate : kRates) {
    for (int j = 0; j < 10; ++j) args.push_back((kWidths[j] * kTwoPi) / rate / 2);
  }
  Random r{7};
  for (int i = 0; i < 20000; ++i) args.push_back(r.uniform(0, 1.0));
  for (double x : args) {
    put(out, x);
    put(out, sin(x));
    put(out, cos(x));
  }
}

// ---- Library stages -----------------------------------------------------

void stage_limiter(Bytes& out) {
  for (int rate : kRates) {
    void* limiter = limiter_init(rate);
    Signal signal;
    std::vector<float> left(1000), right(1000);
    for (int block = 0; block < 60; ++block) {
      // Loud passages drive the limiter into attack and release.
      float level = (block / 10) % 2 ? 4.0f : 0.5f;
      for (size_t i = 0; i < left.size(); ++i) {
        left[i] = signal.next(level);
        right[i] = signal.next(level * 0.7f);
      }
      limiter_process(limiter, left.data(), right.data(), left.data(), right.data(), static_cast<int>(left.size()));
      put_floats(out, left.data(), left.size());
      put_floats(out, right.data(), right.size());
    }
    limiter_deinit(limiter);
  }
}

void stage_dynamics(Bytes& out) {
  sa6_dynamic_processor_t proc;
  sa6_dynamic_processor_init_f(&proc);
  Signal signal;
  std::vector<float> block(960);
  for (int k = 0; k < 400; ++k) {
    float level = (k / 50) % 2 ? 3.0f : 0.05f;
    for (float& x : block) x = signal.next(level);
    sa6_dynamic_processor_process_f(&proc, block.data(), block.data(), static_cast<int32_t>(block.size()));
    put_floats(out, block.data(), block.size());
  }
  void* rms = rms_limiter_init(48000);
  std::vector<float> left(1024), right(1024);
  for (int k = 0; k < 300; ++k) {
    float level = (k / 60) % 2 ? 2.0f : 0.1f;
    for (size_t i = 0; i < left.size(); ++i) {
      left[i] = signal.next(level);
      right[i] = signal.next(level * 0.5f);
    }
    rms_limiter_process(rms, left.data(), right.data(), left.data(), right.data(), static_cast<int32_t>(left.size()));
    put_floats(out, left.data(), left.size());
    put_floats(out, right.data(), right.size());
  }
  rms_limiter_deinit(rms);
}

const float kGainVectors[][10] = {
    {6, 0, 0, 0, 0, 0, 0, 0, 0, 0},        {0, 0, 0, 0, 12, 0, 0, 0, 0, -12},
    {3, 3, 3, 3, 3, 3, 3, 3, 3, 3},        {-6, -4.5f, -3, -1.5f, 0, 1.5f, 3, 4.5f, 6, 7.5f},
    {9.5f, 7, 2, -3, -8, -3, 2, 7, 9.5f, 12}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};
constexpr int kVectors = sizeof kGainVectors / sizeof kGainVectors[0];

void stage_stereo_eq(Bytes& out) {
  for (int rate : kRates) {
    for (int v = 0; v < kVectors - 1; ++v) {
      void* eq = stereo_eq_init(rate);
      stereo_eq_set_gains(eq, kGainVectors[v]);
      // An impulse, then a low-level signal: the band filters' response.
      std::vector<float> left(4096), right(4096);
      Signal signal;
      for (size_t i = 0; i < left.size(); ++i) {
        left[i] = i == 0 ? 0.25f : signal.next(0.05f);
        right[i] = signal.next(0.05f);
      }
      stereo_eq_process(eq, left.data(), right.data(), left.data(), right.data(), static_cast<int>(left.size()));
      put_floats(out, left.data(), left.size());
      put_floats(out, right.data(), right.size());
      stereo_eq_deinit(eq);
    }
  }
}

// Fills `bytes` with `frames` stereo frames of the signal in `format`.
void fill_input(Signal& signal, float level, uint32_t format, std::vector<uint8_t>& bytes, size_t frames) {
  const size_t width = lumo_test::stream_bytes_per_sample(format);
  bytes.assign(frames * 2 * width, 0);
  for (size_t i = 0; i < 2 * frames; ++i) lumo_test::store_sample(signal.next(level), format, &bytes[width * i]);
}

const uint32_t kFormats[] = {AUDIO_FORMAT_PCM_FLOAT, AUDIO_FORMAT_PCM_16_BIT, AUDIO_FORMAT_PCM_8_24_BIT,
                             AUDIO_FORMAT_PCM_32_BIT};

// Conversion only: a configured effect that is not enabled copies each
// format to float and back, overwriting or accumulating.
void stage_formats(Bytes& out) {
  for (uint32_t format : kFormats) {
    for (uint8_t access : {EFFECT_BUFFER_ACCESS_WRITE, EFFECT_BUFFER_ACCESS_ACCUMULATE}) {
      effect_instance effect(&AELI);
      effect.set_config(make_config(48000, static_cast<uint8_t>(format), access));
      Signal signal;
      std::vector<uint8_t> in, acc;
      for (int k = 0; k < 20; ++k) {
        fill_input(signal, 2.5f, format, in, 512);
        fill_input(signal, 1.0f, format, acc, 512);
        effect.process(in.data(), acc.data(), 512);
        out.insert(out.end(), acc.begin(), acc.end());
      }
    }
  }
}

// Silence gate and pause fade with the equalizer idle (all bands off).
void stage_fades(Bytes& out) {
  effect_instance effect(&AELI);
  effect.start(48000, AUDIO_FORMAT_PCM_FLOAT);
  Signal signal;
  std::vector<uint8_t> in;
  for (int k = 0; k < 60; ++k) {
    if (k == 5 || k == 40) effect.request_pause();
    float level = (k >= 15 && k < 30) ? 0.0f : 0.8f;  // a stretch of silence
    fill_input(signal, level, AUDIO_FORMAT_PCM_FLOAT, in, 1024);
    effect.process(in.data(), in.data(), 1024);
    out.insert(out.end(), in.begin(), in.end());
  }
}

// The whole effect: three seconds per format at 48000 Hz with gain changes,
// a device change, a pause, and buffer sizes that change.
void stage_effect(Bytes& out, uint32_t format) {
  effect_instance effect(&AELI);
  uint8_t access = format == AUDIO_FORMAT_PCM_16_BIT ? EFFECT_BUFFER_ACCESS_ACCUMULATE : EFFECT_BUFFER_ACCESS_WRITE;
  effect.set_device(AUDIO_DEVICE_OUT_WIRED_HEADPHONE);
  effect.start(48000, static_cast<uint8_t>(format), access);
  Signal signal;
  std::vector<uint8_t> in, acc;
  const size_t kSizes[] = {960, 960, 1024, 441, 960};
  size_t frames_done = 0;
  for (int k = 0; frames_done < 3 * 48000; ++k) {
    if (k % 20 == 0) {
      const float* gains = kGainVectors[(k / 20) % kVectors];
      effect.set_gains(std::vector<float>(gains, gains + 10));
    }
    if (k == 70) effect.set_device(AUDIO_DEVICE_OUT_SPEAKER);
    if (k == 100) effect.request_pause();
    size_t frames = kSizes[(k / 30) % 5];
    fill_input(signal, (k / 35) % 2 ? 2.0f : 0.5f, format, in, frames);
    if (access == EFFECT_BUFFER_ACCESS_ACCUMULATE) {
      fill_input(signal, 0.2f, format, acc, frames);
      effect.process(in.data(), acc.data(), frames);
      out.insert(out.end(), acc.begin(), acc.end());
    } else {
      effect.process(in.data(), in.data(), frames);
      out.insert(out.end(), in.begin(), in.end());
    }
    frames_done += frames;
  }
}

// ---- Stages, their files and the math functions they rely on -----------

struct Stage {
  const char* name;
  const char* math;  // math functions the stage's results depend on
  void (*run)(Bytes&);
  // For probes: bytes of one record, and of its argument at its start.
  size_t record = 0;
  size_t argument = 0;
};

const char* const kAllMath = "expf exp2f log10f sqrtf exp2 tan sincos";

const Stage kStages[] = {
    {"expf", "expf", probe_expf, 8, 4},
    {"exp2f", "exp2f", probe_exp2f, 8, 4},
    {"log10f", "log10f", probe_log10f, 8, 4},
    {"sqrtf", "sqrtf", probe_sqrtf, 8, 4},
    {"exp2", "exp2", probe_exp2, 16, 8},
    {"tan", "tan", probe_tan, 16, 8},
    {"sincos", "sincos", probe_sincos, 24, 8},
    {"limiter", "", stage_limiter},
    {"dynamics", "expf exp2f log10f sqrtf", stage_dynamics},
    {"stereo_eq", kAllMath, stage_stereo_eq},
    {"formats", "", stage_formats},
    {"fades", "", stage_fades},
    {"effect_float", kAllMath, [](Bytes& out) { stage_effect(out, AUDIO_FORMAT_PCM_FLOAT); }},
    {"effect_pcm16", kAllMath, [](Bytes& out) { stage_effect(out, AUDIO_FORMAT_PCM_16_BIT); }},
    {"effect_pcm8_24", kAllMath, [](Bytes& out) { stage_effect(out, AUDIO_FORMAT_PCM_8_24_BIT); }},
    {"effect_pcm32", kAllMath, [](Bytes& out) { stage_effect(out, AUDIO_FORMAT_PCM_32_BIT); }},
};

bool is_probe(const Stage& stage) { return stage.record != 0; }

std::string path_of(const std::string& dir, const Stage& stage) { return dir + "/" + stage.name + ".bin"; }

bool read_file(const std::string& path, Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes.clear();
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(f);
  return true;
}

void discard_log(int, const char*, const char*, void*) {}

int write_all(const std::string& dir) {
  lumo_platform_set_log_sink(discard_log, nullptr);
  for (const Stage& stage : kStages) {
    Bytes bytes;
    stage.run(bytes);
    FILE* f = std::fopen(path_of(dir, stage).c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", path_of(dir, stage).c_str());
      return 2;
    }
  }
  return 0;
}

// Prints where a probe's results differ: argument and both results in hex.
void describe_probe(const Stage& stage, const Bytes& a, const Bytes& b) {
  size_t records = std::min(a.size(), b.size()) / stage.record;
  int shown = 0, differing = 0;
  for (size_t i = 0; i < records; ++i) {
    const uint8_t* ra = &a[i * stage.record];
    const uint8_t* rb = &b[i * stage.record];
    if (std::memcmp(ra, rb, stage.record) == 0) continue;
    ++differing;
    if (shown++ >= 5) continue;
    std::ostringstream line;
    line << "  " << stage.name << " differs at argument ";
    for (size_t k = 0; k < stage.record; k += stage.argument) {
      if (k == stage.argument) line << ":";
      if (k > 0) line << (k == stage.argument ? " " : " / ");
      char hex[40];
      if (stage.argument == 8) {
        double x, y;
        std::memcpy(&x, ra + k, 8);
        std::memcpy(&y, rb + k, 8);
        std::snprintf(hex, sizeof hex, "%a", x);
        line << hex;
        if (k > 0) {
          std::snprintf(hex, sizeof hex, "%a", y);
          line << " vs " << hex;
        }
      } else {
        float x, y;
        std::memcpy(&x, ra + k, 4);
        std::memcpy(&y, rb + k, 4);
        std::snprintf(hex, sizeof hex, "%a", static_cast<double>(x));
        line << hex;
        if (k > 0) {
          std::snprintf(hex, sizeof hex, "%a", static_cast<double>(y));
          line << " vs " << hex;
        }
      }
    }
    std::printf("%s\n", line.str().c_str());
  }
  std::printf("  %s: %d of %zu probed arguments differ\n", stage.name, differing, records);
}

int compare(const std::string& dir_a, const std::string& dir_b) {
  std::set<std::string> differing_math;
  std::map<std::string, bool> same;
  bool ok = true;
  for (const Stage& stage : kStages) {
    Bytes a, b;
    if (!read_file(path_of(dir_a, stage), a) || !read_file(path_of(dir_b, stage), b)) {
      std::printf("%-16s MISSING\n", stage.name);
      ok = false;
      continue;
    }
    same[stage.name] = a == b;
    if (is_probe(stage) && a != b) {
      differing_math.insert(stage.name);
      std::printf("%-16s math function differs\n", stage.name);
      describe_probe(stage, a, b);
    }
  }
  for (const Stage& stage : kStages) {
    if (is_probe(stage) || same.count(stage.name) == 0) continue;
    std::string blamed;
    std::istringstream deps(stage.math);
    for (std::string fn; deps >> fn;) {
      if (differing_math.count(fn)) blamed += (blamed.empty() ? "" : " ") + fn;
    }
    if (same[stage.name]) {
      std::printf("%-16s identical\n", stage.name);
    } else if (!blamed.empty()) {
      std::printf("%-16s differs, explained by the math library (%s)\n", stage.name, blamed.c_str());
    } else {
      std::printf("%-16s DIFFERS, and no math function it uses does\n", stage.name);
      ok = false;
    }
  }
  std::printf(ok ? "determinism: held\n" : "determinism: FAILED\n");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "write") == 0) return write_all(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "compare") == 0) return compare(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s write DIR | compare DIR_A DIR_B\n", argv[0]);
  return 2;
}
