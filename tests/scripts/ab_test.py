"""Tests of scripts/ab: its verdict rule on synthetic times, and short runs of
small programs with the drop-in built by this tree.

Usage: ab_test.py GROUP   (a test class name; exits 77 when every case of
the group was skipped)

Environment: KORV_AB (the script), KORV_MEMCPY_DROP_IN (the library; the
runs are skipped without it, as in sanitized builds).
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from test_group import RunGroup  # noqa: E402

AB = os.environ.get("KORV_AB") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "ab")
LIBRARY = os.environ.get("KORV_MEMCPY_DROP_IN", "")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(AB))), "tools"))
sys.dont_write_bytecode = True
from korv.stats import TimeSpread, TimesRatio, TimesVerdict  # noqa: E402


def times(median, noise, count, seed):
    """count run times around median, each off by up to noise (a fraction)."""
    rng = random.Random(seed)
    return [median * (1 + rng.uniform(-noise, noise)) for _ in range(count)]


class Verdict(unittest.TestCase):
    def judge(self, baseline, candidate):
        ratio, low, high = TimesRatio(baseline, candidate)
        self.assertLessEqual(low, ratio)
        self.assertLessEqual(ratio, high)
        return TimesVerdict(low, high)

    def test_rule_on_synthetic_runs(self):
        base = times(4.8, 0.02, 10, 1)
        cases = [
            ("identical runs", base, list(base), "same within noise"),
            ("the same program again", base, times(4.8, 0.02, 10, 2), "same within noise"),
            ("20% slower", base, times(4.8 * 1.2, 0.02, 10, 3), "slower"),
            ("20% faster", base, times(4.8 * 0.8, 0.02, 10, 4), "faster"),
            # A true difference inside the band is no verdict.
            ("3% slower, quiet", base, times(4.8 * 1.03, 0.005, 10, 5), "same within noise"),
            # 10% slower, but so noisy that the interval reaches into the band.
            ("10% slower, noisy", times(4.8, 0.3, 5, 6), times(4.8 * 1.1, 0.3, 5, 7),
             "same within noise"),
        ]
        for name, baseline, candidate, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.judge(baseline, candidate), expected)

    def test_the_band_edges(self):
        # The whole interval must lie outside 0.95..1.05.
        self.assertEqual(TimesVerdict(1.051, 1.2), "slower")
        self.assertEqual(TimesVerdict(1.049, 1.2), "same within noise")
        self.assertEqual(TimesVerdict(0.8, 0.949), "faster")
        self.assertEqual(TimesVerdict(0.8, 0.951), "same within noise")

    def test_interval_repeats_and_spread_orders(self):
        base, other = times(1.0, 0.1, 10, 8), times(1.1, 0.1, 10, 9)
        self.assertEqual(TimesRatio(base, other), TimesRatio(base, other))
        s = TimeSpread([5.0, 1.0, 3.0, 2.0, 4.0])
        self.assertEqual((s.median, s.lowerQuartile, s.upperQuartile, s.least, s.most),
                         (3.0, 2.0, 4.0, 1.0, 5.0))


def run_ab(*arguments, cwd=None, env=None):
    return subprocess.run([AB, *arguments], cwd=cwd, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)


class UsageErrors(unittest.TestCase):
    def test_bad_command_lines(self):
        cases = [
            ((), 2, "no COMMAND given"),
            (("--",), 2, "no COMMAND given"),
            (("--runs", "2", "--", "/bin/true"), 2, "at least 3 runs"),
            (("--runs", "many", "--", "/bin/true"), 2, "whole number"),
            (("--runs",), 2, "--runs needs a value"),
            (("--colour", "--", "/bin/true"), 2, "unknown option '--colour'"),
            (("--", "no-such-program-here"), 127, "no-such-program-here: command not found"),
            (("--", "/nonexistent/program"), 127, "command not found"),
            (("--", "/etc/passwd"), 126, "not an executable file"),
        ]
        for arguments, status, text in cases:
            with self.subTest(arguments=arguments):
                done = run_ab(*arguments)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(text, done.stderr.decode())
                self.assertEqual(done.stdout, b"")


class Runs(unittest.TestCase):
    def setUp(self):
        if not LIBRARY:
            self.skipTest("no drop-in library (not built with the sanitizers)")
        self.scratch = tempfile.mkdtemp(prefix="korv-ab-test-")
        self.addCleanup(shutil.rmtree, self.scratch)

    def ab(self, *command, runs="3"):
        done = run_ab("--runs", runs, "--library", LIBRARY, "--", *command, cwd=self.scratch)
        return done.returncode, done.stdout.decode()

    def test_a_dynamic_program_has_the_drop_in(self):
        status, out = self.ab("/bin/echo", "some words")
        self.assertEqual(status, 0, out)
        self.assertIn("Drop-in applied: loaded in all 3 runs with it (1 process a run), "
                      "in none without.", out)
        self.assertIn("Output: the same in all 6 runs (11 bytes of standard output, "
                      "exit status 0).", out)
        self.assertRegex(out, r"\n   wall +\d+\.\d{3}  \[\d+\.\d{3}, \d+\.\d{3}\] \(99% interval\)"
                              r"  (faster|slower|same within noise)\n")
        self.assertRegex(out, r"\n Verdict: (faster|slower|same within noise) \(wall time\)\n$")
        self.assertNotIn("!!!", out)

    def test_a_static_program_is_not_applied(self):
        ldconfig = "/sbin/ldconfig"
        if not os.path.exists(ldconfig):
            self.skipTest("no /sbin/ldconfig")
        with open(ldconfig, "rb") as file:
            if b"ld-linux" in file.read(4096):
                self.skipTest("/sbin/ldconfig is dynamically linked here")
        status, out = self.ab(ldconfig, "--version")
        self.assertEqual(status, 1, out)
        self.assertIn("Drop-in not applied: it was not loaded in 3 of 3 runs with it", out)
        self.assertTrue(out.endswith("\n Verdict: not applied\n"), out)

    def test_differing_output_and_status_are_loud(self):
        # printenv shows the preload and fails without one.
        status, out = self.ab("/usr/bin/printenv", "LD_PRELOAD")
        self.assertEqual(status, 1, out)
        self.assertIn(" !!! STANDARD OUTPUT DIFFERS with the drop-in in 3 of 3 runs", out)
        self.assertIn(" !!! EXIT STATUS DIFFERS with the drop-in in 3 of 3 runs: exit status 0 "
                      "against exit status 1 without it", out)
        self.assertIn("the C library's memcpy\n !!! happens to survive some overlapping copies",
                      out)
        self.assertIn("but the outputs differ", out)

    def test_output_that_varies_anyway_is_not_blamed(self):
        status, out = self.ab(sys.executable, "-c", "import os; print(os.getpid())")
        self.assertEqual(status, 0, out)
        self.assertIn("Standard output varies from run to run without the drop-in too", out)
        self.assertNotIn("!!!", out)

    def test_a_signal_is_a_status(self):
        status, out = self.ab(sys.executable, "-c", "import os; os.abort()")
        self.assertEqual(status, 0, out)
        self.assertIn("Output: the same in all 6 runs (0 bytes of standard output, signal 6).",
                      out)

    def test_the_command_gets_no_shell(self):
        status, out = self.ab("/usr/bin/touch", "a; touch b", "$(touch c)", "*")
        self.assertEqual(status, 0, out)
        self.assertEqual(sorted(os.listdir(self.scratch)), ["$(touch c)", "*", "a; touch b"])

    def test_child_processes_are_counted_once(self):
        # env execs echo in the same process; python starts a second one.
        cases = [(("/usr/bin/env", "/bin/echo", "x"), "(1 process a run)"),
                 ((sys.executable, "-c", "import subprocess; subprocess.run(['/bin/true'])"),
                  "(2 processes a run)")]
        for command, text in cases:
            with self.subTest(command=command[0]):
                status, out = self.ab(*command)
                self.assertEqual(status, 0, out)
                self.assertIn(text, out)


if __name__ == "__main__":
    sys.exit(RunGroup(__name__, __doc__))
