#!/usr/bin/env python3
"""Fails when the tree does not keep the rules ARCHITECTURE.md states.

Layers. The layer order is written once, in ARCHITECTURE.md, as the code
block that follows the line "<!-- layers -->": one floor per line, lowest
first, the subsystems of a floor separated by blanks. A file of subsystem S
(src/S/..., or bench/ and fuzz/, which are subsystems of their own) may
include and link only its own subsystem and the subsystems of lower floors.
Includes and dependencies that name no subsystem of the tree (the standard
library, Debian's libraries) are not checked.

Layout. The code block after "<!-- layout -->" names every package: each
directory src/S/P/ is named, as the word P, in the entry of src/S/.

Main headers. Every package directory src/S/P/ holds its main header P.h.

Names. Installed headers (a package's headers but its *_internal.h and
test*.h, in a library that is not TESTING-only) declare no function whose
name is in lower camel case (fooBar): functions are named in UpperCamel,
accessors in snake_case.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TOP_LEVEL = ("bench", "fuzz")  # directories outside src/ that are subsystems


DOC = "ARCHITECTURE.md"


def read_block(marker):
    text = (ROOT / DOC).read_text()
    match = re.search(r"^<!-- " + marker + r" -->\n```[^\n]*\n(.*?)^```", text, re.M | re.S)
    if not match:
        sys.exit(f"check_layers: {DOC} has no code block after '<!-- {marker} -->'")
    return match.group(1)


def read_floors():
    floor_of = {}
    for floor, line in enumerate(l for l in read_block("layers").splitlines() if l.strip()):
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
            problems.append(f"{path.relative_to(ROOT)}: subsystem {subsystem!r} is not in the layer block of {DOC}")
        elif target not in floor_of:
            problems.append(f"{path.relative_to(ROOT)}: subsystem {target!r} is not in the layer block of {DOC}")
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

    packages = sorted(p.parent for p in (ROOT / "src").glob("*/*/*.h"))
    packages = sorted(set(packages) | {p.parent for p in (ROOT / "src").glob("*/*/CMakeLists.txt")})
    problems += check_layout(packages)
    problems += check_main_headers(packages)
    problems += check_names(packages)

    if problems:
        print("\n".join(problems), file=sys.stderr)
        sys.exit(f"check_layers: {len(problems)} problem(s)")
    print(f"check_layers: every include and dependency points down ({len(floor_of)} subsystems); "
          f"{len(packages)} packages are in the layout, each with its main header; "
          "installed headers name no function in lower camel case")


def check_layout(packages):
    """Each package is named in its subsystem's entry of the layout block."""
    entries = {}
    current = None
    for line in read_block("layout").splitlines():
        start = re.match(r"src/([a-z0-9_]+)/", line)
        if start:
            current = start.group(1)
            entries[current] = line[start.end():]
        elif current and line.startswith(" "):
            entries[current] += " " + line
        else:
            current = None
    problems = []
    for package in packages:
        subsystem, name = package.parent.name, package.name
        if not re.search(r"(?<![\w/])" + re.escape(name) + r"\b", entries.get(subsystem, "")):
            problems.append(f"src/{subsystem}/{name}: not named under src/{subsystem}/ in the layout block of {DOC}")
    return problems


def check_main_headers(packages):
    return [f"{p.relative_to(ROOT)}: no main header {p.name}.h" for p in packages if not (p / (p.name + ".h")).is_file()]


def installed_headers(packages):
    """The headers cmake installs (cmake/sorvik.cmake, sorvik_library)."""
    for package in packages:
        lists = package / "CMakeLists.txt"
        if not lists.is_file():
            continue
        libraries = re.findall(r"sorvik_library\(([^)]*)\)", lists.read_text())
        if not any("TESTING" not in args.split() for args in libraries):
            continue
        for header in sorted(package.glob("*.h")):
            if not (header.name.startswith("test") or header.name.endswith("_internal.h")):
                yield header


# A declaration of a function named fooBar: a type (a name, or the end of a
# template, pointer or reference) and blanks before the name, "(" after it.
LOWER_CAMEL_DECLARATION = re.compile(r"(?:[\w>*&])\s+(?:\w+::)*([a-z][a-z0-9]*[A-Z]\w*)\s*\(")
NOT_A_TYPE = {"return", "co_return", "else", "case", "new", "delete", "throw", "sizeof", "typedef", "goto"}


def code_only(line):
    """The line without its string and character literals and // comment."""
    line = re.sub(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'', '""', line)
    return line.split("//", 1)[0]


def check_names(packages):
    problems = []
    for header in installed_headers(packages):
        in_comment = False
        for n, line in enumerate(header.read_text().splitlines(), 1):
            if in_comment:
                if "*/" not in line:
                    continue
                line, in_comment = line.split("*/", 1)[1], False
            line = re.sub(r"/\*.*?\*/", " ", code_only(line))
            if "/*" in line:
                line, in_comment = line.split("/*", 1)[0], True
            for match in LOWER_CAMEL_DECLARATION.finditer(line):
                before = line[: match.start(1)].split()
                if before and before[-1] in NOT_A_TYPE:
                    continue
                problems.append(f"{header.relative_to(ROOT)}:{n}: function {match.group(1)} is named in lower camel case "
                                "(installed headers name functions in UpperCamel)")
    return problems


if __name__ == "__main__":
    main()
