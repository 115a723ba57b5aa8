#!/usr/bin/env bash
# Builds compact (only what it links, not the tests) and runs it against a
# local stand-in of the compaction function, so no AWS account is needed.
#
# The stand-in listens on loopback only, checks each request's SigV4
# signature with botocore, and records what it received; compact gets fake
# credentials in a temporary HOME and the stand-in's address through
# AWS_ENDPOINT_URL_LAMBDA and AWS_ENDPOINT_URL_STS (the stand-in answers STS
# GetCallerIdentity too). A function whose name contains "function-error"
# fails in the stand-in; the demo points compact at that one through a
# second stand-in started with --mode function-error.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target compact

work=$(mktemp -d)
standin_pid=
cleanup() {
  for pid in $standin_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Start the stand-ins; each prints its port on the first line once it listens.
start_standin() {  # name, extra flags...
  local name=$1
  shift
  /usr/bin/python3 scripts/standins/lambda_standin.py --record "$work/$name.jsonl" \
    --access-key AKIDDEMO --secret-key demo-secret "$@" >"$work/$name.port" &
  standin_pid="$standin_pid $!"
  for _ in $(seq 100); do
    [ -s "$work/$name.port" ] && break
    sleep 0.1
  done
  [ -s "$work/$name.port" ] || { echo "demo: the Lambda stand-in did not start" >&2; exit 1; }
}
start_standin requests
start_standin failing --mode function-error
port=$(head -n1 "$work/requests.port")
failing_port=$(head -n1 "$work/failing.port")

compact=build/src/cli/compact/compact
mkdir -p "$work/home"
run_compact() {
  env -i PATH="$PATH" HOME="$work/home" \
    AWS_ACCESS_KEY_ID=AKIDDEMO AWS_SECRET_ACCESS_KEY=demo-secret \
    AWS_EC2_METADATA_DISABLED=true AWS_REGION=us-east-1 \
    AWS_ENDPOINT_URL_LAMBDA="http://127.0.0.1:${use_port:-$port}" \
    AWS_ENDPOINT_URL_STS="http://127.0.0.1:${use_port:-$port}" \
    "$compact" "$@"
}

echo "== compact -check: who am I, may I invoke the function, what would be sent (nothing runs)"
status=0
run_compact -check -verbose=false -tables db1.t1,db2.t2 -start 2024-01-05 -end 2024-01-07 || status=$?
echo "exit status: $status"
echo

echo "== compact -tables db1.t1,db2.t2 -start 2024-01-05 -end 2024-01-07 -reprocess"
status=0
run_compact -tables db1.t1,db2.t2 -start 2024-01-05 -end 2024-01-07 -reprocess || status=$?
echo "exit status: $status"

echo
echo "== a run whose function fails: its reason and log tail, then the FunctionError"
status=0
use_port=$failing_port run_compact -tables db1.t1 -start 2024-01-05 -end 2024-01-07 || status=$?
echo "exit status: $status"

echo
echo "== the same window, answered at the prompts (all tables, end tomorrow)"
status=0
printf '\n2024-01-05\n\n' | run_compact -verbose=false || status=$?
echo
echo "exit status: $status"

# The stand-in records a request just after answering it.
for _ in $(seq 50); do
  [ "$(wc -l <"$work/requests.jsonl" 2>/dev/null || echo 0)" -ge 4 ] && break
  sleep 0.1
done

echo
echo "== what the stand-in received"
/usr/bin/python3 - "$work/requests.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    print("%s %s (%s)" % (r["method"], r["path"], r["operation"]))
    print("  signature valid: %s (key %s, region %s)" % (r["signature_valid"], r["access_key"], r["region"]))
    if r["operation"] == "Invoke":
        print("  invocation type: %s, log type: %s, client context: %s" % (
            r["invocation_type"], r["log_type"], r["client_context"]))
        print("  payload: %s" % r["payload"])
PY

echo
echo "Next: scripts/test.sh builds everything and runs every test."
