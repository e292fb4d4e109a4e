// The equalizer's kernels, written once over a vector type and included by
// one source file per instruction set, each compiled with that set's flags.
// Everything here has internal linkage (and calls no inline function of the
// standard library), so the differently compiled copies never meet at link
// time.
//
// The band cascade, software-pipelined. Left and right are independent, and
// each band only needs the output of the band before it. So the K active
// bands of both channels become 2K recurrences in the lanes of V vectors,
// and at step t band j works on sample t - 2j: its input is the output that
// band j - 1 produced two steps earlier. Band j sits in vector j % V, in
// the lane pair W / 2 - 1 - j / V (lane 2 pair + c for channel c), so that
// the hand-off from band j - 1 is the whole vector before (no shuffle at
// all), except into vector 0, whose input is the last vector moved down by
// one pair, with the channels' new sample coming in at the top: one
// shuffle a step, however many vectors. With ten bands the last one ends
// in the bottom pair, where its outputs are the cheapest to take out.
// Each lane does exactly the operations of the plain filter, in the same
// order, with the same fused steps; only independent work is interleaved.
// The lag of two steps keeps the input's path (shuffle, multiply, two fused
// steps, subtraction) off the critical loop, which is then the feedback
// alone: one multiply, one fused step and one subtraction per sample.
//
// In the first 2(K - 1) steps and the last 2(K - 1) some bands have
// nothing to do: a lane whose band has not reached sample 0 yet, or has
// passed the last sample, keeps its state (see run_steps).
//
// A traits type T gives: vf (W floats), vi (W 32-bit ints), W,
// fma(a, b, c) = a * b + c rounded once, shift_down(cur, next) = the lanes
// 2 .. W - 1 of cur followed by lanes 0, 1 of next, and blend<bits>(a, b) =
// a in the lanes whose bit is set, b elsewhere.
#ifndef LUMO_EQ_KERNELS_IMPL_H
#define LUMO_EQ_KERNELS_IMPL_H

#include <stdint.h>

#include <type_traits>
#include <utility>

#include "common/mca_mark.h"
#include "eq/stereo_eq_internal.h"

// The loops over the vectors of a step must be unrolled for the vectors to
// stay in registers; the compiler's own estimate does not always do it.
#define LUMO_UNROLL _Pragma("GCC unroll 16")

namespace {

// a where the mask is set, b elsewhere, bit for bit.
template <class vf, class vi>
inline vf select(vi mask, vf a, vf b) {
  return (vf)(((vi)a & mask) | ((vi)b & ~mask));
}

// One instance's share of a pipeline: its record, its active bands in band
// order, and its two channels, filtered in place.
struct cascade_job {
  stereo_eq_t* eq;
  const int* bands;
  float* left;
  float* right;
};

// G instances with K active bands each, side by side: each has its own V
// vectors, its own input and output, and shares nothing with the other but
// the loop, so twice the recurrences are in flight for the same feedback
// bound.
template <class T, int K, int G>
struct pipelined_cascade {
  using vf = typename T::vf;
  using vi = typename T::vi;
  static constexpr int W = T::W;
  static constexpr int V = (2 * K + W - 1) / W;  // vectors per instance
  static constexpr int N = G * V;                // vectors in all
  static constexpr int kLag = 2 * (K - 1);       // steps from band 0 to band K - 1
  static constexpr int kPairs = W / 2;  // lane pairs a vector
  // Band j's lanes: vector j % V, pair pair_of(j). The pairs count down, so
  // that the last band of ten sits in the bottom lanes.
  static constexpr int pair_of(int j) { return kPairs - 1 - j / V; }
  static constexpr int band_at(int u, int p) { return (kPairs - 1 - p / 2) * V + u; }
  static constexpr int kOutVector = (K - 1) % V;  // where band K - 1 sits
  static constexpr int kOutLane = 2 * pair_of(K - 1);

  vf b0[N], b1[N], b2[N], a1[N], a2[N];
  vf x1[N], x2[N], y1[N], y2[N];
  vi offset[N];  // the lane's band lag, 2j; far in the future for padding lanes

  // A vector of f(p) for each lane p, p as a constant.
  template <class F, int... P>
  __attribute__((always_inline)) static vf lanes(std::integer_sequence<int, P...>, F&& f) {
    return vf{f(std::integral_constant<int, P>{})...};
  }

