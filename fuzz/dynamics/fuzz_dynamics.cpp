// Dynamic range processor and RMS limiter under any parameter set within the
// processor's documented limits (magnitudes kept physically meaningful) and
// any block sizes. With a finite input within full scale the output and the
// running state must stay finite, and the envelope within [1e-6, 20]. The
// gain ramp has a fast form beside the plain per-sample sum, which the
// reference kernel set runs: a twin under that set must agree bit for bit.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dynamics/rms_limiter.h"
#include "dynamics/sa6_dynamic_processor.h"
#include "fuzz_input.h"
#include "kernel_choice.h"

namespace {

using lumo_fuzz::Input;

constexpr float kMaxMs = 1e6f;      // times, holds and envelope lengths
// Ramp times from below zero: a ramp shorter than one sample (0 and negative
// times included) must land on its target, not diverge.
constexpr float kMinTimeMs = -1.0f;
constexpr float kMaxDb = 200.0f;

void read_params(Input& in, sa6_dynamic_processor_param_t* p) {
  p->flag = static_cast<int32_t>(in.u32());
  p->threshold_db = in.bounded(-kMaxDb, kMaxDb);
  p->ratio = in.bounded(0.001f, 1e6f);
  p->attack = in.bounded(0.0f, kMaxMs);
  p->release = in.bounded(0.0f, kMaxMs);
  p->fall_time_ms = in.bounded(kMinTimeMs, kMaxMs);
  p->fall_hold_ms = in.bounded(0.0f, kMaxMs);
  p->rise_time_ms = in.bounded(kMinTimeMs, kMaxMs);
  p->rise_hold_ms = in.bounded(0.0f, kMaxMs);
  p->min_gain_db = in.bounded(-kMaxDb, kMaxDb);
  p->max_gain_db = in.bounded(-kMaxDb, kMaxDb);
  p->makeup_gain_db = in.bounded(-kMaxDb, kMaxDb);
  p->knee_factor = in.bounded(0.0f, 10.0f);
}

// The block level is clamped to [1e-6, 20] and the envelope moves toward it
// by one fused step. The difference in that step is rounded first, so with a
// coefficient of 1 (an attack or release of 0) a fall from near 20 can land
// up to half a unit of 20's last place (about 1e-6) below the level: the
// envelope then stays positive, which keeps its logarithm finite.
void check_state(const sa6_dynamic_processor_t& proc) {
  if (!(proc.envelope > 0.0f && proc.envelope <= 20.0f)) {
    const float* f = reinterpret_cast<const float*>(&proc);  // the record's fields after flag
    for (int i = 1; i < 18; ++i) std::fprintf(stderr, "field %d: %a\n", i + 1, static_cast<double>(f[i]));
    lumo_fuzz::fail("envelope outside its range");
  }
  if (!std::isfinite(proc.current_gain)) lumo_fuzz::fail("gain not finite");
  if (proc.hold_count < 0) lumo_fuzz::fail("negative hold");
}

void check_round_trip(const sa6_dynamic_processor_t& proc, const sa6_dynamic_processor_param_t& set) {
  sa6_dynamic_processor_param_t got;
  sa6_dynamic_processor_get_param_f(&proc, &got);
  if (std::memcmp(&got, &set, sizeof got) != 0) lumo_fuzz::fail("parameters did not round-trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const lumo::kernel_set active = lumo::active_kernels();
  sa6_dynamic_processor_t proc, twin;
  sa6_dynamic_processor_init_f(&proc);
  sa6_dynamic_processor_init_f(&twin);
  sa6_dynamic_processor_param_t param;
  read_params(in, &param);
  sa6_dynamic_processor_set_param_f(&proc, &param);
  sa6_dynamic_processor_set_param_f(&twin, &param);
  check_round_trip(proc, param);
  void* rms = rms_limiter_init(static_cast<int32_t>(in.u32()));

  // Bounds the work of one input, so that the fuzzer stays fast.
  size_t budget = 1 << 16;
  while (!in.empty() && budget > 0) {
    uint8_t op = in.u8();
    int32_t n = static_cast<int32_t>(in.u16() % 4100);
    if (static_cast<size_t>(n) > budget) n = static_cast<int32_t>(budget);
    switch (op % 8) {
      case 0:
      case 1:
      case 2:
      case 3: {  // one block, raw or bounded samples, in place or not
        bool raw = (op & 0x10) != 0;
        bool in_place = (op & 0x20) != 0;
        // Exactly n samples each, so that a read or write past them is seen.
        std::unique_ptr<float[]> src(new float[n]);
        std::unique_ptr<float[]> dst(in_place ? nullptr : new float[n]);
        for (int32_t i = 0; i < n; ++i) src[i] = lumo_fuzz::sample(in, raw);
        std::unique_ptr<float[]> twin_src(new float[n]);
        std::unique_ptr<float[]> twin_dst(in_place ? nullptr : new float[n]);
        if (n > 0) std::memcpy(twin_src.get(), src.get(), sizeof(float) * static_cast<size_t>(n));
        float* out = in_place ? src.get() : dst.get();
        float* twin_out = in_place ? twin_src.get() : twin_dst.get();
        sa6_dynamic_processor_process_f(&proc, src.get(), out, n);
        lumo_fuzz::use(lumo::kernel_set::reference);
        sa6_dynamic_processor_process_f(&twin, twin_src.get(), twin_out, n);
        lumo_fuzz::use(active);
        lumo_fuzz::check_same(out, twin_out, sizeof(float) * static_cast<size_t>(n),
                              "the fast ramp and the plain sum gave different samples");
        lumo_fuzz::check_same(&proc, &twin, sizeof proc, "the fast ramp and the plain sum left different states");
        check_state(proc);
        if (!raw) {
          for (int32_t i = 0; i < n; ++i) {
            if (!std::isfinite(out[i])) lumo_fuzz::fail("non-finite output from a bounded input");
          }
        }
        budget -= static_cast<size_t>(n) + 1;
        break;
      }
      case 4:  // new parameters between blocks: the state carries over
        read_params(in, &param);
        sa6_dynamic_processor_set_param_f(&proc, &param);
        sa6_dynamic_processor_set_param_f(&twin, &param);
        check_round_trip(proc, param);
        break;
      case 5:
        if (op & 0x10) {
          sa6_dynamic_processor_reset_f(&proc);
          sa6_dynamic_processor_reset_f(&twin);
        } else {
          sa6_dynamic_processor_end_f(&proc);
          sa6_dynamic_processor_end_f(&twin);
        }
        if (proc.envelope != 0.001f || proc.current_gain != 1.0f || proc.hold_count != 0 ||
            proc.ramp_dir != 0) {
          lumo_fuzz::fail("reset left running state behind");
        }
        check_round_trip(proc, param);
        break;
      case 6: {  // stateless measurement
        std::unique_ptr<float[]> src(new float[n]);
        bool raw = (op & 0x10) != 0;
        for (int32_t i = 0; i < n; ++i) src[i] = lumo_fuzz::sample(in, raw);
        float peak = in.f32();
        float level = in.f32();
        sa6_dynamic_processor_find_current_max_f(src.get(), &peak, &level, n);
        if (!(peak >= 1e-6f && peak <= 20.0f && level >= 1e-6f && level <= 20.0f)) lumo_fuzz::fail("measurement outside [1e-6, 20]");
        budget -= static_cast<size_t>(n) + 1;
        break;
      }
      case 7: {  // the RMS limiter on a pair of channels (in place, as its owner runs it)
        std::unique_ptr<float[]> left(new float[n]);
        std::unique_ptr<float[]> right(new float[n]);
        for (int32_t i = 0; i < n; ++i) {
          left[i] = lumo_fuzz::sample(in, false);
          right[i] = lumo_fuzz::sample(in, false);
        }
        rms_limiter_process(rms, left.get(), right.get(), left.get(), right.get(), n);
        for (int32_t i = 0; i < n; ++i) {
          if (!std::isfinite(left[i]) || !std::isfinite(right[i])) lumo_fuzz::fail("non-finite RMS limiter output");
        }
        if (op & 0x10) rms_limiter_reset(rms);
        budget -= 2 * static_cast<size_t>(n) + 1;
        break;
      }
    }
  }
  rms_limiter_deinit(rms);
  return 0;
}
