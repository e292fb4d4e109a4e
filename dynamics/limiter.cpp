// Stereo-linked look-ahead peak limiter. Each sample's peak decides a gain
// target and a linear step toward it; the signal is delayed by the ring so
// that an attack has brought the gain down when the peak reaches the output.
//
// Two versions of the per-sample loop live here. The reference
// (lumo::limiter_process_reference) is the arithmetic written out plainly,
// with a full scan of the rings wherever a step needs their minimum or asks
// whether any step in them is negative. limiter_process gives the same bits
// without most of that work: it keeps what those scans would find as it
// writes each slot (whether a negative step is still in the ring; the lowest
// target and its lowest slot, searched again only when that slot is
// overwritten by something larger) and from one call to the next, runs a steady stretch at or below the
// threshold, where the gain recurrence is at a fixed point, as plain block
// copies, and everything else in blocks that take the per-sample work that
// does not depend on the gain out of the sequential loop.
#include "dynamics/limiter.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/kernels.h"
#include "common/mca_mark.h"
#include "common/numeric.h"
#include "common/simd.h"
#include "dynamics/limiter_internal.h"

// Branches of the step that loud material takes only now and then (or
// almost always): the compiler lays the rare side out off the usual path,
// which keeps the common path of the loop short and straight.
#define RARELY(condition) __builtin_expect(static_cast<bool>(condition), false)
#define USUALLY(condition) __builtin_expect(static_cast<bool>(condition), true)