  // The lanes of each vector: band j's two lanes from its coefficients and
  // the state of its two channels, the padding lanes zero (and far in the
  // future). Each vector is put together in registers.
  void load(const cascade_job* jobs) {
    LUMO_UNROLL
    for (int g = 0; g < G; ++g) {
      const stereo_eq_t* eq = jobs[g].eq;
      const int* bands = jobs[g].bands;
      each_index(std::make_integer_sequence<int, V>{}, [&](auto uc) __attribute__((always_inline)) {
        constexpr int u = decltype(uc)::value;
        auto coeff = [&](int i) __attribute__((always_inline)) {
          return lanes(std::make_integer_sequence<int, W>{}, [&](auto pc) {
            constexpr int j = band_at(u, decltype(pc)::value);
            return j < K ? eq->coeffs[bands[j]][i] : 0.0f;
          });
        };
        auto state = [&](int i) __attribute__((always_inline)) {
          return lanes(std::make_integer_sequence<int, W>{}, [&](auto pc) {
            constexpr int p = decltype(pc)::value;
            constexpr int j = band_at(u, p);
            return j < K ? eq->filter_state[p % 2][bands[j]][i] : 0.0f;
          });
        };
        const int v = g * V + u;
        b0[v] = coeff(EQ_B0);
        b1[v] = coeff(EQ_B1);
        b2[v] = coeff(EQ_B2);
        a1[v] = coeff(EQ_A1);
        a2[v] = coeff(EQ_A2);
        x1[v] = state(EQ_X1);
        x2[v] = state(EQ_X2);
        y1[v] = state(EQ_Y1);
        y2[v] = state(EQ_Y2);
        LUMO_UNROLL
        for (int p = 0; p < W; ++p) {
          const int j = band_at(u, p);
          offset[v][p] = j < K ? 2 * j : 1 << 29;
        }
      });
    }
  }

  void store(const cascade_job* jobs) const {
    LUMO_UNROLL
    for (int g = 0; g < G; ++g) {
      each_index(std::make_integer_sequence<int, 2 * K>{}, [&](auto qc) __attribute__((always_inline)) {
        constexpr int q = decltype(qc)::value;  // band q / 2, channel q % 2
        constexpr int p = 2 * pair_of(q / 2) + q % 2;
        const int u = g * V + (q / 2) % V;
        float* st = jobs[g].eq->filter_state[q % 2][jobs[g].bands[q / 2]];
        st[EQ_X1] = x1[u][p];
        st[EQ_X2] = x2[u][p];
        st[EQ_Y1] = y1[u][p];
        st[EQ_Y2] = y2[u][p];
      });
    }
  }

  // y of every lane, from its input; the plain filter's operations in order.
  static vf filter(vf in, vf b0v, vf b1v, vf b2v, vf a1v, vf a2v, vf x1v, vf x2v, vf y1v,
                   vf y2v) {
    vf ff = b0v * in;
    ff = T::fma(b1v, x1v, ff);
    ff = T::fma(b2v, x2v, ff);
    vf fb = a1v * y1v;
    fb = T::fma(a2v, y2v, fb);
    return ff - fb;
  }

  // The channels' sample t in the two bottom lanes, where shift_down takes
  // them from: in the full steps as two broadcasts and a blend, which leave
  // the shuffle unit to the shift; in the edges lane by lane, which measured
  // faster there.
  template <bool kBroadcast>
  static vf inputs_at(const float* left, const float* right, int t) {
    const float l = left[t], r = right[t];
    if constexpr (kBroadcast) {
      return T::template blend<2u>(
          lanes(std::make_integer_sequence<int, W>{}, [r](auto) { return r; }),
          lanes(std::make_integer_sequence<int, W>{}, [l](auto) { return l; }));
    } else {
      vf x = {};
      x[0] = l;
      x[1] = r;
      return x;
    }
  }

  // Each instance's inputs: its channels' sample t moved into its first
  // band, every other band fed from the one before it (`from` holds the
  // outputs of two steps ago).
  static void shift_in(const vf (&from)[N], const vf (&x)[G], vf (&in)[N]) {
    LUMO_UNROLL
    for (int g = 0; g < G; ++g) {
      in[g * V] = T::shift_down(from[g * V + V - 1], x[g]);
      LUMO_UNROLL
      for (int v = 1; v < V; ++v) in[g * V + v] = from[g * V + v - 1];
    }
  }

  static void write_out(const cascade_job (&jobs)[G], const vf (&y)[N], int s) {
    LUMO_UNROLL
    for (int g = 0; g < G; ++g) {
      jobs[g].left[s] = y[g * V + kOutVector][kOutLane];
      jobs[g].right[s] = y[g * V + kOutVector][kOutLane + 1];
    }
  }

