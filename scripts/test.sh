#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh             ordinary build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UBSan build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build=build
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags=(-DSORVIK_SANITIZE=ON -DSORVIK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build"
export AWS_EC2_METADATA_DISABLED=true
ctest --test-dir "$build" --output-on-failure -j2
