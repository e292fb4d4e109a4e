#!/usr/bin/env bash
# Main job: install what is missing, build, and run lumo-eq's demonstration.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
lumo_install_packages build
cmake -S . -B build -G Ninja
cmake --build build
exec build/lumo-eq demo "$@"
