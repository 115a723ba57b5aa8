#!/bin/sh
# Makes the compressed and over-long fixtures of logtool's tests from
# compliance.jsonl (four lines; the third fails validation). The files are
# committed: run this again only to change them.
#
#   compliance.jsonl.gz   one gzip member
#   members.jsonl.gz      three members: lines 1-2, an empty one, lines 3-4
#   compliance.jsonl.zst  two zstd frames (lines 1-2, 3-4) around a skippable frame
#   truncated.jsonl.gz    lines 1-2 whole, then a member cut after 100 bytes
#   corrupt.jsonl.zst     lines 1-2 whole, then a frame with a byte changed
#   overlong.jsonl        line 2 holds 3000 bytes between lines 1 and 3 of compliance.jsonl
set -eu
cd "$(dirname "$0")"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
head -n 2 compliance.jsonl >"$scratch/first"
tail -n 2 compliance.jsonl >"$scratch/second"

gzip -9n <compliance.jsonl >compliance.jsonl.gz
{ gzip -9n <"$scratch/first"; printf '' | gzip -9n; gzip -9n <"$scratch/second"; } >members.jsonl.gz
# A skippable frame: magic 0x184D2A50, a 4-byte length, the payload.
{ zstd -q -c <"$scratch/first"; printf '\120\052\115\030\004\000\000\000meta'; zstd -q -c <"$scratch/second"; } \
  >compliance.jsonl.zst
{ gzip -9n <"$scratch/first"; gzip -9n <"$scratch/second" | head -c 100; } >truncated.jsonl.gz
zstd -q -c <"$scratch/second" >"$scratch/broken"
printf '\377' | dd of="$scratch/broken" bs=1 seek=40 conv=notrunc 2>/dev/null
{ zstd -q -c <"$scratch/first"; cat "$scratch/broken"; } >corrupt.jsonl.zst
{
  head -n 1 compliance.jsonl
  printf '{"changeType":"CREATED","padding":"%s"}\n' "$(head -c 3000 /dev/zero | tr '\0' x)"
  sed -n 2p compliance.jsonl
} >overlong.jsonl
