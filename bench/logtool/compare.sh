#!/bin/sh
# Whole-process speed of `logtool parse Compliance.History FILE` with one and
# two threads against `jq -c` adding the same five standard members to each
# line and against the limit peer simdjson_emit (simdjson validates each line
# and writes it back with those members), measured with hyperfine (output to
# /dev/null). Prints the medians, the user CPU and the ratios against their
# goals.
#
# usage: bench/logtool/compare.sh [RUNS]      (default 5)
# environment: LOGTOOL (the program, default build/src/cli/logtool/logtool),
#   SIMDJSON_EMIT (default build/bench/logtool/simdjson_emit),
#   LOGTOOL_BENCH_FILE (default /tmp/logtool-bench/compliance.jsonl, made
#   when missing), LOGTOOL_BENCH_MB (its size when made, default 110).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-5}
logtool=${LOGTOOL:-$root/build/src/cli/logtool/logtool}
limit=${SIMDJSON_EMIT:-$root/build/bench/logtool/simdjson_emit}
file=${LOGTOOL_BENCH_FILE:-/tmp/logtool-bench/compliance.jsonl}
[ -x "$logtool" ] || { echo "compare.sh: no program $logtool (build the logtool target, or set LOGTOOL)" >&2; exit 1; }
[ -x "$limit" ] || { echo "compare.sh: no program $limit (build the simdjson_emit target, or set SIMDJSON_EMIT)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "compare.sh: hyperfine is missing (Debian package hyperfine)" >&2; exit 1; }
command -v jq >/dev/null || { echo "compare.sh: jq is missing (Debian package jq)" >&2; exit 1; }
if [ ! -s "$file" ]; then
  mkdir -p "$(dirname "$file")"
  python3 "$root/src/cli/logtool/gen_compliance.py" "$file" "${LOGTOOL_BENCH_MB:-110}"
fi
json=$(mktemp)
trap 'rm -f "$json"' EXIT
echo "before: $(uptime)"
# The row identifier and parse time that logtool computes are constants for jq.
hyperfine --runs "$runs" --warmup 1 -N --output=null --export-json "$json" \
  -n jq "jq -c '. + {s_log_type:\"Compliance.History\",s_row_id:\"96a1411dc334979cff99b0f43101\",s_schema_version:0,s_event_time:.lastUpdated,s_parse_time:\"2026-12-15T13:02:28.173531063Z\"}' $file" \
  -n simdjson_emit "$limit $file" \
  -n "logtool 1 thread" "$logtool parse Compliance.History $file" \
  -n "logtool 2 threads" "$logtool parse -threads 2 Compliance.History $file"
echo "after: $(uptime)"
python3 - "$json" "$file" <<'PY'
import json, os, statistics, sys
res = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
print(f"input: {sys.argv[2]} ({os.path.getsize(sys.argv[2]) / 1e6:.1f} MB)")
for name, r in res.items():
    print(f"median {name:18} {r['median'] * 1000:8.0f} ms wall, "
          f"{r['user']:6.2f} s user, {r['system']:5.2f} s system CPU (means)")
jq, one, two = (res[n]["median"] for n in ("jq", "logtool 1 thread", "logtool 2 threads"))
print(f"ratio jq/logtool (1 thread) wall time: {jq / one:.2f} (goal >= 10)")
user_one, user_limit = res["logtool 1 thread"]["user"], res["simdjson_emit"]["user"]
print(f"ratio logtool (1 thread)/simdjson_emit user CPU: {user_one / user_limit:.2f} (goal <= 1.5)")
print(f"ratio logtool 1 thread/2 threads wall time: {one / two:.2f} (goal >= 1.75)")
PY
