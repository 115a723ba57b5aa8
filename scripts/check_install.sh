#!/usr/bin/env bash
# Checks what a build directory installs and packs, as a user would use it:
#   1. `cmake --install` into a temporary prefix lays out the programs, the
#      headers, the static libraries and the CMake package;
#   2. tests/consumer, a project outside the tree, finds the package with
#      find_package(Sorvik), links Sorvik::sorvik, runs and prints what the
#      library's start-up registered;
#   3. `cpack -G DEB` makes sorvik-tools_*.deb holding exactly /usr/bin/compact
#      and /usr/bin/logtool, with Depends computed from the binaries.
# Usage: scripts/check_install.sh [BUILD_DIR]   (default build; built already)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=$(cd "${1:-build}" && pwd)
source_dir=$(pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

echo "== install into a temporary prefix"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/compact bin/logtool \
         include/sorvik/logmodel/rowid/rowid.h include/sorvik/app/bootstrap/bootstrap.h \
         lib/libsorvik_bootstrap.a lib/cmake/Sorvik/SorvikConfig.cmake \
         lib/cmake/Sorvik/SorvikConfigVersion.cmake lib/cmake/Sorvik/SorvikTargets.cmake; do
  [ -e "$prefix/$f" ] || fail "the install has no $f"
done
# Test helpers stay out of the install.
if find "$prefix" -name 'test*.h' -o -name '*awstesting*' | grep .; then
  fail "test support was installed (above)"
fi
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
[ "$files" = "./usr/bin/compact ./usr/bin/logtool" ] || fail "the package holds: $files"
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
