#!/usr/bin/env bash
# Main job: install what is missing, build, and run the demonstration.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
lumo_install_packages build
cmake -S . -B build -G Ninja
cmake --build build
if [ -x build/lumo-eq ]; then
  exec build/lumo-eq demo "$@"
else
  exec build/tools/dynamics_demo/dynamics_demo "$@"
fi
