// The equalizer with any gain floats (NaN, infinities, denormals, huge) and
// any buffer sizes: the stereo equalizer's band design and processing
// directly, and the EQ wrapper against a model of its states. The wrapper
// must pass audio through bit for bit while it is in bypass, ready, or
// running a design whose bands are all off; and once it runs a design with
// an active band, the peak limiter is its last stage, so every sample must
// lie within the +-0.9999 ceiling. Each equalizer runs as a twin, one under
// each kernel set of a pair that the input picks: their outputs must agree
// bit for bit, and so must the wrapper's two instances' filter memory after
// every buffer (a fade buffer runs both instances as one pair).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "eq/eq_wrapper.h"
#include "eq/eq_wrapper_internal.h"
#include "eq/stereo_eq.h"
#include "eq/stereo_eq_internal.h"
#include "fuzz_input.h"
#include "kernel_choice.h"

namespace {

using lumo_fuzz::Input;
using lumo_fuzz::KernelPair;

int32_t pick_rate(Input& in) {
  static const int32_t kRates[] = {48000, 44100, 96000, 44099, 96001, 32000, 8000, 0, -48000};
  uint8_t pick = in.u8();
  int32_t raw = static_cast<int32_t>(in.u32());
  if (pick < 0xE0) return kRates[pick % (sizeof kRates / sizeof kRates[0])];
  return raw;
}

// A gain: a plausible value in dB, or any float at all.
float gain(Input& in) {
  uint8_t pick = in.u8();
  if (pick < 0x80) return static_cast<float>(static_cast<int8_t>(in.u8())) / 8.0f;
  if (pick < 0x90) return 0.0f;
  if (pick < 0x98) return -0.0f;
  return in.f32();
}

void read_gains(Input& in, float* gains) {
  for (int j = 0; j < STEREO_EQ_BANDS; ++j) gains[j] = gain(in);
}

bool within_ceiling(float x) { return x >= -0.9999f && x <= 0.9999f; }

// Both fuzzers below read operations alike: an operation byte whose low two
// bits are clear sets a gain vector, read into `gains`; any other processes.
constexpr size_t kFrameBudget = 1 << 15;

bool next_is_gains(Input& in, uint8_t* op, float* gains) {
  *op = in.u8();
  if ((*op & 3) != 0) return false;
  read_gains(in, gains);
  return true;
}

void fuzz_stereo_eq(Input& in, const KernelPair& kernels) {
  const int32_t rate = pick_rate(in);
  void* eq = stereo_eq_init(rate);
  void* twin = stereo_eq_init(rate);
  size_t budget = kFrameBudget;
  uint8_t op;
  float gains[STEREO_EQ_BANDS];
  while (!in.empty() && budget > 0) {
    if (next_is_gains(in, &op, gains)) {
      stereo_eq_set_gains(eq, gains);
      stereo_eq_set_gains(twin, gains);
      continue;
    }
    int32_t frames = static_cast<int16_t>(in.u16()) % 2100;
    size_t n = frames > 0 ? static_cast<size_t>(frames) : 0;
    if (n > budget) n = budget, frames = static_cast<int32_t>(n);
    bool raw = (op & 0x10) != 0;
    bool in_place = (op & 0x20) != 0;
    std::unique_ptr<float[]> left(new float[n]);
    std::unique_ptr<float[]> right(new float[n]);
    std::unique_ptr<float[]> out_left(in_place ? nullptr : new float[n]());
    std::unique_ptr<float[]> out_right(in_place ? nullptr : new float[n]());
    for (size_t i = 0; i < n; ++i) {
      left[i] = lumo_fuzz::sample(in, raw);
      right[i] = lumo_fuzz::sample(in, raw);
    }
    // The twin gets copies laid out the same way (in place or not).
    std::unique_ptr<float[]> twin_left(new float[n]);
    std::unique_ptr<float[]> twin_right(new float[n]);
    std::memcpy(twin_left.get(), left.get(), n * sizeof(float));
    std::memcpy(twin_right.get(), right.get(), n * sizeof(float));
    std::unique_ptr<float[]> twin_out_left(in_place ? nullptr : new float[n]());
    std::unique_ptr<float[]> twin_out_right(in_place ? nullptr : new float[n]());
    float* ol = in_place ? left.get() : out_left.get();
    float* orr = in_place ? right.get() : out_right.get();
    float* twin_ol = in_place ? twin_left.get() : twin_out_left.get();
    float* twin_or = in_place ? twin_right.get() : twin_out_right.get();
    lumo_fuzz::use(kernels.first);
    stereo_eq_process(eq, left.get(), right.get(), ol, orr, frames);
    lumo_fuzz::planted_ulp(kernels.first, ol, n);
    lumo_fuzz::use(kernels.second);
    stereo_eq_process(twin, twin_left.get(), twin_right.get(), twin_ol, twin_or, frames);
    const size_t bytes = n * sizeof(float);
    lumo_fuzz::check_same(left.get(), twin_left.get(), bytes, "kernel sets equalized differently");
    lumo_fuzz::check_same(right.get(), twin_right.get(), bytes, "kernel sets equalized differently");
    lumo_fuzz::check_same(ol, twin_ol, bytes, "kernel sets equalized differently");
    lumo_fuzz::check_same(orr, twin_or, bytes, "kernel sets equalized differently");
    budget -= n + 1;
  }
  stereo_eq_deinit(eq);
  stereo_eq_deinit(twin);
}

// The wrapper's states, as seen from outside.
enum WrapperState { kBypass, kReady, kFirstPending, kRunning, kNewPending };

bool any_band_on(const float* gains) {
  for (int j = 0; j < STEREO_EQ_BANDS; ++j) {
    if (gains[j] != 0.0f) return true;
  }
  return false;
}

// Switches off exactly the bands that `held` has off, and on the others, so
// that a fade's two instances have as many bands on (bar gains the design
// refuses): the case that the AVX-512 kernels run as one two-instance
// pipeline.
void same_bands_on(const float* held, float* gains) {
  for (int j = 0; j < STEREO_EQ_BANDS; ++j) {
    if (held[j] == 0.0f) {
      gains[j] = 0.0f;
    } else if (gains[j] == 0.0f) {
      gains[j] = held[j];
    }
  }
}

// The filter memory of the wrapper's two instances against the twin's.
void check_same_filters(void* wrapper, void* twin) {
  const auto* a = static_cast<const eq_wrapper_t*>(wrapper);
  const auto* b = static_cast<const eq_wrapper_t*>(twin);
  const void* eqs_a[2] = {a->primary, a->secondary};
  const void* eqs_b[2] = {b->primary, b->secondary};
  for (int k = 0; k < 2; ++k) {
    if (eqs_a[k] == nullptr || eqs_b[k] == nullptr) {
      if (eqs_a[k] != eqs_b[k]) lumo_fuzz::fail("one twin lacks an instance");
      continue;
    }
    const auto* eq_a = static_cast<const stereo_eq_t*>(eqs_a[k]);
    const auto* eq_b = static_cast<const stereo_eq_t*>(eqs_b[k]);
    lumo_fuzz::check_same(eq_a->filter_state, eq_b->filter_state, sizeof eq_a->filter_state,
                          "kernel sets left different filter memory in the wrapper");
  }
}

void fuzz_wrapper(Input& in, const KernelPair& kernels) {
  int32_t rate = pick_rate(in);
  void* wrapper = eq_wrapper_init(rate);
  if (wrapper == nullptr) return;
  void* twin = eq_wrapper_init(rate);
  if (twin == nullptr) lumo_fuzz::fail("a second wrapper at the same rate was refused");
  WrapperState state = (rate >= 44100 && rate <= 96000) ? kReady : kBypass;
  float held[STEREO_EQ_BANDS] = {};  // the vector the wrapper holds
  bool designed_active = false;      // the running design has a band on

  size_t budget = kFrameBudget;
  uint8_t op;
  float gains[STEREO_EQ_BANDS];
  while (!in.empty() && budget > 0) {
    if (next_is_gains(in, &op, gains)) {
      if ((op & 4) != 0 && any_band_on(held)) same_bands_on(held, gains);
      eq_wrapper_set_params(wrapper, gains);
      eq_wrapper_set_params(twin, gains);
      if (state == kBypass) continue;
      bool same = true;
      for (int j = 0; j < STEREO_EQ_BANDS; ++j) same = same && gains[j] == held[j];
      if (same) continue;
      std::memcpy(held, gains, sizeof held);
      if (state == kReady) state = kFirstPending;
      if (state == kRunning) state = kNewPending;
      continue;
    }
    // Frame counts up to several times the wrapper's initial 256, so that
    // its channel buffers grow, and 0 with a null buffer now and then.
    size_t n = in.u16() % 3000;
    if (n > budget) n = budget;
    bool raw = (op & 0x10) != 0;
    std::unique_ptr<float[]> buffer(new float[2 * n]);
    for (size_t i = 0; i < 2 * n; ++i) buffer[i] = lumo_fuzz::sample(in, raw);
    std::unique_ptr<float[]> before(new float[2 * n]);
    std::memcpy(before.get(), buffer.get(), 2 * n * sizeof(float));
    bool null_buffer = (op & 0x20) != 0 && n == 0;
    std::unique_ptr<float[]> twin_buffer(new float[2 * n]);
    std::memcpy(twin_buffer.get(), buffer.get(), 2 * n * sizeof(float));
    lumo_fuzz::use(kernels.first);
    eq_wrapper_process(wrapper, null_buffer ? nullptr : buffer.get(), n);
    lumo_fuzz::planted_ulp(kernels.first, buffer.get(), 2 * n);
    lumo_fuzz::use(kernels.second);
    eq_wrapper_process(twin, null_buffer ? nullptr : twin_buffer.get(), n);
    lumo_fuzz::check_same(buffer.get(), twin_buffer.get(), 2 * n * sizeof(float), "kernel sets differ in the wrapper");
    check_same_filters(wrapper, twin);
    budget -= n + 1;
    if (n == 0) continue;

    bool pass_through = state == kBypass || state == kReady || (state == kRunning && !designed_active);
    if (pass_through) {
      if (std::memcmp(before.get(), buffer.get(), 2 * n * sizeof(float)) != 0) lumo_fuzz::fail("wrapper changed audio it should pass through");
    } else if (state == kRunning) {
      for (size_t i = 0; i < 2 * n; ++i) {
        if (!within_ceiling(buffer[i])) lumo_fuzz::fail("equalized sample beyond the ceiling");
      }
    }
    if (state == kFirstPending || state == kNewPending) {
      designed_active = false;
      for (int j = 0; j < STEREO_EQ_BANDS; ++j) designed_active = designed_active || held[j] != 0.0f;
      state = kRunning;
    }
  }
  eq_wrapper_deinit(wrapper);
  eq_wrapper_deinit(twin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const KernelPair kernels = lumo_fuzz::pick_kernels(in);
  if (in.u8() & 1) {
    fuzz_wrapper(in, kernels);
  } else {
    fuzz_stereo_eq(in, kernels);
  }
  return 0;
}
