#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and benchmarks with.
# Idempotent: returns quickly when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libabsl-dev libfmt-dev libre2-dev libicu-dev libyaml-cpp-dev
  libisal-dev isal libzstd-dev zstd libsnappy-dev
  libssl-dev openssl ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  rapidjson-dev nlohmann-json3-dev libsimdjson-dev
  python3 python3-botocore awscli hyperfine jq time tzdata nodejs
  dpkg-dev file
  scdoc lintian devscripts bash-completion man-db
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# DuckDB, a Parquet reader that is not ours, for the Parquet tests and as
# the JSON-to-Parquet speed peer: the npm package, pinned, in .cache/duckdb
# of the repository (ignored by git, wiped by no build step).
duckdb_version=1.5.6-r.1
duckdb_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.cache/duckdb"
if ! grep -qs "\"version\": \"$duckdb_version\"" "$duckdb_dir/node_modules/@duckdb/node-api/package.json"; then
  if ! command -v npm >/dev/null; then
    # Debian's nodejs leaves npm to a package of its own.
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm
  fi
  echo "setup: installing @duckdb/node-api@$duckdb_version into $duckdb_dir" >&2
  mkdir -p "$duckdb_dir"
  npm install --prefix "$duckdb_dir" --no-save --no-audit --no-fund --loglevel=error \
    "@duckdb/node-api@$duckdb_version" >&2
fi
