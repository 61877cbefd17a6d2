#!/usr/bin/env python3
"""The revision of `scripts/bench --against`, on a small git repository of
its own: a revision whose copy_bench lacks an option the lab passes is
refused with the oldest revision that has them all; its export holds the
revision's files, not the working copy's.

    lab_against_test.py GROUP
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
from korv.lab import against as lab_against  # noqa: E402
from test_group import RunGroup  # noqa: E402


class Revisions(unittest.TestCase):
    def setUp(self):
        if shutil.which("git") is None:
            self.skipTest("git is not installed")
        self.top = tempfile.mkdtemp(prefix="lab-against-test-")
        self.addCleanup(shutil.rmtree, self.top, True)
        self.Git("init", "-q")
        # Each commit: (its copy_bench's own flags, a file outside bench/).
        # The fourth leaves bench/ alone; the fifth changes it and works too,
        # so that the oldest revision that works is not the newest.
        self.commits = []
        for flags, note in ((['"--program_window_seconds="'], "one"),
                            (['"--program_window_seconds="', '"--registration_seed="'], "two"),
                            (['"--registration_seed="', '"--mix_file="'], "three"),
                            (['"--registration_seed="', '"--mix_file="'], "four"),
                            (['"--mix_file="', '"--registration_seed="', '"--json="'], "five")):
            os.makedirs(os.path.join(self.top, "bench"), exist_ok=True)
            with open(os.path.join(self.top, "bench", "copy_bench.cpp"), "w") as f:
                f.write("".join(f"const char* k{i} = {flag};\n" for i, flag in enumerate(flags)))
            with open(os.path.join(self.top, "NOTE"), "w") as f:
                f.write(note + "\n")
            self.Git("add", "-A")
            self.Git("commit", "-q", "-m", note)
            self.commits.append(self.Git("rev-parse", "HEAD"))

    def Git(self, *arguments):
        return subprocess.run(["git", "-C", self.top, "-c", "user.name=t", "-c",
                               "user.email=t@t", *arguments], check=True, capture_output=True,
                              text=True).stdout.strip()

    def test_a_revision_too_old_names_what_it_lacks_and_the_oldest_that_works(self):
        cases = [  # (revision, options it lacks)
            (self.commits[0], ["--mix_file", "--registration_seed"]),
            (self.commits[1], ["--mix_file"]),
            ("HEAD~4", ["--mix_file", "--registration_seed"]),
        ]
        for revision, lacks in cases:
            with self.subTest(revision=revision):
                with self.assertRaises(lab_against.RevisionError) as raised:
                    lab_against.Check(self.top, revision)
                message = str(raised.exception)
                self.assertIn("too old for the lab", message)
                for option in lacks:
                    self.assertIn(option, message)
                self.assertIn(f"the oldest revision that works is {self.commits[2][:7]}", message)
        for revision in (self.commits[2], "HEAD"):
            self.assertIn(lab_against.Check(self.top, revision), self.commits[2:])
        with self.assertRaises(lab_against.RevisionError) as raised:
            lab_against.Check(self.top, "no-such-revision")
        self.assertIn("names no commit", str(raised.exception))

    def test_the_export_is_the_revisions_tree_and_leaves_the_working_copy_alone(self):
        with open(os.path.join(self.top, "NOTE"), "w") as f:
            f.write("edited, not committed\n")
        out = os.path.join(self.top, "exported")
        lab_against.Export(self.top, self.commits[2], out)
        with open(os.path.join(out, "NOTE")) as f:
            self.assertEqual(f.read(), "three\n")
        with open(os.path.join(self.top, "NOTE")) as f:
            self.assertEqual(f.read(), "edited, not committed\n")
        self.assertFalse(os.path.exists(os.path.join(out, ".git")))


if __name__ == "__main__":
    sys.exit(RunGroup(__name__, __doc__))
