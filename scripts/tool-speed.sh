#!/usr/bin/env bash
# How much the limiter estimate costs `lumo-eq process`: ten minutes of pink
# noise (stereo, 16-bit, 48 kHz, about -11 dBFS RMS, where the RMS limiter
# works part of the time), processed with the loudness preset (every band
# but one on, so the linear model runs) and with the flat preset (no band
# on: no model), each timed by hyperfine; prints the medians, their ratio and
# both runs' reports.
#   bash scripts/tool-speed.sh [OTHER_LUMO_EQ]
# OTHER_LUMO_EQ, a second lumo-eq (with its library beside it), is timed
# the same way, its runs interleaved with this tree's, and its reports
# printed beside these, to compare figures and time.
# LUMO_BENCH_CPU pins every run to that processor; LUMO_TOOL_RUNS sets the
# runs of each (default 7). The file is generated once, in
# build-tool-speed/data/, and kept: GStreamer's noise source takes no seed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
lumo_install_packages build bench
cmake -S . -B build-tool-speed -G Ninja -DLUMO_BUILD_TESTS=OFF -DLUMO_BUILD_TOOLS=ON >/dev/null
cmake --build build-tool-speed -j "${LUMO_JOBS:-8}" --target lumo-eq lumo_eq
here=$PWD/build-tool-speed/lumo-eq
other=${1:-}
[ -z "$other" ] || [ -x "$other" ] || { echo "tool-speed.sh: '$other' is not a program" >&2; exit 2; }
dir=build-tool-speed/data
mkdir -p "$dir"
pink=$dir/pink-10min.wav
if [ ! -s "$pink" ]; then
  # 6000 buffers of 0.1 s; the volume is applied in float, before the
  # conversion to 16 bits clips what lies beyond full scale.
  gst-launch-1.0 -q audiotestsrc wave=pink-noise samplesperbuffer=4800 num-buffers=6000 \
    ! audio/x-raw,format=F32LE,rate=48000,channels=2 ! volume volume=2.2 \
    ! audioconvert dithering=none ! audio/x-raw,format=S16LE ! wavenc ! filesink location="$pink.part"
  mv "$pink.part" "$pink"
fi
pin=""
[ -n "${LUMO_BENCH_CPU:-}" ] && pin="taskset -c $LUMO_BENCH_CPU "
runs=${LUMO_TOOL_RUNS:-7}
commands=()
names=()
for tool in "$here" ${other:+"$other"}; do
  for preset in loudness flat; do
    names+=("$([ "$tool" = "$here" ] && echo this || echo other) $preset")
    commands+=("${pin}$tool process $pink $dir/out-$preset.wav --preset $preset --quiet")
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# hyperfine runs one command at a time; rounds of one run each interleave them.
json=$dir/times.json
: > "$dir/rounds.txt"
for ((r = 0; r < runs; r++)); do
  hyperfine -N -w 0 -r 1 --style none --export-json "$dir/round.json" "${commands[@]}" >/dev/null
  python3 -c 'import json,sys; print(json.dumps([r["times"][0] for r in json.load(open(sys.argv[1]))["results"]]))' \
    "$dir/round.json" >> "$dir/rounds.txt"
done
python3 - "$dir/rounds.txt" "${names[@]}" <<'PY'
import json, statistics, sys
rounds = [json.loads(line) for line in open(sys.argv[1])]
names = sys.argv[2:]
median = {}
for k, name in enumerate(names):
    t = [r[k] for r in rounds]
    median[name] = statistics.median(t)
    print(f"{name:16s} median {median[name]:.3f} s  (min {min(t):.3f}, max {max(t):.3f}, {len(t)} runs)")
for who in ("this", "other"):
    if f"{who} loudness" in median:
        print(f"{who}: loudness / flat {median[who + ' loudness'] / median[who + ' flat']:.2f}x")
PY
echo "reports (loudness):"
for tool in "$here" ${other:+"$other"}; do
  "$tool" process "$pink" "$dir/out-report.wav" --preset loudness | grep -E 'level|limiters' | sed "s|^|  $( [ "$tool" = "$here" ] && echo this || echo other): |"
done