  // How the steps of a stretch treat the lanes. kFull: every lane is inside
  // the block. kMasked: each lane's band is checked against the block at
  // run time. kHead and kTail, the first and the last kLag steps of a block
  // of at least kLag frames: band j starts at step 2j of the head and stops
  // after step 2j - 1 of the tail, so which bands run is known when the
  // code is built, and the steps are unrolled with it. There the lanes
  // whose band does not run compute what they like, and nothing reads it:
  // a band's state is put back as it was when it starts in the head, and
  // kept aside when it stops in the tail, so that no step needs a mask.
  enum mode { kFull, kMasked, kHead, kTail };

  static constexpr bool band_runs(int m, int s, int j) {
    return m == kHead ? s >= 2 * j : s < 2 * j;
  }
  static constexpr bool any_band_runs(int m, int s, int u) {
    for (int j = u; j < K; j += V) {
      if (band_runs(m, s, j)) return true;
    }
    return false;
  }
  // The lanes of the bands of an instance's vector u that start at step s
  // of the head after an earlier band of the vector (whose steps have moved
  // the lanes' state), or stop after step s of the tail.
  static constexpr unsigned switching_lanes(int m, int s, int u) {
    unsigned bits = 0;
    for (int j = u; j < K; j += V) {
      if (m == kHead ? j >= V && s == 2 * j : s == 2 * j - 1) bits |= 3u << (2 * pair_of(j));
    }
    return bits;
  }

  // f(i) for each i of the sequence, i as a constant.
  template <class F, int... I>
  __attribute__((always_inline)) static void each_index(std::integer_sequence<int, I...>, F&& f) {
    (f(std::integral_constant<int, I>{}), ...);
  }

