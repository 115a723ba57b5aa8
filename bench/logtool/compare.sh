#!/bin/sh
# Whole-process speed of `logtool parse Compliance.History FILE` with one and
# two threads against `jq -c` adding the same five standard members to each
# line and against the limit peer simdjson_emit (simdjson validates each line
# and writes it back with those members), measured with hyperfine (output to
# /dev/null). Prints the medians, the user CPU and the ratios against their
# goals.
#
# The same file compressed with gzip -6 and zstd -3 is measured against the
# plain file: user CPU with one thread, wall time with two, peak memory
# (GNU time, the largest of three runs), and whether the rows are the same
# (row ID and parse time aside).
#
# usage: bench/logtool/compare.sh [RUNS]      (default 5)
# environment: LOGTOOL (the program, default build/src/cli/logtool/logtool),
#   SIMDJSON_EMIT (default build/bench/logtool/simdjson_emit),
#   LOGTOOL_BENCH_FILE (default /tmp/logtool-bench/compliance.jsonl, made
#   when missing, with FILE.gz and FILE.zst beside it), LOGTOOL_BENCH_MB (its
#   size when made, default 110).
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
command -v zstd >/dev/null || { echo "compare.sh: zstd is missing (Debian package zstd)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "compare.sh: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }
if [ ! -s "$file" ]; then
  mkdir -p "$(dirname "$file")"
  python3 "$root/src/cli/logtool/gen_compliance.py" "$file" "${LOGTOOL_BENCH_MB:-110}"
fi
gz=$file.gz
zst=$file.zst
[ "$gz" -nt "$file" ] || gzip -6 -c "$file" >"$gz"
[ "$zst" -nt "$file" ] || zstd -q -3 -f -c "$file" >"$zst"
json=$(mktemp)
scratch=$(mktemp -d)
trap 'rm -rf "$json" "$scratch"' EXIT
echo "before: $(uptime)"
# The row identifier and parse time that logtool computes are constants for jq.
hyperfine --runs "$runs" --warmup 1 -N --output=null --export-json "$json" \
  -n jq "jq -c '. + {s_log_type:\"Compliance.History\",s_row_id:\"96a1411dc334979cff99b0f43101\",s_schema_version:0,s_event_time:.lastUpdated,s_parse_time:\"2026-12-15T13:02:28.173531063Z\"}' $file" \
  -n simdjson_emit "$limit $file" \
  -n "logtool 1 thread" "$logtool parse Compliance.History $file" \
  -n "logtool 2 threads" "$logtool parse -threads 2 Compliance.History $file" \
  -n "logtool 1 thread gzip" "$logtool parse Compliance.History $gz" \
  -n "logtool 1 thread zstd" "$logtool parse Compliance.History $zst" \
  -n "logtool 2 threads gzip" "$logtool parse -threads 2 Compliance.History $gz" \
  -n "logtool 2 threads zstd" "$logtool parse -threads 2 Compliance.History $zst"
echo "after: $(uptime)"

# Peak memory, the largest of three runs, and the rows without the row ID
# and parse time.
for threads in 1 2; do
  for input in plain gzip zstd; do
    case $input in plain) f=$file ;; gzip) f=$gz ;; zstd) f=$zst ;; esac
    peak=0
    for _ in 1 2 3; do
      kb=$(/usr/bin/time -f %M "$logtool" parse -threads "$threads" Compliance.History "$f" 2>&1 >/dev/null | tail -n 1)
      if [ "$kb" -gt "$peak" ]; then peak=$kb; fi
    done
    echo "$threads $input $peak" >>"$scratch/peaks"
  done
done
for input in plain gzip zstd; do
  case $input in plain) f=$file ;; gzip) f=$gz ;; zstd) f=$zst ;; esac
  "$logtool" parse Compliance.History "$f" 2>/dev/null |
    sed -E 's/"s_row_id":"[^"]*"|"s_parse_time":"[^"]*"//g' | cksum >"$scratch/rows.$input"
done
python3 - "$json" "$file" "$scratch" <<'PY'
import json, os, statistics, sys
res = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
scratch = sys.argv[3]
print(f"input: {sys.argv[2]} ({os.path.getsize(sys.argv[2]) / 1e6:.1f} MB; "
      f"gzip {os.path.getsize(sys.argv[2] + '.gz') / 1e6:.1f} MB, zstd {os.path.getsize(sys.argv[2] + '.zst') / 1e6:.1f} MB)")
for name, r in res.items():
    print(f"median {name:22} {r['median'] * 1000:8.0f} ms wall, "
          f"{r['user']:6.2f} s user, {r['system']:5.2f} s system CPU (means)")
jq, one, two = (res[n]["median"] for n in ("jq", "logtool 1 thread", "logtool 2 threads"))
print(f"ratio jq/logtool (1 thread) wall time: {jq / one:.2f} (goal >= 10)")
user_one, user_limit = res["logtool 1 thread"]["user"], res["simdjson_emit"]["user"]
print(f"ratio logtool (1 thread)/simdjson_emit user CPU: {user_one / user_limit:.2f} (goal <= 1.5)")
print(f"ratio logtool 1 thread/2 threads wall time: {one / two:.2f} (goal >= 1.75)")
peaks = {}
for line in open(os.path.join(scratch, "peaks")):
    threads, name, kb = line.split()
    peaks[(threads, name)] = int(kb) / 1024
rows = {n: open(os.path.join(scratch, "rows." + n)).read() for n in ("plain", "gzip", "zstd")}
for name in ("gzip", "zstd"):
    user = res[f"logtool 1 thread {name}"]["user"] / res["logtool 1 thread"]["user"]
    wall = res[f"logtool 2 threads {name}"]["median"] / two
    print(f"ratio {name}/plain user CPU, 1 thread: {user:.2f} (goal <= 1.3)")
    print(f"ratio {name}/plain wall time, 2 threads: {wall:.2f} (goal <= 1.2)")
    for threads in ("1", "2"):
        plain, packed = peaks[(threads, "plain")], peaks[(threads, name)]
        print(f"peak memory {name} {threads} thread(s): {packed:.1f} MB, plain {plain:.1f} MB: "
              f"{packed - plain:+.1f} MB (goal <= +16)")
    print(f"rows of {name} input identical to plain (row ID and parse time aside): "
          f"{'yes' if rows[name] == rows['plain'] else 'NO'}")
PY
