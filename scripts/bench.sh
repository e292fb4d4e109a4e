#!/usr/bin/env bash
# Benchmarks: installs what is missing (Google Benchmark included), builds
# with LUMO_BUILD_BENCH=ON in build-bench/, and runs the speed suite with
# repetitions, printing the median of each (the machine is shared, so single
# runs are noisy). Extra arguments go to the benchmark binary, for example
#   bash scripts/bench.sh --benchmark_filter=cascade
# LUMO_BENCH_REPS sets the number of repetitions (default 5); LUMO_BENCH_CPU
# pins the run to that processor (taskset), which steadies the figures on a
# shared machine.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
lumo_install_packages build bench
cmake -S . -B build-bench -G Ninja -DLUMO_BUILD_BENCH=ON -DLUMO_BUILD_TESTS=OFF -DLUMO_BUILD_TOOLS=OFF
cmake --build build-bench -j "${LUMO_JOBS:-8}" --target speed_bench
pin=()
[ -n "${LUMO_BENCH_CPU:-}" ] && pin=(taskset -c "$LUMO_BENCH_CPU")
exec "${pin[@]}" build-bench/bench/speed/speed_bench \
  --benchmark_repetitions="${LUMO_BENCH_REPS:-5}" \
  --benchmark_report_aggregates_only=true \
  --benchmark_counters_tabular=true \
  "$@"
