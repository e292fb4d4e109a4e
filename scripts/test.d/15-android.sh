#!/usr/bin/env bash
# The Android flavour of the platform layer, compiled in build-android/
# against the platform's own liblog and cutils headers as Debian ships them
# (with test-only stand-ins for the property store and the audio utilities,
# which Debian lacks), linked into a test and run: the file builds with the
# platform's headers and its log lines reach liblog. The property read and
# the format copy reach only the stand-ins.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${LUMO_JOBS:-$(nproc)}
cmake -S tests/android -B build-android -G Ninja
cmake --build build-android -j "$jobs"
ctest --test-dir build-android --output-on-failure -j "$jobs"
