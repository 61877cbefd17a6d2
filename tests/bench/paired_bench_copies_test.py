"""paired_bench with copies of each side's module: every copy is loaded and
makes its own first-call selection, the pairs go round the combinations of
copies, and one file given twice is refused.

Usage: paired_bench_copies_test.py PAIRED_BENCH MODULE
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BENCH, MODULE = sys.argv[1], sys.argv[2]
kPoint = "^FastCopy/fixed/bytes:64/src_offset:0$"


class Copies(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="paired-copies-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.copies = []
        for name in ("a1", "a2", "b1", "b2"):
            path = os.path.join(self.work, f"{name}.so")
            shutil.copyfile(MODULE, path)
            self.copies.append(path)

    def Run(self, sideA, sideB):
        out = os.path.join(self.work, "out.json")
        done = subprocess.run([BENCH, *[f"--side_a={m}" for m in sideA],
                               *[f"--side_b={m}" for m in sideB], f"--filter={kPoint}",
                               "--pairs=8", "--batch_us=2", f"--out={out}"],
                              capture_output=True, text=True)
        return done, (json.load(open(out)) if done.returncode == 0 else None)

    def test_every_copy_is_loaded_and_chooses_for_itself(self):
        done, report = self.Run(self.copies[:2], self.copies[2:])
        self.assertEqual(done.returncode, 0, done.stderr)
        for side, copies in (("A", self.copies[:2]), ("B", self.copies[2:])):
            record = report["sides"][side]
            self.assertEqual(record["modules"], copies)
            self.assertEqual(len(record["fastcopy_variants"]), 2)
            self.assertNotIn("SelectCopyRoutine", record["fastcopy_variants"])
            for path in copies:
                self.assertIn(f"{path}, FastCopy chose", done.stderr)
        (point,) = report["points"]
        self.assertEqual(point["scheme"], "paired")
        self.assertEqual(len(point["a_ns"]), 8)

    def test_one_file_twice_or_uneven_sides_are_refused(self):
        cases = [  # (side A's files, side B's, the refusal's words)
            ([0, 0], [2, 3], "one loaded module"),
            ([0, 1], [2, 0], "one loaded module"),
            ([0, 1], [2], "as many copies"),
        ]
        for a, b, words in cases:
            with self.subTest(a=a, b=b):
                done, _ = self.Run([self.copies[i] for i in a], [self.copies[i] for i in b])
                self.assertEqual(done.returncode, 2)
                self.assertIn(words, done.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
