#!/usr/bin/env bash
# Fails when a file of the repository names a place outside it: a folder
# beside the clone (the reference-data folder and the like, which a user's
# clone does not have) or an absolute path into the machine the repository
# was written on.
# Tests read their data from testdata/ and find it through SORVIK_SOURCE_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

# The reference-data folder beside the clone, however the path is spelled
# (one or more parent steps, slashes or a C++ path join between them), and
# absolute paths into a workplace or a home folder.
outside='\.\.["'"'"' ]*/["'"'"' ]*shared|/work/|/home/[a-z]'

found=0
while IFS= read -r -d '' file; do
  case "$file" in
    testdata/*|scripts/check_paths.sh) continue ;;
  esac
  if grep -nIE "$outside" -- "$file"; then
    found=1
  fi
done < <(git ls-files -z)

if ((found)); then
  echo "check_paths: the lines above refer to paths outside the repository" >&2
  exit 1
fi
echo "check_paths: no file refers to a path outside the repository"
