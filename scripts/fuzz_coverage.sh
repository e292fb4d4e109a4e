#!/usr/bin/env bash
# The fuzzers' reach: builds the four targets with clang's source-based
# coverage in build-cov/ (no address sanitizer, so it runs quickly), runs
# each over its committed corpus once, and prints llvm-cov's report of the
# library's sources for all four together. LUMO_JOBS sets the build
# parallelism. The merged profile is build-cov/fuzz.profdata, for
# `llvm-cov show` of a single file.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${LUMO_JOBS:-$(nproc)}
flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S . -B build-cov -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMO_BUILD_FUZZERS=ON -DLUMO_SANITIZE=undefined \
  -DLUMO_BUILD_TESTS=OFF -DLUMO_BUILD_TOOLS=OFF -DLUMO_BUILD_LV2=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate >/dev/null
cmake --build build-cov -j "$jobs"
rm -rf build-cov/profiles && mkdir -p build-cov/profiles
objects=()
for dir in fuzz/*/; do
  name=$(basename "$dir")
  binary=build-cov/fuzz/fuzz_$name
  [ -x "$binary" ] || continue
  LLVM_PROFILE_FILE="build-cov/profiles/$name-%p.profraw" \
    "$binary" -runs=0 -timeout=60 "$dir/corpus" > "build-cov/fuzz_$name.log" 2>&1
  objects+=(-object "$binary")
done
llvm-profdata merge -sparse build-cov/profiles/*.profraw -o build-cov/fuzz.profdata
# The library's own sources: the fuzzers and the platform's stand-ins left out.
llvm-cov report "${objects[@]:1}" -instr-profile=build-cov/fuzz.profdata \
  -ignore-filename-regex='(^|/)(fuzz|platform|usr)/' 
