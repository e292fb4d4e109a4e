#!/usr/bin/env bash
# The arm64 target: the library and its own test suites cross-built with
# g++-aarch64-linux-gnu in build-arm64/ and run under qemu-aarch64; then the
# determinism check: one fixed scenario runs natively and under the emulator,
# and the two outputs are compared stage by stage, byte for byte.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${LUMO_JOBS:-$(nproc)}
# The LV2 plugin is a desktop plugin: it is left out here, rather than
# reported missing because the cross toolchain searches only its own root.
cmake -S . -B build-arm64 -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMO_BUILD_TOOLS=OFF -DLUMO_BUILD_LV2=OFF
cmake --build build-arm64 -j "$jobs"
# Under the emulator five minutes of soak audio, not the hour of the native runs.
echo "Running the arm64 suites under qemu-aarch64 (a few minutes; the longest tests report last)" >&2
LUMO_SOAK_SECONDS=${LUMO_SOAK_SECONDS:-300} ctest --test-dir build-arm64 --output-on-failure -j "$jobs" --timeout 1500

if [ -x build-arm64/tests/determinism/lumo_determinism ]; then
  # The native build of test.sh's suite, configured only if it lacks the suites.
  grep -qs '^LUMO_BUILD_TESTS:BOOL=ON' build/CMakeCache.txt ||
    cmake -S . -B build -G Ninja -DLUMO_BUILD_TESTS=ON > /dev/null
  cmake --build build -j "$jobs" --target lumo_determinism
  out=build-arm64/determinism
  rm -rf "$out" && mkdir -p "$out/native" "$out/arm64"
  build/tests/determinism/lumo_determinism write "$out/native"
  qemu-aarch64 -L /usr/aarch64-linux-gnu build-arm64/tests/determinism/lumo_determinism write "$out/arm64"
  build/tests/determinism/lumo_determinism compare "$out/native" "$out/arm64"
fi
