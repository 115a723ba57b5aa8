#!/usr/bin/env bash
# Builds every libFuzzer target with clang (in build-fuzz/) and runs each one
# briefly on its committed seeds, so that none of them rots. Any finding (a
# crash, a sanitizer report, a broken invariant, a timeout or running out of
# memory) fails the script and leaves the input under build-fuzz/findings/.
#
#   scripts/fuzz.sh                 every target, FUZZ_SECONDS (30) each
#   scripts/fuzz.sh net aws_config  only these targets (names without _fuzz)
#
# Seeds live in fuzz/<dir>/corpus/<target>/ when a directory holds several
# targets, else in fuzz/<dir>/corpus/; a target without seeds is an error.
# The seed directories are only read: what the runs discover goes to a
# scratch directory. Two targets run at a time (FUZZ_JOBS).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

seconds=${FUZZ_SECONDS:-30}
jobs=${FUZZ_JOBS:-2}
build=build-fuzz

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DSORVIK_FUZZ=ON -DSORVIK_BENCH=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$build" --target fuzz_targets

findings="$build/findings"
scratch="$build/fuzz-scratch"
rm -rf "$findings" "$scratch"
mkdir -p "$findings" "$scratch"

# Target binaries and their seed directories, one "binary seeds" per line.
plan=()
for binary in "$build"/fuzz/*/*_fuzz; do
  [ -x "$binary" ] || continue
  name=$(basename "$binary" _fuzz)
  dir=$(basename "$(dirname "$binary")")
  if (($#)) && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  seeds="fuzz/$dir/corpus/$name"
  [ -d "$seeds" ] || seeds="fuzz/$dir/corpus"
  if [ ! -d "$seeds" ]; then
    echo "fuzz: $name has no seeds (fuzz/$dir/corpus)" >&2
    exit 1
  fi
  plan+=("$binary $seeds")
done
if ((${#plan[@]} == 0)); then
  echo "fuzz: no fuzz target built or selected" >&2
  exit 1
fi

# Runs one target; prints one summary line, and the log's tail on a finding.
run_one() {
  local binary=$1 seeds=$2 name
  name=$(basename "$binary" _fuzz)
  mkdir -p "$scratch/$name"
  local log="$scratch/$name.log"
  if "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" "$scratch/$name" "$seeds" >"$log" 2>&1; then
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $name ok, ${runs:-?} inputs in ${seconds}s"
  else
    echo "fuzz: $name FAILED; input saved under $findings/" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
}
export -f run_one
export seconds scratch findings

printf '%s\n' "${plan[@]}" | xargs -P "$jobs" -L 1 bash -c 'run_one "$0" "$1"'
echo "fuzz: ${#plan[@]} targets ran clean"
