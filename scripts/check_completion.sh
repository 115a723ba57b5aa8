#!/usr/bin/env bash
# Drives the bash completions of compact and logtool the way bash does on Tab,
# with the bash-completion package, and checks what they offer.
#
#   scripts/check_completion.sh COMPACT LOGTOOL COMPACT_COMPLETION LOGTOOL_COMPLETION
#       the programs and the completion files given
#   scripts/check_completion.sh --installed
#       the programs on PATH, each completion loaded on demand by
#       bash-completion from where the package installed it
set -uo pipefail

bash_completion=/usr/share/bash-completion/bash_completion
[ -r "$bash_completion" ] || { echo "check_completion: no $bash_completion (Debian package bash-completion)" >&2; exit 1; }
# bash-completion itself is written for interactive shells.
set +u
source "$bash_completion"

if [ "${1:-}" = --installed ]; then
  for program in compact logtool; do
    __load_completion "$program" || { echo "check_completion: bash-completion finds no completion for $program" >&2; exit 1; }
  done
elif [ $# -eq 4 ]; then
  # The completions run the programs by the names typed.
  PATH="$(cd "$(dirname "$1")" && pwd):$(cd "$(dirname "$2")" && pwd):$PATH"
  source "$3" && source "$4" || exit 1
else
  echo "usage: scripts/check_completion.sh COMPACT LOGTOOL COMPACT_COMPLETION LOGTOOL_COMPLETION | --installed" >&2
  exit 2
fi

# Completes LINE with the cursor at its end (a trailing blank starts an empty
# word) and prints the sorted candidates on one line.
complete_line() {
  local line=$1
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  local registration function
  registration=$(complete -p "${COMP_WORDS[0]}") || return
  function=$(sed -E 's/.* -F ([^ ]+) .*/\1/' <<<"$registration")
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

passed=0 failed=0
expect() {
  local got
  got=$(complete_line "$1")
  if [ "$got" = "$2" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: '$1<Tab>' offers '$got', want '$2'"
  fi
}

files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
touch "$files/audit.jsonl" "$files/audit.jsonl.gz"
mkdir "$files/archive"

expect "logtool parse Com" "Compliance.History"
expect "logtool schema -format yaml Com" "Compliance.History"
expect "logtool " "-help -version list parse schema"
expect "logtool sch" "schema"
expect "logtool schema -format " "ddl json yaml"
expect "logtool parse -format " "json parquet"
expect "logtool parse -compression " "gzip none snappy zstd"
expect "logtool parse -format parquet -partition " "hour"
expect "logtool parse -format parquet -o $files/ar" "$files/archive"
expect "logtool parse -format parquet -o $files/x Compliance.History $files/au" "$files/audit.jsonl $files/audit.jsonl.gz"
expect "logtool parse -threads " ""
expect "logtool parse -t" "-threads"
expect "logtool parse -threads 2 Compliance.History $files/au" "$files/audit.jsonl $files/audit.jsonl.gz"
expect "logtool parse Compliance.History $files/audit.jsonl $files/ar" "$files/archive"
expect "logtool parse -r" "-region -row-group-bytes"
expect "logtool parse -region eu-west-" "eu-west-1 eu-west-2"
expect "logtool parse -region eu-west-1 Compliance.History $files/au" "$files/audit.jsonl $files/audit.jsonl.gz"
expect "logtool parse Compliance.History s3://bucket/lo" ""
expect "logtool schema Compliance.History $files/au" ""
expect "compact -re" "-region -reprocess"
expect "compact -ver" "-verbose -version"
expect "compact -start " ""
expect "compact -start 2024-01-05 -inter" "-interactive"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
