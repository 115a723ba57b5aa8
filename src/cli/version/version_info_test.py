#!/usr/bin/env python3
"""Runs cmake/version.cmake on small git repositories and on sources without
git, and checks the build's name, the Debian version and the changelog it
writes."""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.environ["SORVIK_SOURCE_DIR"], "cmake", "version.cmake")
MAINTAINER = "Sorvik developers <dev@sorvik.invalid>"


def run(*args, cwd=None):
    return subprocess.run(args, cwd=cwd, check=True, capture_output=True, text=True).stdout.strip()


class VersionInfo(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="version_info_")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.src = os.path.join(self.dir, "src")
        self.out = os.path.join(self.dir, "out")
        os.mkdir(self.src)

    def git(self, *args):
        return run("git", "-c", "user.name=t", "-c", "user.email=t@example.com",
                   "-c", "commit.gpgsign=false", "-c", "tag.gpgsign=false", *args, cwd=self.src)

    def commit(self, text):
        with open(os.path.join(self.src, "file"), "w") as f:
            f.write(text)
        self.git("add", "file")
        self.git("commit", "-q", "-m", text)
        return self.git("rev-parse", "--short=7", "HEAD")

    def generate(self):
        run("cmake", f"-DSOURCE_DIR={self.src}", f"-DOUTPUT_DIR={self.out}",
            "-DPROJECT_VERSION=0.1.0", f"-DMAINTAINER={MAINTAINER}", "-P", SCRIPT)
        with open(os.path.join(self.out, "cli/version/version_info.h")) as f:
            header = f.read()
        build_id = re.search(r'#define SORVIK_BUILD_ID "(.*)"', header).group(1)
        self.assertIn('#define SORVIK_PROJECT_VERSION "0.1.0"', header)
        with open(os.path.join(self.out, "debian_version")) as f:
            deb = f.read().strip()
        run("dpkg", "--validate-version", deb)
        with gzip.open(os.path.join(self.out, "changelog.Debian.gz"), "rt") as f:
            changelog = f.read()
        self.assertTrue(changelog.startswith(f"sorvik-tools ({deb}) unstable; urgency=medium\n"), changelog)
        self.assertRegex(changelog, rf"\n -- {re.escape(MAINTAINER)}  \w{{3}}, \d+ \w{{3}} \d{{4}} [\d:]{{8}} [+-]\d{{4}}\n\Z")
        return build_id, deb

    def test_builds_are_named_from_git(self):
        self.assertEqual(self.generate(), ("commit unknown", "0.1.0-1"))  # no git: a tarball
        run("git", "init", "-q", cwd=self.src)
        first = self.commit("one")
        self.assertEqual(self.generate(), (f"commit {first}", f"0.1.0+git.{first}-1"))
        with open(os.path.join(self.src, "file"), "w") as f:
            f.write("changed")
        self.assertEqual(self.generate(), (f"commit {first}-dirty", f"0.1.0+git.{first}.dirty-1"))
        self.git("checkout", "-q", "file")
        self.git("tag", "v0.1.0")
        self.assertEqual(self.generate(), ("v0.1.0", "0.1.0-1"))
        second = self.commit("two")
        self.assertEqual(self.generate(), (f"v0.1.0-1-g{second}", f"0.1.0+git.1.g{second}-1"))

    def test_an_unchanged_build_keeps_the_header(self):
        # A rewritten header would recompile and relink the programs at every build.
        self.generate()
        header = os.path.join(self.out, "cli/version/version_info.h")
        os.utime(header, (1, 1))
        self.generate()
        self.assertEqual(os.stat(header).st_mtime, 1)


if __name__ == "__main__":
    unittest.main()