  // Steps from `from` to `to` (for kHead and kTail, the edge's kLag steps
  // from `from`). In the full steps every lane is inside the block: band j
  // at sample t - 2j, and the outputs of two steps ago are the bands' y2.
  // At the edges of the block some lanes have nothing to do: their state
  // stands still, so the outputs of the last two steps are kept apart from
  // it, in o1 and o2 (which the full steps leave as their last y1 and y2).
  // Everything lives in locals: the channel buffers are floats too, and the
  // compiler could not keep members in registers across the stores to them.
  template <int kMode>
  void run_steps(const cascade_job (&jobs)[G], int from, int to, int n, vf (&o1)[N],
                 vf (&o2)[N]) {
    constexpr bool kEdge = kMode != kFull;
    vf cb0[N], cb1[N], cb2[N], ca1[N], ca2[N], sx1[N], sx2[N], sy1[N], sy2[N], p1[N], p2[N];
    vi lane_lag[N];
    LUMO_UNROLL
    for (int v = 0; v < N; ++v) {
      cb0[v] = b0[v];
      cb1[v] = b1[v];
      cb2[v] = b2[v];
      ca1[v] = a1[v];
      ca2[v] = a2[v];
      sx1[v] = x1[v];
      sx2[v] = x2[v];
      sy1[v] = y1[v];
      sy2[v] = y2[v];
      if constexpr (kEdge) {
        p1[v] = o1[v];
        p2[v] = o2[v];
        lane_lag[v] = offset[v];
      }
    }
    // One step at t; s is the step's place in an edge (0 elsewhere).
    auto step = [&](auto s, int t) __attribute__((always_inline)) {
      constexpr int S = decltype(s)::value;
      vf x[G];
      LUMO_UNROLL
      for (int g = 0; g < G; ++g) {
        const bool reads = kMode == kFull || kMode == kHead || (kMode == kMasked && t < n);
        x[g] = reads ? inputs_at<kMode == kFull>(jobs[g].left, jobs[g].right, t) : vf{};
      }
      vf in[N];
      shift_in(kEdge ? p2 : sy2, x, in);
      vf y[N] = {};
      each_index(std::make_integer_sequence<int, N>{}, [&](auto vc) __attribute__((always_inline)) {
        constexpr int v = decltype(vc)::value;
        // In the edges the bands that run are known for each step and vector.
        constexpr bool kKnown = kMode == kHead || kMode == kTail;
        constexpr unsigned kSwitching = kKnown ? switching_lanes(kMode, S, v % V) : 0u;
        if constexpr (kKnown && !any_band_runs(kMode, S, v % V)) {
          p2[v] = p1[v];
        } else {
          if constexpr (kMode == kHead && kSwitching != 0) {
            sx1[v] = T::template blend<kSwitching>(x1[v], sx1[v]);
            sx2[v] = T::template blend<kSwitching>(x2[v], sx2[v]);
            sy1[v] = T::template blend<kSwitching>(y1[v], sy1[v]);
            sy2[v] = T::template blend<kSwitching>(y2[v], sy2[v]);
          }
          y[v] = filter(in[v], cb0[v], cb1[v], cb2[v], ca1[v], ca2[v], sx1[v], sx2[v], sy1[v],
                        sy2[v]);
          if constexpr (kMode == kMasked) {
            const vi lag = t - lane_lag[v];
            const vi active = (lag >= 0) & (lag < n);
            sx2[v] = select(active, sx1[v], sx2[v]);
            sx1[v] = select(active, in[v], sx1[v]);
            sy2[v] = select(active, sy1[v], sy2[v]);
            sy1[v] = select(active, y[v], sy1[v]);
          } else {
            sx2[v] = sx1[v];
            sx1[v] = in[v];
            sy2[v] = sy1[v];
            sy1[v] = y[v];
          }
          if constexpr (kEdge) {
            p2[v] = p1[v];
            p1[v] = y[v];
          }
          if constexpr (kMode == kTail && kSwitching != 0) {
            x1[v] = T::template blend<kSwitching>(sx1[v], x1[v]);
            x2[v] = T::template blend<kSwitching>(sx2[v], x2[v]);
            y1[v] = T::template blend<kSwitching>(sy1[v], y1[v]);
            y2[v] = T::template blend<kSwitching>(sy2[v], y2[v]);
          }
        }
      });
      if (kMode == kFull || kMode == kTail || t >= kLag) write_out(jobs, y, t - kLag);
    };
    if constexpr (kMode == kHead || kMode == kTail) {
      each_index(std::make_integer_sequence<int, kLag>{},
                [&](auto s) __attribute__((always_inline)) { step(s, from + decltype(s)::value); });
    } else {
      // Named by bands and instances, 101 for ten bands of one instance.
      if constexpr (kMode == kFull) {
        LUMO_MCA_MARK("cascade", K * 10 + G);
      }
      for (int t = from; t < to; ++t) step(std::integral_constant<int, 0>{}, t);
    }
    // The last band starts at the step after the head: its state too is
    // put back as it was.
    if constexpr (kMode == kHead && K - 1 >= V) {
      constexpr unsigned kLast = 3u << (2 * pair_of(K - 1));
      constexpr int u = (K - 1) % V;
      LUMO_UNROLL
      for (int g = 0; g < G; ++g) {
        const int v = g * V + u;
        sx1[v] = T::template blend<kLast>(x1[v], sx1[v]);
        sx2[v] = T::template blend<kLast>(x2[v], sx2[v]);
        sy1[v] = T::template blend<kLast>(y1[v], sy1[v]);
        sy2[v] = T::template blend<kLast>(y2[v], sy2[v]);
      }
    }
    // The tail has kept each band's state aside as the band stopped.
    if constexpr (kMode != kTail) {
      LUMO_UNROLL
      for (int v = 0; v < N; ++v) {
        x1[v] = sx1[v];
        x2[v] = sx2[v];
        y1[v] = sy1[v];
        y2[v] = sy2[v];
        o1[v] = kEdge ? p1[v] : sy1[v];
        o2[v] = kEdge ? p2[v] : sy2[v];
      }
    }
  }