namespace {

constexpr float kThreshold = 1.0f;
constexpr float kAttackTime = 0.0025f;   // seconds
constexpr float kReleaseTime = 0.006f;   // seconds
// Rates outside [kMinRate, kMaxRate] leave a ring or a ramp of no samples
// (below 400 Hz L is 0) or ask for absurd amounts of memory.
constexpr int kMinRate = 400;
constexpr int kMaxRate = 1000000;
// A gain that reaches zero restarts here and climbs by kRecover / R per sample.
constexpr float kGainFloor = 1e-7f;
constexpr float kRecover = 0.9999999f;
// Steps smaller than this are dropped.
constexpr float kSmallestStep = 1e-7f;

float* alloc_ring(int32_t capacity) {
  return static_cast<float*>(std::calloc(static_cast<size_t>(capacity), sizeof(float)));
}

void clear_gain_machinery(limiter_t* lim) {
  lumo::limiter_forget_rings(lim);
  lim->gain = 1.0f;
  lim->gain_step = 0.0f;
  lim->write_index = 0;
  for (int32_t i = 0; i < lim->capacity; ++i) {
    lim->slope_history[i] = 0.0f;
    lim->target_history[i] = 1.0f;
  }
}

// Ramp length toward the minimum target found at `slot`, so that the gain
// arrives there exactly when that sample leaves the delay.
int32_t ramp_length(float gain, lumo::ring_minimum min, int32_t w, int32_t l, int32_t r) {
  if (gain < min.value && min.value < 1.0f) return r;
  if (min.slot < 0 || min.slot == w) return l;
  if (min.slot > w) return min.slot - w;
  return l - w + min.slot;
}

// fmax of the two magnitudes ignores a NaN channel, and two NaNs give NaN,
// which is not above: so a sample is above exactly when either channel is.
inline bool above(float left, float right, float threshold) {
  return std::fabs(left) > threshold || std::fabs(right) > threshold;
}

// The larger magnitude of the two channels, a NaN channel ignored: what
// std::fmax of the magnitudes gives, except that two NaNs give 0.0 instead
// of a NaN, which is not above the threshold either. Magnitudes order like
// their bit patterns, so this is integer work without branches: the
// comparison it would otherwise branch on goes either way from one sample
// to the next in loud material.
inline float peak_of(float left, float right) {
  // Signed compares, which baseline x86-64 has in vector form too: with the
  // sign bit cleared every pattern is a non-negative int32.
  int32_t a, b;
  const float la = std::fabs(left), ra = std::fabs(right);
  std::memcpy(&a, &la, sizeof a);
  std::memcpy(&b, &ra, sizeof b);
  constexpr int32_t kInfinity = 0x7f800000;
  a = a > kInfinity ? 0 : a;
  b = b > kInfinity ? 0 : b;
  const int32_t m = a > b ? a : b;
  float peak;
  std::memcpy(&peak, &m, sizeof peak);
  return peak;
}

// The guards on the gain after a sample's outputs are written.
inline void guard_gain(float& g, float& s, float recover) {
  if (g > 1.0f) {
    g = 1.0f;
    s = 0.0f;
    return;
  }
  if (!(g > 0.0f)) {
    g = kGainFloor;
    s = recover;
  }
  if (s != 0.0f && !(std::fabs(s) >= kSmallestStep)) s = 0.0f;
}

// The constants of one process call.
struct call_constants {
  int32_t l, r;
  float inv_l, inv_r, recover, threshold;
};

call_constants constants_of(const limiter_t* lim) {
  call_constants k;
  k.l = lim->attack_samples;
  k.r = lim->release_samples;
  k.inv_l = 1.0f / static_cast<float>(k.l);
  k.inv_r = 1.0f / static_cast<float>(k.r);
  k.recover = kRecover / static_cast<float>(k.r);
  k.threshold = lim->threshold;
  return k;
}

// ---------------------------------------------------------------------------
// What the fast loop knows about the rings without scanning them.

struct ring_tracker {
  // How many of the newest slots hold no negative step, counted up to L: a
  // negative step is still in the ring while this is below L.
  int32_t clear;
  // What the reference scan of the targets finds: the minimum of 1.0 and
  // the ring, with its lowest slot (1.0 and -1 when no target is below
  // 1.0). Kept up to date at every write, so that the step never waits for
  // a search.
  float min_value;
  int32_t min_slot;
};

ring_tracker track(const float* slopes, const float* targets, int32_t w, int32_t l) {
  ring_tracker t = {0, 1.0f, -1};
  for (int32_t slot = w; t.clear < l;) {
    slot = slot == 0 ? l - 1 : slot - 1;
    if (slopes[slot] < 0.0f) break;
    ++t.clear;
  }
  const lumo::ring_minimum min = lumo::find_ring_minimum_fast(targets, l);
  t.min_value = min.value;
  t.min_slot = min.slot;
  return t;
}

// What track() finds, kept from the end of one fast call to the start of
// the next, beside the record (whose fields are the limiter's interface)
// in the same allocation. It describes the slope and target rings as seen
// from `write_index`; anything else that writes them forgets it.
struct limiter_with_rings {
  limiter_t record;
  ring_tracker rings;
  int32_t rings_index;  // the write index the facts were taken at
  bool rings_known;
};
static_assert(std::is_standard_layout<limiter_with_rings>::value,
              "the record must sit at the start of the allocation");

limiter_with_rings* with_rings(limiter_t* lim) { return reinterpret_cast<limiter_with_rings*>(lim); }

ring_tracker tracked_rings(limiter_t* lim, int32_t l) {
  limiter_with_rings* cached = with_rings(lim);
  if (!cached->rings_known || cached->rings_index != lim->write_index) {
    cached->rings = track(lim->slope_history, lim->target_history, lim->write_index, l);
    cached->rings_index = lim->write_index;
    cached->rings_known = true;
  }
  return cached->rings;
}

void keep_rings(limiter_t* lim, const ring_tracker& rings) {
  limiter_with_rings* cached = with_rings(lim);
  cached->rings = rings;
  cached->rings_index = lim->write_index;
  cached->rings_known = true;
}

// Slot w receives `target`. The lowest slot holding the minimum moves to w
// when the new target is smaller, or equal at a lower (or the same) slot;
// when its own slot gets anything else the ring is searched again, which
// under constant limiting happens about once a ring's length.
inline void record_target(ring_tracker& t, float* targets, int32_t w, float target, int32_t l) {
  targets[w] = target;
  // Mostly a target above the minimum written away from its slot, which
  // changes nothing: one branch for that, whichever way the comparisons go.
  if (USUALLY(static_cast<int>(target > t.min_value) & static_cast<int>(w != t.min_slot))) return;
  if (target < t.min_value || (target == t.min_value && w <= t.min_slot)) {
    t.min_value = target;
    t.min_slot = w;
  } else if (w == t.min_slot) {
    const lumo::ring_minimum min = lumo::find_ring_minimum_fast(targets, l);
    t.min_value = min.value;
    t.min_slot = min.slot;
  }
}

// Slot w receives `slope` and `target`.
inline void record_slot(ring_tracker& t, float* slopes, float* targets, int32_t w, float slope,
                        float target, int32_t l) {
  t.clear = slope < 0.0f ? 0 : (t.clear < l ? t.clear + 1 : l);
  slopes[w] = slope;
  record_target(t, targets, w, target, l);
}

// Nothing pending in the rings: no negative step and no target below 1.0.
inline bool clean(const ring_tracker& t, int32_t l) { return t.clear == l && t.min_slot < 0; }

// A step too small to move the gain is dropped.
inline float drop_small(float s) {
  return s != 0.0f && !(std::fabs(s) >= kSmallestStep) ? 0.0f : s;
}

// ---------------------------------------------------------------------------
// The steady stretch: no negative step and no target below 1.0 in the rings,
// and a gain that the step toward 1.0 leaves where it is. Every sample at or
// below the threshold then records `step` and 1.0, leaves gain and step
// alone, and outputs the delayed sample times the gain. Returns how many
// samples from `i` it handled; it stops before the first one above.

constexpr int32_t kBlock = 64;

int32_t first_above(const float* __restrict left, const float* __restrict right, int32_t n,
                    float threshold) {
  int any = 0;
  for (int32_t j = 0; j < n; ++j) {
    any |= static_cast<int>(std::fabs(left[j]) > threshold) |
           static_cast<int>(std::fabs(right[j]) > threshold);
  }
  if (!any) return n;
  for (int32_t j = 0; j < n; ++j) {
    if (above(left[j], right[j], threshold)) return j;
  }
  return n;
}

// n samples with slots w .. w + n - 1 written and slots w + 1 .. w + n read,
// all inside the ring, in one pass: each step reads its inputs and the slots
// one ahead of those it writes, so every slot is read before it is written
// and every input before its output (which may be it). One pass keeps the
// copies out of short block moves, which cost more than the arithmetic.
void steady_block(limiter_t* lim, const float* in_left, const float* in_right, float* out_left,
                  float* out_right, int32_t w, int32_t n, float g, float step) {
  using namespace lumo::simd;
  float* const dl = lim->delay_left + w;
  float* const dr = lim->delay_right + w;
  float* const slopes = lim->slope_history + w;
  float* const targets = lim->target_history + w;
  const f4 gain = splat(g), steps = splat(step), one = splat(1.0f);
  int32_t j = 0;
  for (; j + kLanes <= n; j += kLanes) {
    const f4 left = load(in_left + j), right = load(in_right + j);
    const f4 held_left = min_with(max_with(load(dl + j + 1) * gain, -lumo::kCeiling), lumo::kCeiling);
    const f4 held_right = min_with(max_with(load(dr + j + 1) * gain, -lumo::kCeiling), lumo::kCeiling);
    store(dl + j, left);
    store(dr + j, right);
    store(slopes + j, steps);
    store(targets + j, one);
    store(out_left + j, held_left);
    store(out_right + j, held_right);
  }
  for (; j < n; ++j) {
    const float left = in_left[j], right = in_right[j];
    const float held_left = lumo::clamp_ceiling_select(dl[j + 1] * g);
    const float held_right = lumo::clamp_ceiling_select(dr[j + 1] * g);
    dl[j] = left;
    dr[j] = right;
    slopes[j] = step;
    targets[j] = 1.0f;
    out_left[j] = held_left;
    out_right[j] = held_right;
  }
}

int32_t steady_stretch(limiter_t* lim, const call_constants& k, const float* in_left,
                       const float* in_right, float* out_left, float* out_right, int32_t i,
                       int32_t frames, int32_t& w, float g, float step) {
  const int32_t start = i;
  while (i < frames) {
    int32_t n = frames - i;
    if (n > kBlock) n = kBlock;
    if (n > k.l - 1 - w) n = k.l - 1 - w;
    if (n == 0) {
      // Slot w is the ring's last: this sample's output comes from slot 0.
      if (above(in_left[i], in_right[i], k.threshold)) break;
      lim->delay_left[w] = in_left[i];
      lim->delay_right[w] = in_right[i];
      lim->slope_history[w] = step;
      lim->target_history[w] = 1.0f;
      w = 0;
      out_left[i] = lumo::clamp_ceiling_select(lim->delay_left[0] * g);
      out_right[i] = lumo::clamp_ceiling_select(lim->delay_right[0] * g);
      ++i;
      continue;
    }
    const int32_t quiet = first_above(in_left + i, in_right + i, n, k.threshold);
    steady_block(lim, in_left + i, in_right + i, out_left + i, out_right + i, w, quiet, g, step);
    w += quiet;
    i += quiet;
    if (quiet < n) break;
  }
  return i - start;
}

// Whether a sample at or below the threshold, with nothing pending in the
// rings, would leave the gain where it is.
inline bool at_fixed_point(float g, const call_constants& k) {
  const float step = (1.0f - g) / static_cast<float>(k.l);
  float g_next = g + step;
  float s_next = step;
  guard_gain(g_next, s_next, k.recover);
  return lumo::same_bits(g_next, g);
}

// clamp_ceiling in four lanes: the maximum with -0.9999, then the minimum
// with +0.9999, each giving the bound where the other operand is a NaN,
// which is what the SSE maximum and minimum do by definition.
inline lumo::simd::f4 clamp_ceiling4(lumo::simd::f4 x) {
  using namespace lumo::simd;
#if defined(__SSE2__)
  const __m128 floor = _mm_max_ps(reinterpret_cast<__m128>(x), _mm_set1_ps(-lumo::kCeiling));
  return reinterpret_cast<f4>(_mm_min_ps(floor, _mm_set1_ps(lumo::kCeiling)));
#else
  return min_with(max_with(x, -lumo::kCeiling), lumo::kCeiling);
#endif
}

// n samples through the delay ring inside it, slots 0 .. n - 1 of `left`
// and `right` written and slots 1 .. n read, with their gains: each step
// reads its inputs and the slots one ahead of those it writes, so every
// slot is read before it is written and every input before its output
// (which may be it).
void delay_block(float* __restrict left, float* __restrict right, const float* in_left,
                 const float* in_right, float* out_left, float* out_right, const float* gain,
                 int32_t n) {
  using namespace lumo::simd;
  int32_t j = 0;
  for (; j + kLanes <= n; j += kLanes) {
    const f4 x = load(in_left + j), y = load(in_right + j), gains = load(gain + j);
    const f4 held_left = load(left + j + 1), held_right = load(right + j + 1);
    store(left + j, x);
    store(right + j, y);
    store(out_left + j, clamp_ceiling4(held_left * gains));
    store(out_right + j, clamp_ceiling4(held_right * gains));
  }
  for (; j < n; ++j) {
    const float x = in_left[j], y = in_right[j];
    const float held_left = left[j + 1], held_right = right[j + 1];
    left[j] = x;
    right[j] = y;
    out_left[j] = lumo::clamp_ceiling_select(held_left * gain[j]);
    out_right[j] = lumo::clamp_ceiling_select(held_right * gain[j]);
  }
}

// Up to kBlock samples of the general step, in three passes. The first, in
// vector lanes, decides for each sample whether it is above the threshold
// and divides out its target; the second runs the sequential gain
// recurrence on those alone, with the ring facts tracked, and keeps each
// sample's gain; the third takes the samples through the delay ring and
// writes the outputs. It stops early after a sample that leaves the
// rings clean at the gain's fixed point, so that the steady stretch can take
// over. Returns how many samples it handled.
int32_t limiting_block(limiter_t* lim, const call_constants& k, ring_tracker& rings,
                       const float* in_left, const float* in_right, float* out_left,
                       float* out_right, int32_t n, int32_t& write_index, float& gain_io,
                       float& step_io) {
  float target[kBlock], gain[kBlock];
  int32_t up[kBlock];
  const int32_t l = k.l;
  const int32_t w0 = write_index;

  // T / peak above the threshold; 1.0 at or below it, a NaN peak included
  // (the quotient of those lanes is not used). Four lanes at a time: the
  // peak as in peak_of, on the bit patterns.
  {
    using namespace lumo::simd;
    const i4 magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    const i4 infinity = {0x7f800000, 0x7f800000, 0x7f800000, 0x7f800000};
    const f4 threshold = splat(k.threshold), one = splat(1.0f);
    int32_t j = 0;
    LUMO_MCA_MARK("limiter_targets", 4);
    for (; j + kLanes <= n; j += kLanes) {
      i4 a = reinterpret_cast<i4>(load(in_left + j)) & magnitude;
      i4 b = reinterpret_cast<i4>(load(in_right + j)) & magnitude;
      a &= ~(a > infinity);
      b &= ~(b > infinity);
      const i4 larger = a > b;
      const f4 peak = reinterpret_cast<f4>((a & larger) | (b & ~larger));
      const i4 is_up = peak > threshold;
      store(up + j, is_up);
      store(target + j, select(is_up, threshold / peak, one));
    }
    for (; j < n; ++j) {
      const float peak = peak_of(in_left[j], in_right[j]);
      const bool is_up = peak > k.threshold;
      up[j] = is_up ? -1 : 0;  // the lanes' all-ones mask
      target[j] = is_up ? k.threshold / peak : 1.0f;
    }
  }
  // The recurrence's state in locals: the ring stores could alias it.
  float* const slopes = lim->slope_history;
  float* const targets = lim->target_history;
  ring_tracker t = rings;
  int32_t w = w0;
  float g = gain_io, s = step_io;
  int32_t done = n;
  for (int32_t j = 0; j < n; ++j) {
    // `add` is this sample's step; s, the step that the next sample starts
    // from, has the small-step guard applied already. It changes only where
    // a new step is decided, so the guard runs only there.
    if (s < 0.0f && t.clear < l && g <= 1.0f) {
      // A negative step is still in the ring and the gain is falling:
      // every sample leaves the step alone unless it is above the
      // threshold and asks for a steeper attack, and the gain, which only
      // falls, cannot pass 1.0. Loud material spends long runs here, so
      // they have a loop of their own, with none of the other cases' tests.
      // At or below the threshold the target is 1.0, which with the gain
      // at most 1.0 gives an attack of at least zero, never at or below
      // the negative step: so the attack test alone tells a new attack.
      // An attack records a negative step (the ring's newest), any other
      // sample none, so `clear` is worked out from where the last one was:
      // it reaches L at `clear_end`. The loop ends there, where the gain
      // reaches zero, at the block's end, or after the ring's last slot
      // (so that the write index needs no wrap inside; the general loop
      // comes straight back). A new attack is at or below a step that the
      // small-step guard kept, so it is kept too, and the step stays
      // negative.
      int32_t clear_end = j + (l - t.clear);
      const int32_t limit = n - j < l - w ? n : j + (l - w);
      int32_t stop = clear_end < limit ? clear_end : limit;
      LUMO_MCA_MARK("limiter_held", 1);
      for (;; ++j) {
        const float attack = (target[j] - g) * k.inv_l;
        float slope = 0.0f, add = s;
        if (RARELY(attack <= s)) {
          add = attack;
          s = drop_small(attack);
          slope = attack;
          clear_end = j + 1 + l;
          stop = clear_end < limit ? clear_end : limit;
        }
        slopes[w] = slope;
        record_target(t, targets, w, target[j], l);
        ++w;
        g = g + add;
        gain[j] = g;
        if (RARELY(!(g > 0.0f))) {
          g = kGainFloor;
          s = drop_small(k.recover);
          break;
        }
        if (RARELY(j + 1 == stop)) break;
      }
      if (w == l) w = 0;
      t.clear = l - (clear_end - (j + 1));
      if (RARELY(clean(t, l)) && at_fixed_point(g, k)) {
        done = j + 1;
        break;
      }
      continue;
    }
    if (USUALLY(up[j]) && s > 0.0f && g > 0.0f) {
      // Above the threshold with the gain rising toward the lowest target
      // still in the look-ahead, the other half of loud material: each
      // sample aims at that target again. While that step is positive and
      // large enough to keep, the gain only rises and stays below the
      // target (at most 1.0), so neither guard can fire, every recorded
      // step is positive (so `clear` only counts up, worked out at the end),
      // and the step toward the target being kept puts the gain too far
      // below 1.0 for the steady stretch, so the loop does not ask whether
      // the rings are clean (the general step after it does). Any other
      // sample (at or below the threshold, a new attack, a step that would
      // be dropped or not rise) goes to the general step below.
      const int32_t first = j;
      LUMO_MCA_MARK("limiter_rising", 1);
      for (; j < n; ++j) {
        if (RARELY(!up[j])) break;
        const float attack = (target[j] - g) * k.inv_l;
        if (RARELY(attack <= s)) break;
        const float add = (t.min_value - g) * k.inv_r;
        if (RARELY(!(add >= kSmallestStep))) break;
        s = add;
        slopes[w] = add;
        record_target(t, targets, w, target[j], l);
        w = w + 1 == l ? 0 : w + 1;
        g = g + add;
        gain[j] = g;
      }
      t.clear = t.clear + (j - first) < l ? t.clear + (j - first) : l;
      if (j == n) break;
    }
    float slope, add = s;
    if (up[j]) {
      const float attack = (target[j] - g) * k.inv_l;
      if (RARELY(attack <= s)) {
        add = attack;
        s = drop_small(attack);
        slope = attack;
      } else if (s <= 0.0f) {
        slope = 0.0f;
      } else {
        // Rising toward a target higher than this peak allows: aim at the
        // lowest target still in the look-ahead instead.
        add = (t.min_value - g) * k.inv_r;
        s = drop_small(add);
        slope = add;
      }
    } else if (t.clear < l) {
      slope = 0.0f;
    } else {
      const lumo::ring_minimum min = {t.min_value, t.min_slot};
      add = (min.value - g) / static_cast<float>(ramp_length(g, min, w, l, k.r));
      s = drop_small(add);
      slope = add;
    }
    record_slot(t, slopes, targets, w, slope, target[j], l);
    w = w + 1 == l ? 0 : w + 1;
    g = g + add;
    gain[j] = g;
    if (RARELY(g > 1.0f)) {
      g = 1.0f;
      s = 0.0f;
    } else if (RARELY(!(g > 0.0f))) {
      g = kGainFloor;
      s = drop_small(k.recover);
    }
    if (RARELY(clean(t, l)) && at_fixed_point(g, k)) {
      done = j + 1;
      break;
    }
  }

  rings = t;
  write_index = w;
  gain_io = g;
  step_io = s;

  // The delay ring in the plain loop's order: each sample's input goes into
  // slot w, and its output is the gain times what slot w + 1 holds, which
  // is the input of L - 1 samples before (in this block or an earlier one).
  for (int32_t j = 0, w = w0; j < done;) {
    const int32_t c = done - j < l - 1 - w ? done - j : l - 1 - w;
    if (c == 0) {
      // Slot w is the ring's last: this sample's output comes from slot 0.
      lim->delay_left[w] = in_left[j];
      lim->delay_right[w] = in_right[j];
      out_left[j] = lumo::clamp_ceiling_select(lim->delay_left[0] * gain[j]);
      out_right[j] = lumo::clamp_ceiling_select(lim->delay_right[0] * gain[j]);
      w = 0;
      ++j;
      continue;
    }
    delay_block(lim->delay_left + w, lim->delay_right + w, in_left + j, in_right + j,
                out_left + j, out_right + j, gain + j, c);
    w += c;
    j += c;
  }
  return done;
}

}  // namespace

