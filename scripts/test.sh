#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh             ordinary build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UBSan build in build-asan/
#   --werror                    with either: compiler warnings are errors (CI)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
flags=()
werror=OFF
for arg in "$@"; do
  case "$arg" in
    --sanitize)
      build=build-asan
      flags+=(-DSORVIK_SANITIZE=ON -DSORVIK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug) ;;
    --werror) werror=ON ;;
    *) echo "usage: scripts/test.sh [--sanitize] [--werror]" >&2; exit 2 ;;
  esac
done

scripts/setup.sh
cmake -S . -B "$build" -G Ninja "${flags[@]}" -DSORVIK_WERROR="$werror" >/dev/null
cmake --build "$build"
export AWS_EC2_METADATA_DISABLED=true
ctest --test-dir "$build" --output-on-failure -j2