  void run(const cascade_job (&jobs)[G], int n) {
    vf o1[N], o2[N];
    LUMO_UNROLL
    for (int v = 0; v < N; ++v) {
      o1[v] = y1[v];
      o2[v] = y2[v];
    }
    if (n >= kLag) {
      if constexpr (kLag > 0) run_steps<kHead>(jobs, 0, kLag, n, o1, o2);
      if (n > kLag) run_steps<kFull>(jobs, kLag, n, n, o1, o2);
      if constexpr (kLag > 0) run_steps<kTail>(jobs, n, n + kLag, n, o1, o2);
    } else {
      run_steps<kMasked>(jobs, 0, n + kLag, n, o1, o2);
    }
  }
};

template <class T, int K, int G>
void run_pipelined(const cascade_job (&jobs)[G], int n) {
  pipelined_cascade<T, K, G> c;
  c.load(jobs);
  c.run(jobs, n);
  c.store(jobs);
}

// The active bands of `eq`, in order; returns how many.
inline int active_bands(const stereo_eq_t* eq, int (&bands)[STEREO_EQ_BANDS]) {
  int k = 0;
  for (int band = 0; band < STEREO_EQ_BANDS; ++band) {
    if (eq->band_active[band] == 1) bands[k++] = band;
  }
  return k;
}

// The pipeline built for k bands and G instances.
template <class T, int G>
void run_for(int k, const cascade_job (&jobs)[G], int n) {
  switch (k) {
    case 1: run_pipelined<T, 1, G>(jobs, n); break;
    case 2: run_pipelined<T, 2, G>(jobs, n); break;
    case 3: run_pipelined<T, 3, G>(jobs, n); break;
    case 4: run_pipelined<T, 4, G>(jobs, n); break;
    case 5: run_pipelined<T, 5, G>(jobs, n); break;
    case 6: run_pipelined<T, 6, G>(jobs, n); break;
    case 7: run_pipelined<T, 7, G>(jobs, n); break;
    case 8: run_pipelined<T, 8, G>(jobs, n); break;
    case 9: run_pipelined<T, 9, G>(jobs, n); break;
    case 10: run_pipelined<T, 10, G>(jobs, n); break;
    default: break;
  }
}

template <class T>
void pipelined_band_cascade(stereo_eq_t* eq, float* left, float* right, int n) {
  int bands[STEREO_EQ_BANDS];
  const int k = active_bands(eq, bands);
  const cascade_job jobs[1] = {{eq, bands, left, right}};
  run_for<T, 1>(k, jobs, n);
}

// Two instances over their own channels: in one pipeline when they have as
// many active bands, else one after the other.
template <class T>
void pipelined_band_cascade_pair(stereo_eq_t* eq_a, float* left_a, float* right_a,
                                 stereo_eq_t* eq_b, float* left_b, float* right_b, int n) {
  int bands_a[STEREO_EQ_BANDS], bands_b[STEREO_EQ_BANDS];
  const int k_a = active_bands(eq_a, bands_a);
  const int k_b = active_bands(eq_b, bands_b);
  const cascade_job a = {eq_a, bands_a, left_a, right_a};
  const cascade_job b = {eq_b, bands_b, left_b, right_b};
  if (k_a == k_b) {
    const cascade_job jobs[2] = {a, b};
    run_for<T, 2>(k_a, jobs, n);
  } else {
    const cascade_job one_a[1] = {a}, one_b[1] = {b};
    run_for<T, 1>(k_a, one_a, n);
    run_for<T, 1>(k_b, one_b, n);
  }
}

// The cross-fade: the weights are a serial recurrence, computed a chunk at
// a time and shared by both channels; the fused steps then run W frames at
// a time.
template <class T>
void fade_channel(float* x, const float* s, const float* weights, size_t n) {
  using vf = typename T::vf;
  constexpr size_t W = T::W;
  size_t i = 0;
  for (; i + W <= n; i += W) {
    vf xv, sv, hv;
    __builtin_memcpy(&xv, x + i, sizeof xv);
    __builtin_memcpy(&sv, s + i, sizeof sv);
    __builtin_memcpy(&hv, weights + i, sizeof hv);
    const vf faded = T::fma(xv - sv, hv, sv);
    __builtin_memcpy(x + i, &faded, sizeof faded);
  }
  for (; i < n; ++i) x[i] = __builtin_fmaf(x[i] - s[i], weights[i], s[i]);
}

template <class T>
void vector_cross_fade(float* x_left, const float* s_left, float* x_right, const float* s_right,
                       size_t n) {
  constexpr size_t kChunk = 128;
  float weights[kChunk];
  const float step = 2.0f / static_cast<float>(n);
  float h = 1.0f;
  for (size_t i = n / 2; i < n; i += kChunk) {
    const size_t m = n - i < kChunk ? n - i : kChunk;
    for (size_t k = 0; k < m; ++k) {
      weights[k] = h;
      // max(h - step, 0.0): the difference is never a NaN, and a zero
      // difference is +0.0 either way.
      const float next = h - step;
      h = next > 0.0f ? next : 0.0f;
    }
    fade_channel<T>(x_left + i, s_left + i, weights, m);
    fade_channel<T>(x_right + i, s_right + i, weights, m);
  }
}

}  // namespace

#undef LUMO_UNROLL

#endif  // LUMO_EQ_KERNELS_IMPL_H