namespace lumo {

ring_minimum find_ring_minimum(const float* targets, int32_t length) {
  ring_minimum min = {1.0f, -1};
  for (int32_t j = 0; j < length; ++j) {
    if (targets[j] < min.value) {
      min.value = targets[j];
      min.slot = j;
    }
  }
  return min;
}

// The running minimum's final value does not depend on the order in which
// the entries are met (a NaN is never smaller, and nothing replaces 1.0 but
// a smaller number), so vector lanes can run it side by side. The reference
// scan ends on the first slot whose entry equals that value numerically:
// until then its minimum was larger, after it nothing is strictly smaller.
// Reading the value back from that slot keeps the sign of a zero.
namespace {

// x where it is smaller than y, else y: a NaN x never wins. (The SSE
// minimum is defined as exactly that.)
inline simd::f4 smaller(simd::f4 x, simd::f4 y) {
#if defined(__SSE2__)
  return reinterpret_cast<simd::f4>(
      _mm_min_ps(reinterpret_cast<__m128>(x), reinterpret_cast<__m128>(y)));
#else
  return simd::select(x < y, x, y);
#endif
}

// The lanes of a mask that are set, one bit each (lane 0 in bit 0).
inline int lanes_set(simd::i4 mask) {
#if defined(__SSE2__)
  return _mm_movemask_ps(reinterpret_cast<__m128>(mask));
#else
  return (mask[0] & 1) | (mask[1] & 2) | (mask[2] & 4) | (mask[3] & 8);
#endif
}

}  // namespace

ring_minimum find_ring_minimum_fast(const float* targets, int32_t length) {
  using namespace simd;
  // Four vectors of lanes, so that the comparisons of one pass do not wait
  // for one another.
  f4 m0 = splat(1.0f), m1 = m0, m2 = m0, m3 = m0;
  int32_t j = 0;
  for (; j + 4 * kLanes <= length; j += 4 * kLanes) {
    m0 = smaller(load(targets + j), m0);
    m1 = smaller(load(targets + j + kLanes), m1);
    m2 = smaller(load(targets + j + 2 * kLanes), m2);
    m3 = smaller(load(targets + j + 3 * kLanes), m3);
  }
  for (; j + kLanes <= length; j += kLanes) m0 = smaller(load(targets + j), m0);
  m0 = smaller(smaller(m1, m0), smaller(m3, m2));
  float m = 1.0f;
  for (int q = 0; q < kLanes; ++q) m = m0[q] < m ? m0[q] : m;
  for (; j < length; ++j) m = targets[j] < m ? targets[j] : m;
  if (!(m < 1.0f)) return {1.0f, -1};
  // The first slot equal to it: the first group of four holding one, then
  // its lowest lane.
  const f4 mv = splat(m);
  for (j = 0; j + kLanes <= length; j += kLanes) {
    const int hits = lanes_set(load(targets + j) == mv);
    if (hits != 0) {
      j += __builtin_ctz(static_cast<unsigned>(hits));
      return {targets[j], j};
    }
  }
  for (; !(targets[j] == m); ++j) {
  }
  return {targets[j], j};
}

void limiter_forget_rings(limiter_t* lim) { with_rings(lim)->rings_known = false; }

bool any_negative(const float* slopes, int32_t length) {
  for (int32_t j = 0; j < length; ++j) {
    if (slopes[j] < 0.0f) return true;
  }
  return false;
}

void limiter_process_reference(limiter_t* lim, const float* in_left, const float* in_right,
                               float* out_left, float* out_right, int frames) {
  const call_constants k = constants_of(lim);
  float* const delay_left = lim->delay_left;
  float* const delay_right = lim->delay_right;
  float* const slopes = lim->slope_history;
  float* const targets = lim->target_history;
  int32_t w = lim->write_index;
  float g = lim->gain;
  float s = lim->gain_step;

  for (int i = 0; i < frames; ++i) {
    // Read both inputs before anything is written: the outputs may be them.
    const float left = in_left[i];
    const float right = in_right[i];
    delay_left[w] = left;
    delay_right[w] = right;
    // fmax ignores a NaN channel; two NaNs give NaN, which is not above.
    const float peak = std::fmax(std::fabs(left), std::fabs(right));

    float slope;
    float target;
    if (peak > k.threshold) {
      target = k.threshold / peak;
      const float attack = (target - g) * k.inv_l;
      if (attack <= s) {
        s = attack;
        slope = attack;
      } else if (s <= 0.0f) {
        slope = 0.0f;
      } else {
        // Rising toward a target higher than this peak allows: aim at the
        // lowest target still in the look-ahead instead.
        const float m = find_ring_minimum(targets, k.l).value;
        s = (m - g) * k.inv_r;
        slope = s;
      }
    } else {
      target = 1.0f;
      if (any_negative(slopes, k.l)) {
        slope = 0.0f;
      } else {
        const ring_minimum min = find_ring_minimum(targets, k.l);
        s = (min.value - g) / static_cast<float>(ramp_length(g, min, w, k.l, k.r));
        slope = s;
      }
    }
    slopes[w] = slope;
    targets[w] = target;
    w = w + 1 == k.l ? 0 : w + 1;
    g = g + s;

    out_left[i] = clamp_ceiling(delay_left[w] * g);
    out_right[i] = clamp_ceiling(delay_right[w] * g);
    guard_gain(g, s, k.recover);
  }

  lim->write_index = w;
  lim->gain = g;
  lim->gain_step = s;
}

}  // namespace lumo

