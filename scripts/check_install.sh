#!/usr/bin/env bash
# Checks what a build directory installs and packs, as a user would use it:
#   1. `cmake --install` into a temporary prefix lays out the programs, the
#      headers, the static libraries and the CMake package;
#   2. tests/consumer, a project outside the tree, finds the package with
#      find_package(Sorvik), links Sorvik::sorvik, runs and prints what the
#      library's start-up registered;
#   3. `cpack -G DEB` makes sorvik-tools_*.deb holding the two programs, their
#      manual pages and completions, the copyright file and the changelog, with
#      Depends computed from the binaries; lintian finds nothing to say about
#      it and hardening-check finds every hardening feature in the programs;
#   4. the package installs with apt: `man compact` and `man logtool` render,
#      both -version flags answer, and bash completes from the installed files
#      (the package is purged again at the end).
# Usage: scripts/check_install.sh [BUILD_DIR]   (default build; built already)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=$(cd "${1:-build}" && pwd)
source_dir=$(pwd)

work=$(mktemp -d)
installed=""
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
cleanup() {
  if [ -n "$installed" ]; then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" dpkg --purge sorvik-tools >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

echo "== install into a temporary prefix"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/compact bin/logtool share/man/man1/compact.1.gz share/man/man1/logtool.1.gz \
         share/bash-completion/completions/compact share/bash-completion/completions/logtool \
         include/sorvik/logmodel/rowid/rowid.h include/sorvik/app/bootstrap/bootstrap.h \
         lib/libsorvik_bootstrap.a lib/cmake/Sorvik/SorvikConfig.cmake \
         lib/cmake/Sorvik/SorvikConfigVersion.cmake lib/cmake/Sorvik/SorvikTargets.cmake; do
  [ -e "$prefix/$f" ] || fail "the install has no $f"
done
# Test helpers stay out of the install, and so do the programs' front ends:
# their headers are the programs' internals, no library interface.
if find "$prefix" -name 'test*.h' -o -name '*awstesting*' | grep .; then
  fail "test support was installed (above)"
fi
for internals in include/sorvik/cli/compact include/sorvik/cli/logtool lib/libsorvik_compact.a \
                 lib/libsorvik_logtool.a; do
  [ ! -e "$prefix/$internals" ] || fail "a program's internals were installed: $internals"
done
"$prefix/bin/logtool" list >/dev/null || fail "the installed logtool does not run"

echo "== a project outside the tree: find_package(Sorvik), Sorvik::sorvik"
cmake -S "$source_dir/tests/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/consumer" >/dev/null
got=$("$work/consumer/consumer")
want="system: Classification.Failures Data.Audit"
[ "$got" = "$want" ] || fail "the consumer printed '$got', expected '$want'"
echo "consumer: $got"

echo "== Debian package"
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
debs=("$work/package"/sorvik-tools_*.deb)
[ -f "${debs[0]}" ] && [ ${#debs[@]} -eq 1 ] || fail "cpack made no single sorvik-tools_*.deb"
deb=${debs[0]}
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort | paste -sd' ')
want="./usr/bin/compact ./usr/bin/logtool"
want+=" ./usr/share/bash-completion/completions/compact ./usr/share/bash-completion/completions/logtool"
want+=" ./usr/share/doc/sorvik-tools/changelog.Debian.gz ./usr/share/doc/sorvik-tools/copyright"
want+=" ./usr/share/lintian/overrides/sorvik-tools"
want+=" ./usr/share/man/man1/compact.1.gz ./usr/share/man/man1/logtool.1.gz"
[ "$files" = "$want" ] || fail "the package holds: $files"
version=$(dpkg-deb -f "$deb" Version)
[ "$version" = "$(cat "$build/generated/debian_version")" ] || fail "the package's version $version is not the build's"
[ "$(dpkg-deb -f "$deb" Package)" = sorvik-tools ] || fail "the package is not named sorvik-tools"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libssl3 libre2 libicu libyaml-cpp libisal libzstd; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
# The packed (stripped) programs still run.
dpkg-deb -x "$deb" "$work/unpacked"
"$work/unpacked/usr/bin/logtool" list >/dev/null || fail "the packed logtool does not run"
echo "$(basename "$deb"): $files"
echo "Depends: $depends"

echo "== lintian and hardening-check"
# Every tag lintian shows by default is an error or a warning: any output fails.
# (Its notices, such as one about running as root, go to standard error.)
lint=$(lintian --fail-on error,warning "$deb") || fail "lintian failed: $lint"
[ -z "$lint" ] || fail "lintian on $(basename "$deb"):
$lint"
for program in compact logtool; do
  binary="$work/unpacked/usr/bin/$program"
  report=$(hardening-check "$binary") || fail "hardening-check found a feature missing: $report"
  echo "$report"
  # hardening-check recognises stack clash protection only by the probe loop
  # of a variable-size stack allocation, which our code has none of: its
  # "unknown" then stands, when the probes of large fixed frames (one page at
  # a time, each touched) are there instead.
  if grep -q "Stack clash protection: unknown" <<<"$report"; then
    objdump -d -M intel --no-show-raw-insn "$binary" |
      grep -A1 -E 'sub +rsp,0x1000$' | grep -qE 'or +QWORD PTR \[rsp\],0x0$' ||
      fail "$program has no stack clash probes"
    echo " (stack clash probes of large frames: found)"
  fi
  if grep -vE '^/|Stack clash protection: unknown' <<<"$report" | grep -v ': yes'; then
    fail "hardening-check says no or unknown above"
  fi
done

echo "== apt install, man, -version, bash completion"
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
installed=yes
for program in compact logtool; do
  page=$(MANWIDTH=80 man -P cat "$program" 2>&1) || fail "man $program failed: $page"
  [[ "$page" == *"$program - "* ]] || fail "man $program shows no NAME line: $page"
  line=$("/usr/bin/$program" -version) || fail "$program -version failed"
  [[ "$line" == "$program $(dpkg-deb -f "$deb" Version | sed 's/[+-].*//') ("*")" ]] ||
    fail "$program -version printed: $line"
  echo "$line"
done
scripts/check_completion.sh --installed || fail "bash completion of the installed package (above)"
