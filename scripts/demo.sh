#!/usr/bin/env bash
# Builds everything and runs compact against a local stand-in of the
# compaction function, so no AWS account is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
