#!/usr/bin/env bash
# The whole test suite again, built with clang under AddressSanitizer (with
# LeakSanitizer) and UndefinedBehaviorSanitizer, in build-asan/. Any finding
# aborts the test that hit it and so fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${LUMO_JOBS:-$(nproc)}
cmake -S . -B build-asan -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMO_SANITIZE=address,undefined
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j "$jobs"
