#!/usr/bin/env bash
# Main job: install what is missing, build the library and lumo-eq (nothing
# else: no test suites, no LV2 plugin), and run lumo-eq's demonstration.
# LUMO_JOBS sets the build parallelism (default: all cores).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
start=$SECONDS
lumo_install_packages build
# A build/ that test.sh configured keeps its suites; a new one gets only
# what the demo needs, so configuring asks for no test package.
options=()
[ -f build/CMakeCache.txt ] || options=(-DLUMO_BUILD_TESTS=OFF -DLUMO_BUILD_LV2=OFF)
built=$SECONDS
mkdir -p build/logs
if ! cmake -S . -B build -G Ninja "${options[@]}" > build/logs/configure.log 2>&1; then
  cat build/logs/configure.log >&2
  exit 1
fi
cmake --build build -j "${LUMO_JOBS:-$(nproc)}" --target lumo-eq
echo "Built lumo-eq and liblumo_eq in $(lumo_duration $((SECONDS - built))) ($(du -sh build | cut -f1) in build/); set-up took $(lumo_duration $((SECONDS - start)))" >&2
exec build/lumo-eq demo "$@"
