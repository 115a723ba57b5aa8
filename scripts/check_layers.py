#!/usr/bin/env python3
"""Fails when an #include or a CMake dependency points up the layers.

The layer order is written once, in the README, as the code block that
follows the line "<!-- layers -->": one floor per line, lowest first, the
subsystems of a floor separated by blanks. A file of subsystem S (src/S/...,
or bench/ and fuzz/, which are subsystems of their own) may include and link
only its own subsystem and the subsystems of lower floors. Includes and
dependencies that name no subsystem of the tree (the standard library,
Debian's libraries) are not checked.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TOP_LEVEL = ("bench", "fuzz")  # directories outside src/ that are subsystems


def read_floors():
    text = (ROOT / "README.md").read_text()
    match = re.search(r"^<!-- layers -->\n```[^\n]*\n(.*?)^```", text, re.M | re.S)
    if not match:
        sys.exit("check_layers: README.md has no layer block after '<!-- layers -->'")
    floor_of = {}
    for floor, line in enumerate(l for l in match.group(1).splitlines() if l.strip()):
        for subsystem in line.split():
            floor_of[subsystem] = floor
    return floor_of


def subsystem_of(path):
    parts = path.relative_to(ROOT).parts
    if parts[0] == "src" and len(parts) > 2:
        return parts[1]
    return parts[0] if parts[0] in TOP_LEVEL else None


def source_files():
    for top in ("src",) + TOP_LEVEL:
        for path in sorted((ROOT / top).rglob("*")):
            if path.is_file():
                yield path


def library_subsystems():
    """Maps each library target (sorvik_<name>) to the subsystem it is in."""
    owners = {}
    for path in (ROOT / "src").glob("*/*/CMakeLists.txt"):
        for name in re.findall(r"sorvik_library\(\s*([A-Za-z0-9_]+)", path.read_text()):
            owners["sorvik_" + name] = subsystem_of(path)
    return owners


def main():
    floor_of = read_floors()
    owners = library_subsystems()
    problems = []

    def check(path, line_number, subsystem, target, what):
        if target == subsystem or target is None:
            return
        if subsystem not in floor_of:
            problems.append(f"{path.relative_to(ROOT)}: subsystem {subsystem!r} is not in the README's layer block")
        elif target not in floor_of:
            problems.append(f"{path.relative_to(ROOT)}: subsystem {target!r} is not in the README's layer block")
        elif floor_of[target] >= floor_of[subsystem]:
            problems.append(f"{path.relative_to(ROOT)}:{line_number}: {subsystem} may not use {target} ({what})")

    subsystems = {p.name for p in (ROOT / "src").iterdir() if p.is_dir()}
    for path in source_files():
        subsystem = subsystem_of(path)
        if subsystem is None:
            continue
        lines = path.read_text(errors="replace").splitlines()
        if path.suffix in (".h", ".cc"):
            for n, line in enumerate(lines, 1):
                include = re.match(r'\s*#\s*include\s+"([^/"]+)/', line)
                if include and include.group(1) in subsystems:
                    check(path, n, subsystem, include.group(1), line.strip())
        elif path.name == "CMakeLists.txt":
            for n, line in enumerate(lines, 1):
                for target in re.findall(r"\bsorvik_[a-z0-9_]+\b", line):
                    if target in owners:
                        check(path, n, subsystem, owners[target], target)

    if problems:
        print("\n".join(problems), file=sys.stderr)
        sys.exit(f"check_layers: {len(problems)} arrow(s) point up the layers")
    print(f"check_layers: every include and dependency points down ({len(floor_of)} subsystems)")


if __name__ == "__main__":
    main()
