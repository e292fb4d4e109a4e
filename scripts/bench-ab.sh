#!/usr/bin/env bash
# Two trees side by side on the speed suite: their benchmarks run in turn,
# A B A B, so that a change in the machine's load falls on both alike, and
# for each figure the min, median and max of each tree and of the paired
# ratios B / A are printed.
#   bash scripts/bench-ab.sh A_TREE B_TREE [PAIRS]
# A_TREE and B_TREE are checkouts of this project (a `git worktree add` of
# an older commit, say); each one's speed_bench is built in its
# build-bench/ as scripts/bench.sh builds it. PAIRS defaults to 6.
# LUMO_BENCH_CPU pins every run to that processor (taskset); LUMO_BENCH_REPS
# sets the repetitions within a run, whose median is the run's figure
# (default 3).
# Figures: the whole effect on a steady float buffer of quiet and of loud
# material, the peak limiter on quiet input, the band cascade of each kernel
# set in calls of 960 frames and of 256 and on a subnormal tail, in ns a
# frame; and the goals' ratios (quiet and cascade against the bound of the
# same run, loud against quiet).
set -euo pipefail
[ $# -ge 2 ] || { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
cd "$(dirname "$0")/.."
. scripts/deps.sh
lumo_install_packages build bench
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
pairs=${3:-6}
for tree in "$a" "$b"; do
  cmake -S "$tree" -B "$tree/build-bench" -G Ninja -DLUMO_BUILD_BENCH=ON -DLUMO_BUILD_TESTS=OFF \
    -DLUMO_BUILD_TOOLS=OFF >/dev/null
  cmake --build "$tree/build-bench" -j "${LUMO_JOBS:-8}" --target speed_bench >/dev/null
done
pin=()
[ -n "${LUMO_BENCH_CPU:-}" ] && pin=(taskset -c "$LUMO_BENCH_CPU")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
filter='^(effect/float/(quiet|loud)/steady/x86-64-v[34]|effect/float/(quiet|loud)/steady/neon|peak_limiter/quiet/fast|cascade/(normal|block256|subnormal_tail)/(x86-64-v[34]|neon))/'
echo "A: $a ($(git -C "$a" rev-parse --short HEAD))"
echo "B: $b ($(git -C "$b" rev-parse --short HEAD))"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)${LUMO_BENCH_CPU:+, pinned to processor $LUMO_BENCH_CPU}"
for ((p = 0; p < pairs; p++)); do
  for side in a b; do
    tree=$a
    [ "$side" = b ] && tree=$b
    "${pin[@]}" "$tree/build-bench/bench/speed/speed_bench" --benchmark_filter="$filter" \
      --benchmark_repetitions="${LUMO_BENCH_REPS:-3}" --benchmark_report_aggregates_only=true \
      --benchmark_out="$out/$side-$p.json" --benchmark_out_format=json >/dev/null 2>&1
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$out" "$pairs" <<'PY'
import json, statistics, sys
out, pairs = sys.argv[1], int(sys.argv[2])

def figures(path):
    data = json.load(open(path))
    step = float(data["context"].get("feedback_step_ns", "0"))
    ns = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median" and "ns_per_frame" in b:
            ns[b["run_name"].removesuffix("/manual_time")] = b["ns_per_frame"]
    f = {}
    for name, v in ns.items():
        if name.startswith("effect/float/quiet/steady/"):
            f["quiet steady, ns"] = v
            if step > 0: f["quiet / bound"] = v / step
        elif name.startswith("effect/float/loud/steady/"):
            f["loud steady, ns"] = v
        elif name == "peak_limiter/quiet/fast":
            f["peak limiter quiet, ns"] = v
        elif name.startswith("cascade/normal/"):
            k = name.split("/")[-1]
            f[f"cascade {k}, ns"] = v
            if step > 0: f[f"cascade {k} / bound"] = v / step
        elif name.startswith("cascade/subnormal_tail/"):
            k = name.split("/")[-1]
            f[f"cascade {k} subnormal tail, ns"] = v
            if step > 0: f[f"cascade {k} subnormal tail / bound"] = v / step
        elif name.startswith("cascade/block256/"):
            k = name.split("/")[-1]
            f[f"cascade {k} at 256, ns"] = v
            if step > 0: f[f"cascade {k} at 256 / bound"] = v / step
    if "quiet steady, ns" in f and "loud steady, ns" in f:
        f["loud / quiet"] = f["loud steady, ns"] / f["quiet steady, ns"]
    return f

a = [figures(f"{out}/a-{p}.json") for p in range(pairs)]
b = [figures(f"{out}/b-{p}.json") for p in range(pairs)]
names = [n for n in a[0] if all(n in r for r in a + b)]
def mmm(v): return f"{min(v):7.3f} {statistics.median(v):7.3f} {max(v):7.3f}"
print(f"{'figure':34s} {'A min  median    max':>23s}   {'B min  median    max':>23s}   {'B/A min median   max':>23s}")
for n in names:
    va, vb = [r[n] for r in a], [r[n] for r in b]
    ratio = [y / x for x, y in zip(va, vb)]
    print(f"{n:34s} {mmm(va)}   {mmm(vb)}   {mmm(ratio)}")
print(f"({pairs} pairs; each figure a run's median of its repetitions)")
PY
