#!/usr/bin/env bash
# Test job: install what is missing, build and run the whole test suite, then
# every further stage in scripts/test.d (in name order), and end with one
# summary: each stage, passed or failed, its time and its tests. A failed
# stage does not stop the others; the exit status is non-zero if any failed.
# LUMO_JOBS sets the parallelism of every build and CTest run (default: all
# cores). Each stage prints one line; its whole output is in
# build/logs/<stage>.log, and LUMO_VERBOSE=1 shows it as it comes.
set -uo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
. scripts/stages.sh
lumo_install_packages build test || exit 1
export LUMO_JOBS=${LUMO_JOBS:-$(nproc)}

plain_suite() {
  set -e
  cmake -S . -B build -G Ninja -DLUMO_BUILD_TESTS=ON -DLUMO_BUILD_LV2=ON
  cmake --build build -j "$LUMO_JOBS"
  ctest --test-dir build --output-on-failure -j "$LUMO_JOBS"
}

lumo_stage suite plain_suite
for stage in scripts/test.d/*.sh; do
  [ -f "$stage" ] || continue
  lumo_stage "$(basename "$stage" .sh)" bash "$stage"
done
lumo_summary
