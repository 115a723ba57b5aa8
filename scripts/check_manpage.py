#!/usr/bin/env python3
"""Checks that a program's manual page describes every option and command of
its usage text, so that the two cannot drift apart.

    check_manpage.py PROGRAM PAGE.scd

The usage text is what `PROGRAM -h` prints, together with `PROGRAM COMMAND -h`
for each command it lists under "commands:". An option (-name) or a command
counts as described when the page's source defines it as a term of one of
scdoc's definition lists, as in OPTIONS or COMMANDS (see described_terms).
"""
import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w.-])--?([a-z][a-z0-9-]*)")
COMMAND = re.compile(r"^  ([a-z][a-z0-9-]*)\b")
ENV = {**os.environ, "AWS_EC2_METADATA_DISABLED": "true"}


def usage(program, *args):
    p = subprocess.run([program, *args, "-h"], capture_output=True, text=True, env=ENV, timeout=60)
    if p.returncode != 0:
        sys.exit(f"{' '.join([program, *args, '-h'])} exited with status {p.returncode}:\n{p.stderr}")
    return p.stdout + p.stderr


def commands(text):
    """Names listed in the "commands:" section, up to its first blank line."""
    names, inside = [], False
    for line in text.splitlines():
        if line.strip() == "commands:":
            inside = True
        elif inside and not line.strip():
            break
        elif inside and (m := COMMAND.match(line)):
            names.append(m.group(1))
    return names


def indent(line):
    return len(line) - len(line.lstrip("\t"))


def described_terms(page):
    """The terms of the page's definition lists: a line that begins with bold
    words separated by commas ("*-h*, *-help*"), followed by a line indented
    deeper (its description). A mention elsewhere, in the synopsis or in
    another term's line ("*parse* [*-threads* _N_]"), does not count."""
    terms = set()
    lines = page.splitlines()
    for line, following in zip(lines, lines[1:]):
        m = re.match(r"\t*(\*[^*\s]+\*(?:, \*[^*\s]+\*)*)", line)
        if m and following.strip() and indent(following) > indent(line):
            terms.update(re.findall(r"\*([^*\s]+)\*", m.group(1)))
    return terms


def main():
    program, page_path = sys.argv[1], sys.argv[2]
    name = os.path.basename(program)
    texts = {f"{name} -h": usage(program)}
    cmds = commands(texts[f"{name} -h"])
    for cmd in cmds:
        texts[f"{name} {cmd} -h"] = usage(program, cmd)
    with open(page_path, encoding="utf-8") as f:
        terms = described_terms(f.read())

    first_seen = {}  # option -> the usage text it was first found in
    for where, text in texts.items():
        for option in OPTION.findall(text):
            first_seen.setdefault("-" + option, where)
    missing = [f"option {o} (from `{w}`)" for o, w in sorted(first_seen.items()) if o not in terms]
    missing += [f"command {c}" for c in cmds if c not in terms]
    if not first_seen:
        sys.exit(f"found no option in the usage text of {name}: is the parsing out of date?")
    if missing:
        sys.exit(f"{page_path} does not describe:\n  " + "\n  ".join(missing))
    print(f"{os.path.basename(page_path)} describes every option and command of {name}'s usage")


if __name__ == "__main__":
    main()
