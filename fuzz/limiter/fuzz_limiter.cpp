// Look-ahead peak limiter at any sample rate, refused rates included, with
// any samples (NaN, infinities, denormals) in blocks of any size. Every
// output sample must lie within the +-0.9999 ceiling, a NaN never escaping
// it; a refused rate yields no limiter, and a null one touches nothing. A
// twin limiter runs the same blocks under a second kernel set that the
// input picks: its output must be the same, bit for bit. Between blocks the
// input may set both records' gain, step and write index, as a state the
// blocks did not lead to (a gain above 1.0, a step too small to count), so
// that each kernel set's handling of such a record is compared too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "dynamics/limiter.h"
#include "dynamics/limiter_internal.h"
#include "fuzz_input.h"
#include "kernel_choice.h"

namespace {

using lumo_fuzz::Input;

int32_t pick_rate(Input& in) {
  // Mostly the rates the equalizer runs at, then anything at all.
  static const int32_t kRates[] = {44100, 48000, 96000, 8000, 400, 399, 167, 1, 0, -1, 1000000, 1000001};
  uint8_t pick = in.u8();
  int32_t raw = static_cast<int32_t>(in.u32());
  if (pick < 0xC0) return kRates[pick % (sizeof kRates / sizeof kRates[0])];
  return raw;
}

bool within_ceiling(float x) { return x >= -0.9999f && x <= 0.9999f; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const lumo_fuzz::KernelPair kernels = lumo_fuzz::pick_kernels(in);
  const int32_t rate = pick_rate(in);
  void* limiter = limiter_init(rate);
  void* twin = limiter_init(rate);
  // Each sample scans the look-ahead ring (up to 2500 slots at 1 MHz), so
  // the samples of one input are bounded more tightly than elsewhere.
  size_t budget = 1 << 13;
  while (!in.empty() && budget > 0) {
    uint8_t op = in.u8();
    // Any int as the count: below 1 must touch nothing.
    int32_t frames = static_cast<int16_t>(in.u16()) % 2100;
    size_t n = frames > 0 ? static_cast<size_t>(frames) : 0;
    if (n > budget) n = budget, frames = static_cast<int32_t>(n);
    if ((op & 0xC7) == 0xC7) {
      const float gain = in.bounded(0.0f, 1.001f);
      const float step = in.bounded(-0.01f, 0.01f);
      const uint16_t slot = in.u16();
      for (void* handle : {limiter, twin}) {
        if (handle == nullptr) continue;
        limiter_t* lim = static_cast<limiter_t*>(handle);
        lim->gain = gain;
        lim->gain_step = step;
        lim->write_index = slot % lim->attack_samples;
      }
      continue;
    }
    if ((op & 7) == 7) {
      limiter_reset(limiter);
      limiter_reset(twin);
      continue;
    }
    bool raw = (op & 0x10) != 0;
    bool in_place = (op & 0x20) != 0;
    std::unique_ptr<float[]> left(new float[n]);
    std::unique_ptr<float[]> right(new float[n]);
    std::unique_ptr<float[]> out_left(in_place ? nullptr : new float[n]);
    std::unique_ptr<float[]> out_right(in_place ? nullptr : new float[n]);
    for (size_t i = 0; i < n; ++i) {
      left[i] = lumo_fuzz::sample(in, raw);
      right[i] = lumo_fuzz::sample(in, raw);
    }
    float* ol = in_place ? left.get() : out_left.get();
    float* orr = in_place ? right.get() : out_right.get();
    if (!in_place) {
      std::memset(ol, 0x7f, n * sizeof(float));  // a marker no output can be
      std::memset(orr, 0x7f, n * sizeof(float));
    }
    std::unique_ptr<float[]> twin_left(new float[n]);
    std::unique_ptr<float[]> twin_right(new float[n]);
    std::memcpy(twin_left.get(), left.get(), n * sizeof(float));
    std::memcpy(twin_right.get(), right.get(), n * sizeof(float));
    lumo_fuzz::use(kernels.first);
    limiter_process(limiter, left.get(), right.get(), ol, orr, frames);
    lumo_fuzz::use(kernels.second);
    limiter_process(twin, twin_left.get(), twin_right.get(), twin_left.get(), twin_right.get(), frames);
    if (limiter != nullptr && frames > 0) {
      lumo_fuzz::check_same(ol, twin_left.get(), n * sizeof(float), "kernel sets limited differently");
      lumo_fuzz::check_same(orr, twin_right.get(), n * sizeof(float), "kernel sets limited differently");
    }
    if (limiter != nullptr && frames > 0) {
      for (size_t i = 0; i < n; ++i) {
        if (!within_ceiling(ol[i]) || !within_ceiling(orr[i])) lumo_fuzz::fail("sample beyond the ceiling");
      }
    } else if (!in_place) {
      for (size_t i = 0; i < n; ++i) {
        uint32_t a, b;
        std::memcpy(&a, &ol[i], 4);
        std::memcpy(&b, &orr[i], 4);
        if (a != 0x7f7f7f7fu || b != 0x7f7f7f7fu) lumo_fuzz::fail("no limiter, yet the output was written");
      }
    }
    budget -= n + 1;
  }
  limiter_deinit(limiter);
  limiter_deinit(twin);
  return 0;
}
