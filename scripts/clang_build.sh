#!/usr/bin/env bash
# Builds the libraries and the programs with clang (in build-clang/), with
# clang's thread-safety analysis on and its findings errors, so that the
# capability annotations (GUARDED_BY, REQUIRES, ...) hold wherever they are
# written. Tests, benchmarks and fuzz targets are not built here: the
# ordinary builds of scripts/test.sh and scripts/fuzz.sh cover them.
#
#   scripts/clang_build.sh            warnings as warnings, thread-safety findings as errors
#   scripts/clang_build.sh --werror   every warning an error (as CI builds with g++)
#
# The analysis sees only annotated locks: libstdc++'s std::mutex carries no
# capability attributes, so a member is checked once its mutex is an
# absl::Mutex (or an annotated wrapper) and the member says ABSL_GUARDED_BY.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-clang
werror=OFF
for arg in "$@"; do
  case "$arg" in
    --werror) werror=ON ;;
    *) echo "usage: scripts/clang_build.sh [--werror]" >&2; exit 2 ;;
  esac
done

scripts/setup.sh

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSORVIK_BENCH=OFF \
  -DSORVIK_WERROR="$werror" -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror=thread-safety" \
  "${launcher[@]}" >/dev/null

# Every static library of src/ and every program (an executable that is not
# a test), as Ninja names their outputs.
mapfile -t targets < <(ninja -C "$build" -t targets all |
  sed -n -E 's#^(src/[^:]*/(libsorvik_[a-z0-9_]+\.a|compact|logtool)): .*#\1#p')
if [ "${#targets[@]}" -eq 0 ]; then
  echo "clang_build: found no library or program to build in $build" >&2
  exit 1
fi
ninja -C "$build" "${targets[@]}"
echo "clang_build: ${#targets[@]} libraries and programs built with clang and -Wthread-safety"
