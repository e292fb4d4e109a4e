#!/usr/bin/env bash
# Test job: install what is missing, build, run the whole test suite, then any
# further stages in scripts/test.d (run in name order; each must pass).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
lumo_install_packages build test
jobs=$(nproc)
cmake -S . -B build -G Ninja
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
for stage in scripts/test.d/*.sh; do
  [ -f "$stage" ] || continue
  echo "== $stage" >&2
  bash "$stage"
done
