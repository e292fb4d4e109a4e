#!/usr/bin/env bash
# Every libFuzzer target, built with clang in build-fuzz/, runs for a short,
# fixed time from its committed seed corpus. A crash, a sanitizer finding, a
# leak or a timeout fails the stage; the reproducer is left in
# build-fuzz/artifacts/. LUMO_FUZZ_SECONDS sets the time per fuzzer.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${LUMO_JOBS:-$(nproc)}
seconds=${LUMO_FUZZ_SECONDS:-30}
cmake -S . -B build-fuzz -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMO_BUILD_FUZZERS=ON -DLUMO_BUILD_TESTS=OFF -DLUMO_BUILD_TOOLS=OFF
cmake --build build-fuzz -j "$jobs"
mkdir -p build-fuzz/artifacts
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
ran=0
for dir in fuzz/*/; do
  name=$(basename "$dir")
  binary=build-fuzz/fuzz/fuzz_$name
  [ -x "$binary" ] || continue
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  scratch=build-fuzz/corpus/$name
  mkdir -p "$scratch"
  echo "== fuzz_$name for ${seconds}s" >&2
  ran=$((ran + 1))
  if ! "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -error_exitcode=77 -timeout_exitcode=78 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/artifacts/$name-" "$scratch" "$dir/corpus" 2> "build-fuzz/fuzz_$name.log"; then
    tail -n 60 "build-fuzz/fuzz_$name.log" >&2
    echo "fuzz_$name: FAILED (log: build-fuzz/fuzz_$name.log)" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "build-fuzz/fuzz_$name.log" >&2 || true
  fi
done
# For test.sh's summary.
echo "$ran fuzzers, ${seconds} s each" >> "${LUMO_STAGE_REPORT:-/dev/null}"
exit $status