extern "C" {

void* limiter_init(int sample_rate_hz) {
  if (sample_rate_hz < kMinRate || sample_rate_hz > kMaxRate) return nullptr;
  const float rate = static_cast<float>(sample_rate_hz);
  const int32_t l = static_cast<int32_t>(rate * kAttackTime);
  const int32_t r = static_cast<int32_t>(rate * kReleaseTime);
  if (l < 1 || r < 1) return nullptr;

  // Zero-filled: the kept ring facts start unknown.
  auto* whole = static_cast<limiter_with_rings*>(std::calloc(1, sizeof(limiter_with_rings)));
  if (whole == nullptr) return nullptr;
  limiter_t* lim = &whole->record;
  lim->sample_rate = sample_rate_hz;
  lim->threshold = kThreshold;
  lim->attack_time = kAttackTime;
  lim->release_time = kReleaseTime;
  lim->gain = 1.0f;
  // 64-bit on the way, though the rate bound keeps it small.
  lim->capacity = static_cast<int32_t>(3 * static_cast<int64_t>(sample_rate_hz) / 1000 + 2);
  lim->attack_samples = l;
  lim->release_samples = r;
  lim->delay_left = alloc_ring(lim->capacity);
  lim->delay_right = alloc_ring(lim->capacity);
  lim->slope_history = alloc_ring(lim->capacity);
  lim->target_history = alloc_ring(lim->capacity);
  if (lim->delay_left == nullptr || lim->delay_right == nullptr ||
      lim->slope_history == nullptr || lim->target_history == nullptr) {
    limiter_deinit(lim);
    return nullptr;
  }
  clear_gain_machinery(lim);
  return lim;
}

void limiter_reset(void* handle) {
  limiter_t* lim = static_cast<limiter_t*>(handle);
  if (lim == nullptr) return;
  clear_gain_machinery(lim);
}

void limiter_deinit(void* handle) {
  limiter_t* lim = static_cast<limiter_t*>(handle);
  if (lim == nullptr) return;
  std::free(lim->target_history);
  std::free(lim->slope_history);
  std::free(lim->delay_right);
  std::free(lim->delay_left);
  std::free(with_rings(lim));
}

void limiter_process(void* handle, float* in_left, float* in_right, float* out_left,
                     float* out_right, int frames) {
  limiter_t* lim = static_cast<limiter_t*>(handle);
  if (lim == nullptr || frames < 1) return;
  if (lumo::active_kernels() == lumo::kernel_set::reference) {
    lumo::limiter_process_reference(lim, in_left, in_right, out_left, out_right, frames);
    lumo::limiter_forget_rings(lim);
    return;
  }

  // The block loop applies the small-step guard where a step is decided;
  // a record whose step has not been through it (set from outside) gets
  // one sample of the plain loop first.
  if (!lumo::same_bits(drop_small(lim->gain_step), lim->gain_step)) {
    lumo::limiter_process_reference(lim, in_left, in_right, out_left, out_right, 1);
    lumo::limiter_forget_rings(lim);
    if (--frames == 0) return;
    ++in_left, ++in_right, ++out_left, ++out_right;
  }
  const call_constants k = constants_of(lim);
  ring_tracker rings = tracked_rings(lim, k.l);
  int32_t w = lim->write_index;
  float g = lim->gain;
  float s = lim->gain_step;

  for (int i = 0; i < frames;) {
    if (clean(rings, k.l)) {
      // Every sample at or below the threshold would step toward 1.0 by
      // this; when that leaves the gain where it is, a whole stretch of
      // them changes nothing but the rings and the outputs.
      const float step = (1.0f - g) / static_cast<float>(k.l);
      float g_next = g + step;
      float s_next = step;
      guard_gain(g_next, s_next, k.recover);
      if (lumo::same_bits(g_next, g)) {
        const int32_t n =
            steady_stretch(lim, k, in_left, in_right, out_left, out_right, i, frames, w, g, step);
        if (n > 0) {
          s = s_next;
          i += n;
          continue;
        }
      }
    }
    const int32_t n = frames - i < kBlock ? frames - i : kBlock;
    i += limiting_block(lim, k, rings, in_left + i, in_right + i, out_left + i, out_right + i, n,
                        w, g, s);
  }

  lim->write_index = w;
  lim->gain = g;
  lim->gain_step = s;
  keep_rings(lim, rings);
}

}  // extern "C"

#undef RARELY
#undef USUALLY
