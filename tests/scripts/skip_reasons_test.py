"""Tests of scripts/skip-reasons on a CTest console and LastTest.log laid out
as CTest 3.25 writes them."""

import os
import shutil
import subprocess
import tempfile
import unittest

SKIP_REASONS = os.environ.get("KORV_SKIP_REASONS") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "skip-reasons")

RULE = "-" * 58


def log_entry(number, name, output, verdict="Test Passed."):
    return (f"{number}/9 Testing: {name}\n{number}/9 Test: {name}\n"
            f'Command: "/bin/{name}"\nDirectory: /tmp\n"{name}" start time: Dec 18 19:44 UTC\n'
            f"Output:\n{RULE}\n{output}<end of output>\nTest time =   0.00 sec\n{RULE}\n"
            f'{verdict}\n"{name}" end time: Dec 18 19:44 UTC\n{RULE}\n\n')


def gtest_skip(name, message):
    return (f"[ RUN      ] {name}\n/src/{name}.cpp:16: Skipped\n{message}\n"
            f"[  SKIPPED ] {name} (0 ms)\n[  PASSED  ] 0 tests.\n[  SKIPPED ] 1 test, listed below:\n"
            f"[  SKIPPED ] {name}\n")


LAST_TEST_LOG = "Start testing: Dec 18 19:44 UTC\n" + RULE + "\n" + "".join([
    log_entry(1, "Render.Chart", gtest_skip("Render.Chart", "gnuplot is not on PATH")),
    log_entry(2, "Limits.Small",
              gtest_skip("Limits.Small", "AddressSanitizer reserves its shadow memory,\n"
                         "so the limit cannot be tested")),
    log_entry(3, "ExportedSymbols", "skipped: nm is not installed (Debian package binutils)\n"),
    log_entry(4, "placement.clang", "configuring\nbuilding\nskipped: clang++ is missing\ndone\n"),
    log_entry(5, "qemu.odd+name[1]", "no qemu\nline two\nline three\nline four\n"),
    log_entry(6, "Passed.Quietly", "[  SKIPPED ] not this one\n"),
    log_entry(7, "NoOutput", ""),
]) + "End testing: Dec 18 19:44 UTC\n"

CONSOLE = """\
7/9 Test #7: NoOutput .........................***Skipped   0.00 sec
100% tests passed, 0 tests failed out of 9

Total Test time (real) =   0.02 sec

The following tests did not run:
\t  1 - Render.Chart (Skipped)
\t  2 - Limits.Small (Skipped)
\t  3 - ExportedSymbols (Skipped)
\t  4 - placement.clang (Skipped)
\t  5 - qemu.odd+name[1] (Skipped)
\t  7 - NoOutput (Skipped)
\t  8 - Missing.Executable (Not Run)
"""


class SkipReasons(unittest.TestCase):
    def setUp(self):
        self.build = tempfile.mkdtemp(prefix="skip-reasons-test-")
        self.addCleanup(shutil.rmtree, self.build, True)

    def run_script(self, console, last_test_log):
        if last_test_log is not None:
            os.makedirs(os.path.join(self.build, "Testing", "Temporary"))
            with open(os.path.join(self.build, "Testing", "Temporary", "LastTest.log"), "w") as f:
                f.write(last_test_log)
        console_path = os.path.join(self.build, "console.log")
        with open(console_path, "w") as file:
            file.write(console)
        return subprocess.run([SKIP_REASONS, self.build, console_path], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=60)

    def test_each_test_that_did_not_run_with_its_reason(self):
        done = self.run_script(CONSOLE, LAST_TEST_LOG)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, """\
Why the tests that did not run were skipped:
  Render.Chart: gnuplot is not on PATH
  Limits.Small:
      AddressSanitizer reserves its shadow memory,
      so the limit cannot be tested
  ExportedSymbols: skipped: nm is not installed (Debian package binutils)
  placement.clang: skipped: clang++ is missing
  qemu.odd+name[1]:
      line two
      line three
      line four
  NoOutput: (no output)
  Missing.Executable (Not Run): (not in LastTest.log)
""")

    def test_silent_when_every_test_ran(self):
        console = "100% tests passed, 0 tests failed out of 9\n\nTotal Test time (real) =   0.02 sec\n"
        done = self.run_script(console, LAST_TEST_LOG)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))

    def test_without_the_log_names_the_tests(self):
        done = self.run_script(CONSOLE, None)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("  Render.Chart: (not in LastTest.log)\n", done.stdout)
        self.assertIn("  Missing.Executable (Not Run): (not in LastTest.log)\n", done.stdout)


if __name__ == "__main__":
    unittest.main()
