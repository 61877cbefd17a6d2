"""The entry-point scripts' answers to a mistyped command line: a usage
error names what was wrong and exits 2 before anything is built or run or
written; a results directory that cannot be made exits 1 with the script's
own message; --help prints the help.

Usage: usage_errors_test.py GROUP
Environment: KORV_SCRIPTS (the scripts/ directory).
"""

import os
import subprocess
import sys
import tempfile
import unittest

from test_group import RunGroup

SCRIPTS = os.environ.get("KORV_SCRIPTS") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts")


class UsageErrors(unittest.TestCase):
    def test_mistakes_are_named(self):
        cases = [  # (script and arguments, status, words on standard error)
            (["test", "--quik"], 2, ["unknown option --quik", "Usage: scripts/test"]),
            (["test", "--quick", "extra"], 2, ["unknown option extra"]),
            (["bench", "--bogus"], 2, ["unknown option --bogus", "Usage: scripts/bench"]),
            (["bench", "--processes", "0"], 2, ["--processes wants a count"]),
            (["bench", "--against"], 2, ["--against needs a revision"]),
            (["bench", "--against", "no-such-revision"], 2, ["'no-such-revision' names no commit"]),
            (["bench", "--out", "/proc/nope"], 1,
             ["bench: cannot make the results directory /proc/nope"]),
            (["bench", "--against", ""], 2, ["--against needs a revision", "Usage: scripts/bench"]),
            (["bench", "--against="], 2, ["--against needs a revision"]),
            (["bench", "--out", "--quick"], 2, ["--out needs a directory, not '--quick'"]),
            (["bench", "--out=-x"], 2, ["--out needs a directory, not '-x'"]),
            (["compare", "--out", "--", "a.txt"], 2, ["--out needs a directory, not '--'"]),
            (["trace", "--out", "--", "true"], 2, ["--out needs a file, not '--'"]),
            (["bench", "--band", "five"], 2, ["--band wants a percentage such as 5, not 'five'"]),
            (["bench", "--band=100"], 2, ["--band wants a percentage from 0 up to below 100"]),
            (["bench", "--against", "HEAD", "--budget", "0"], 2, ["--budget wants seconds above 0"]),
            (["bench", "--against", "HEAD", "--budget=inf"], 2, ["--budget wants seconds above 0"]),
            (["bench", "--budget", "60"], 2, ["--budget is for --against's paired trials"]),
            (["compare", "--band", "-1", "a", "b"], 2, ["--band wants a percentage from 0"]),
            (["compare", "a", "b", "--band"], 2, ["--band wants a percentage such as 5"]),
            (["ab", "--band", "x", "--", "true"], 2, ["--band wants a percentage such as 5"]),
            (["tune", "--band", "nan", "--", "true"], 2, ["--band wants a percentage from 0"]),
            (["tune", "--budget", "-5", "--", "true"], 2, ["--budget wants seconds above 0"]),
            (["tune", "--budget", "nan"], 2, ["--budget wants seconds above 0, not 'nan'"]),
            (["ab", "--budget", "soon", "--", "true"], 2, ["--budget wants seconds above 0"]),
            (["tune", "--bogus"], 2, ["unknown option '--bogus'", "usage: scripts/tune"]),
            (["tune", "true"], 2, ["'true' is not an option (COMMAND goes after --)"]),
            (["tune", "--threads", "0"], 2, ["--threads wants a count from 1 up"]),
            (["tune", "--threads", "100000"], 2, ["this process may use"]),
            (["tune", "--profile"], 2, ["--profile needs a value"]),
            (["tune", "--profile", "/nonexistent/p.json"], 2, ["--profile"]),
            (["tune", "--quick", "--"], 2, ["no COMMAND after --"]),
            (["tune", "--out", "/proc/nope"], 1,
             ["tune: cannot make the results directory /proc/nope"]),
            (["tune", "--out", "/proc/nope", "--", "/nonexistent/x"], 127,
             ["tune: /nonexistent/x: command not found"]),
        ]
        for arguments, status, words in cases:
            with self.subTest(arguments=arguments), tempfile.TemporaryDirectory() as cwd:
                done = subprocess.run([os.path.join(SCRIPTS, arguments[0]), *arguments[1:]],
                                      capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                      timeout=60, cwd=cwd)
                self.assertEqual(done.returncode, status, done.stderr)
                for w in words:
                    self.assertIn(w, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertEqual(done.stdout, "")
                # Nothing written where it ran (no file named after an option).
                self.assertEqual(os.listdir(cwd), [])

    def test_every_script_prints_its_help(self):
        for script in ("bench", "compare", "trace", "ab", "tune", "test"):
            for option in ("--help", "-h"):
                with self.subTest(script=script, option=option):
                    done = subprocess.run([os.path.join(SCRIPTS, script), option],
                                          capture_output=True, text=True,
                                          stdin=subprocess.DEVNULL, timeout=60)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(done.stderr, "")
                    self.assertRegex(done.stdout, rf"(?i)usage: scripts/{script} ")


if __name__ == "__main__":
    sys.exit(RunGroup(__name__, __doc__))
