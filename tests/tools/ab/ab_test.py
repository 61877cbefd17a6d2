"""Tests of scripts/ab: usage errors, the trials' structure and figures,
the sides' environments, GLIBC_TUNABLES settings refused or shown in effect,
and short runs of small programs with the drop-in built by this tree.

Usage: ab_test.py GROUP   (a test class name; exits 77 when every case of
the group was skipped)

Environment: KORV_AB (the script), KORV_MEMCPY_DROP_IN (the library; the
runs with the drop-in are skipped without it, as in sanitized builds).
"""

import math
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
from korv.ab import environment as ab_environment  # noqa: E402
from korv.ab import trials as ab  # noqa: E402
from korv.core import paired_stats  # noqa: E402
from korv.glibc import settings as glibc_settings  # noqa: E402
from test_group import RunGroup  # noqa: E402

AB = os.environ.get("KORV_AB") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "ab")
LIBRARY = os.environ.get("KORV_MEMCPY_DROP_IN", "")

TUNABLES = glibc_settings.kVariable
REP_MOVSB = glibc_settings.kRepMovsbThreshold
# A verdict row: ratio, its interval, the level and trials, the word.
kVerdictRow = (r"\n   wall +\d+\.\d{3}  \[\d+\.\d{3}, \d+\.\d{3}\] \(99% interval, "
               r"(\d+) trials\)  (faster|slower|same|cannot tell)\n")


def run_ab(*arguments, cwd=None, env=None):
    return subprocess.run([AB, *arguments], cwd=cwd, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)


class UsageErrors(unittest.TestCase):
    def test_bad_command_lines(self):
        cases = [
            ((), 2, "no COMMAND given"),
            (("--",), 2, "no COMMAND given"),
            (("--runs", "0", "--", "/bin/true"), 2, "--runs needs at least 1 trial"),
            (("--runs", "many", "--", "/bin/true"), 2, "whole number"),
            (("--runs",), 2, "--runs needs a value"),
            (("--budget", "0", "--", "/bin/true"), 2, "--budget wants seconds above 0, not '0'"),
            (("--schedule", "both", "--", "/bin/true"), 2,
             "--schedule is one of alternate, duet, not 'both'"),
            (("--colour", "--", "/bin/true"), 2, "unknown option '--colour'"),
            (("--env",), 2, "--env needs a value"),
            (("--env", "NOVALUE", "--", "/bin/true"), 2, "--env needs NAME=VALUE, not 'NOVALUE'"),
            (("--env=", "--", "/bin/true"), 2, "--env needs NAME=VALUE, not ''"),
            (("--env", "=1", "--", "/bin/true"), 2, "--env needs NAME=VALUE, not '=1'"),
            (("--env", "KORV_AB_PAD=x", "--", "/bin/true"), 2, "--env cannot set KORV_AB_PAD"),
            (("--env", "KORV_MEMCPY_MARK=/tmp/m", "--", "/bin/true"), 2,
             "--env cannot set KORV_MEMCPY_MARK"),
            (("--env", "A=1", "--env", "A=2", "--", "/bin/true"), 2, "--env A given twice"),
            (("--env", "A=1", "--same", "--", "/bin/true"), 2,
             "--env and --same are different sides B: give one"),
            (("--same", "--library", "/x.so", "--", "/bin/true"), 2,
             "--library and --same are different sides B"),
            (("--library", "/x.so", "--env", "A=1", "--", "/bin/true"), 2,
             "--library and --env are different sides B"),
            (("--same",), 2, "no COMMAND given"),
            (("--same", "--", "no-such-program-here"), 127, "command not found"),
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
        status, out = self.ab("/bin/echo", "some words", runs="5")
        self.assertEqual(status, 0, out)
        self.assertIn("Drop-in applied: loaded in all 5 runs with it (1 process a run), "
                      "in none without.", out)
        self.assertIn("Output: the same in all 10 runs (11 bytes of standard output, "
                      "exit status 0).", out)
        self.assertIn(" Drop-in / C library (geometric mean of the trials' ratios):", out)
        row = re.search(kVerdictRow, out)
        self.assertIsNotNone(row, out)
        self.assertEqual(row.group(1), "5")
        self.assertRegex(out, r"\n Verdict: %s \(wall time\)\n$" % row.group(2))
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
        self.assertEqual(status, 1, out)  # no verdict on runs that all crashed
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


def python_program(source):
    """A command that runs source in this Python, which the C library loads."""
    return (sys.executable, "-c", source)


class Trials(unittest.TestCase):
    """The trials' structure and figures, on programs that need no drop-in."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="korv-ab-test-")
        self.addCleanup(shutil.rmtree, self.scratch)

    def test_each_trial_runs_both_sides_back_to_back(self):
        # Each run appends which side it is to a log: the untimed run is side
        # A's, then every trial is one run of each side, in the order the
        # report counts.
        log = os.path.join(self.scratch, "sides")
        source = ("import os, sys; open(sys.argv[1], 'a').write("
                  "os.environ.get('KORV_AB_TEST_SIDE', 'A') + chr(10))")
        done = run_ab("--runs", "8", "--env", "KORV_AB_TEST_SIDE=B", "--",
                      *python_program(source), log)
        out = done.stdout.decode()
        self.assertEqual(done.returncode, 0, out + done.stderr.decode())
        with open(log) as file:
            sides = file.read().split()
        self.assertEqual(len(sides), 17, sides)
        self.assertEqual(sides[0], "A")
        pairs = [tuple(sides[k:k + 2]) for k in range(1, 17, 2)]
        self.assertTrue(all(sorted(p) == ["A", "B"] for p in pairs), pairs)
        first = re.search(r" 8 trials, each one run of each side in a random order "
                          r"\(side B first in (\d+)\)", out)
        self.assertIsNotNone(first, out)
        self.assertEqual(int(first.group(1)), sum(p[0] == "B" for p in pairs))
        self.assertIn(" Side B: KORV_AB_TEST_SIDE=B\n   not checked: only GLIBC_TUNABLES is "
                      "shown in effect\n", out)
        self.assertIn("Output: the same in all 16 runs (0 bytes of standard output, "
                      "exit status 0).", out)

    def test_an_a_a_run_reports_its_interval(self):
        # Timing decides the word, so only its computation is asserted: the
        # interval over the trials holds the figure and the verdict follows
        # the band.
        done = run_ab("--same", "--runs", "6", "--", "/bin/true")
        out = done.stdout.decode()
        self.assertEqual(done.returncode, 0, out)
        self.assertIn(" Both sides: COMMAND as this environment has it (an A/A run", out)
        self.assertIn(" B / A (geometric mean of the trials' ratios):", out)
        row = re.search(r"\n   wall +(\d+\.\d{3})  \[(\d+\.\d{3}), (\d+\.\d{3})\] \(99% "
                        r"interval, 6 trials\)  (faster|slower|same|cannot tell)\n", out)
        self.assertIsNotNone(row, out)
        value, low, high = (float(row.group(k)) for k in (1, 2, 3))
        self.assertLessEqual(low, value)
        self.assertLessEqual(value, high)
        word = ("slower" if low > 1.05 else "faster" if high < 0.95 else
                "same" if 0.95 <= low and high <= 1.05 else "cannot tell")
        self.assertEqual(row.group(4), word)
        self.assertRegex(out, r"\n Verdict: %s \(wall time\)\n$" % word)

    def test_a_side_that_sleeps_ten_times_as_long_is_the_slower(self):
        # Side B sleeps ten times as long as side A, or a tenth as long: a
        # ratio near 10 or 0.1 that no noise of the host brings to the band,
        # read over 16 trials by the signed-rank interval, which a few stray
        # trials do not move.
        cases = [("0.02", "0.2", "slower"), ("0.2", "0.02", "faster")]
        for a, b, word in cases:
            with self.subTest(word=word):
                command = ("/bin/sh", "-c", f'exec sleep "${{KORV_AB_TEST_NAP:-{a}}}"')
                done = run_ab("--runs", "16", "--env", f"KORV_AB_TEST_NAP={b}", "--", *command)
                out = done.stdout.decode()
                self.assertEqual(done.returncode, 0, out + done.stderr.decode())
                self.assertIn(" With / without (Hodges-Lehmann centre of the trials' ratios):",
                              out)
                row = re.search(r"\n   wall +(\d+\.\d{3})  \[\d+\.\d{3}, \d+\.\d{3}\] "
                                r"\(99% interval, 16 trials\)  (\w+)\n", out)
                self.assertIsNotNone(row, out)
                self.assertEqual(float(row.group(1)) > 1, word == "slower", out)
                self.assertEqual(row.group(2), word, out)
                self.assertRegex(out, r"\n Verdict: %s \(wall time\)\n$" % word)

    def test_too_few_trials_give_no_verdict_and_say_why(self):
        done = run_ab("--same", "--runs", "4", "--", "/bin/true")
        out = done.stdout.decode()
        self.assertEqual(done.returncode, 0, out)
        reason = "4 trials, fewer than the 5 an interval needs"
        self.assertRegex(out, r"\n   wall +\d+\.\d{3}  no interval: %s  no verdict\n" % reason)
        self.assertTrue(out.endswith(f"\n Verdict: no verdict (wall time): {reason}\n"), out)


class Environments(unittest.TestCase):
    """Both sides' environments are one size, as the processes see them."""

    def test_padding_makes_one_size(self):
        cases = [({}, {}), ({"A": "1"}, {}), ({}, {"LONG": "x" * 300}),
                 ({"A": "1"}, {"B": "22", "C": "333"}), ({"LONG": "x" * 5}, {"L": "x" * 4})]
        for first, second in cases:
            with self.subTest(first=first, second=second):
                a, b = ab_environment.PadToOneSize(first, second)
                self.assertEqual(ab_environment.Footprint(a), ab_environment.Footprint(b))
                self.assertEqual({k: v for k, v in a.items() if k != "KORV_AB_PAD"}, first)
                self.assertEqual({k: v for k, v in b.items() if k != "KORV_AB_PAD"}, second)

    def test_the_program_sees_one_size(self):
        # The program prints its environment's footprint on the stack
        # (strings, their NULs and pointers): the same output on both sides.
        source = ("import os; print(sum(len(k) + len(v) + 2 + 8 "
                  "for k, v in os.environb.items()))")
        cases = [("--same",), ("--env", "X=1"),
                 ("--env", "LONG=" + "y" * 300, "--env", "SHORT=")]
        if LIBRARY:
            cases.append(("--library", LIBRARY))
        for options in cases:
            with self.subTest(options=options[0]):
                done = run_ab("--runs", "2", *options, "--", *python_program(source))
                out = done.stdout.decode()
                self.assertEqual(done.returncode, 0, out)
                self.assertRegex(out, r"Output: the same in all 4 runs \(\d+ bytes of standard "
                                      r"output, exit status 0\)\.")

    def test_each_side_sees_its_own_value(self):
        # The caller's own value of a name that --env sets is side A's only
        # with --same; with --env side A runs without the name. Each run
        # logs what it saw: the untimed run and 2 trials give side A 3 runs,
        # side B 2.
        name = "KORV_AB_TEST_SIDE"
        source = ("import os, sys; open(sys.argv[1], 'a').write("
                  f"repr(os.environ.get('{name}')) + chr(10))")
        cases = [  # (the caller's value, options, what side A sees, what side B sees)
            ("outer", ("--env", f"{name}=inner"), None, "inner"),
            (None, ("--env", f"{name}="), None, ""),
            ("outer", ("--same",), "outer", "outer"),
        ]
        for caller, options, a, b in cases:
            with self.subTest(caller=caller, options=options):
                with tempfile.TemporaryDirectory(prefix="korv-ab-test-") as scratch:
                    log = os.path.join(scratch, "seen")
                    environment = {k: v for k, v in os.environ.items() if k != name}
                    if caller is not None:
                        environment[name] = caller
                    done = run_ab("--runs", "2", *options, "--", *python_program(source), log,
                                  env=environment)
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    with open(log) as file:
                        seen = sorted(file.read().splitlines())
                self.assertEqual(seen, sorted([repr(a)] * 3 + [repr(b)] * 2))


def tree_of(directory):
    """{relative path: contents} of the files under directory."""
    found = {}
    for root, _, files in os.walk(directory):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as file:
                found[os.path.relpath(path, directory)] = file.read()
    return found


def kill_reported(out):
    """Ends the processes the report says were left running (the test's own
    daemons), and returns their ids."""
    line = re.search(r"left running: (.*)", out)
    pids = [int(p) for p in re.findall(r"(\d+) \(", line.group(1))] if line else []
    for pid in pids:
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass
    return pids


def end_all(argv):
    """Ends every process running argv (a daemon's unique words), should
    the report not have named it."""
    for name in os.listdir("/proc"):
        if name.isdigit() and running(int(name), argv):
            try:
                os.kill(int(name), signal.SIGKILL)
            except ProcessLookupError:
                pass


class SharedRuns(unittest.TestCase):
    """COMMAND runs 2N+1 times: what its first run changes, the runs after it
    find; failing runs and processes that outlive a run. Each case a small
    program in a directory of its own; TMPDIR is the test's, and empty at
    the end (the A/B's scratch removed)."""

    def test_runs_in_one_directory(self):
        sh = shutil.which("sh")
        consume = (sh, "-c", "cat in.txt && rm in.txt")
        first_only = (sh, "-c", "if [ -e seen ]; then echo again; else echo first; fi; "
                                "touch seen")
        cases = [
            # (name, files, options, command, status, texts, files after)
            ("consumes its input", {"in.txt": b"data"}, (), consume, 1,
             ["Verdict: no verdict: COMMAND behaves otherwise after its first run: the "
              "untimed first run ended with exit status 0, the timed runs with exit status 1",
              "--scratch DIR runs each in a fresh copy of DIR"], {}),
            ("consumes a fresh copy", {"in.txt": b"data"}, ("--scratch", "."), consume, 0,
             [" Working directory: a fresh copy of ", "Output: the same in all 4 runs "
              "(4 bytes of standard output, exit status 0)."], {"in.txt": b"data"}),
            ("prints otherwise after its first run", {}, (), first_only, 1,
             ["Verdict: no verdict: COMMAND behaves otherwise after its first run: its "
              "standard output (6 bytes) is not that of any timed run (6 bytes on side A)"],
             {"seen": b""}),
            ("appends to a file", {}, (), (sh, "-c", "echo x >> counter.txt"), 0,
             ["changed while COMMAND ran: counter.txt\n   --scratch DIR runs each in a fresh "
              "copy of DIR"], {"counter.txt": b"x\n" * 5}),
            ("crashes in every run", {}, (), python_program("import os; os.abort()"), 1,
             ["Verdict: no verdict: COMMAND failed in every run (signal 6)"], {}),
            ("fails in every run", {}, (), (sh, "-c", "exit 3"), 1,
             ["Verdict: no verdict: COMMAND failed in every run (exit status 3)"], {}),
            ("a FIFO cannot be copied", {"pipe": None}, ("--scratch", "."), consume, 1,
             ["--scratch ", "pipe is not a regular file, a directory or a link; "
              "COMMAND not run"], {}),
            ("leaves a daemon", {}, (), (sh, "-c", "sleep 2417 & echo started"), 0,
             ["!!! 5 processes that COMMAND started outlived it, after 5 of 5 runs, and "
              "are left running: "], {}),
        ]
        if shutil.which("setsid"):
            cases.append(("leaves a daemon in its own session", {}, (),
                          (sh, "-c", "setsid sleep 2418 & echo started"), 0,
                          ["!!! 5 processes that COMMAND started outlived it"], {}))
        for seconds in ("2417", "2418"):
            self.addCleanup(end_all, ["sleep", seconds])
        for name, files, options, command, status, texts, after in cases:
            with self.subTest(case=name):
                directory = tempfile.mkdtemp(prefix="korv-ab-test-")
                self.addCleanup(shutil.rmtree, directory)
                work, temporary = os.path.join(directory, "work"), os.path.join(directory, "tmp")
                os.mkdir(work)
                os.mkdir(temporary)
                for file, data in files.items():
                    if data is None:
                        os.mkfifo(os.path.join(work, file))
                    else:
                        with open(os.path.join(work, file), "wb") as f:
                            f.write(data)
                done = run_ab("--same", "--runs", "2", *options, "--", *command, cwd=work,
                              env=dict(os.environ, TMPDIR=temporary))
                out, err = done.stdout.decode(), done.stderr.decode()
                pids = kill_reported(out)
                self.assertEqual(done.returncode, status, out + err)
                for text in texts:
                    self.assertIn(text, out + err)
                self.assertNotIn("Traceback", err)
                self.assertEqual(len(pids), 5 if "daemon" in name else 0, out)
                if not options:
                    self.assertIn(f"COMMAND runs 5 times in {work}: what one run changes", err)
                if "pipe" not in files:
                    self.assertEqual(tree_of(work), after)
                self.assertEqual(os.listdir(temporary), [])


def running(pid, argv):
    """Whether process pid is running argv (a pid that was reused is not)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as file:
            return file.read() == b"".join(a.encode() + b"\0" for a in argv)
    except OSError:
        return False


def end_if_running(pid, argv):
    if running(pid, argv):
        os.kill(pid, signal.SIGKILL)


class Interruption(unittest.TestCase):
    """INT, TERM and HUP sent to a real scripts/ab while a run is under way:
    the run's process group stopped, the scratch removed, one line, the
    status 128 + the signal."""

    def test_a_signal_stops_the_run(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                directory = tempfile.mkdtemp(prefix="korv-ab-test-")
                self.addCleanup(shutil.rmtree, directory)
                temporary = os.path.join(directory, "tmp")
                os.mkdir(temporary)
                pidfile = os.path.join(directory, "pid")
                # The run writes its id and its job's, then becomes a sleep
                # that only a signal ends; the job (which a shell starts
                # with INT ignored) is in the run's group too.
                command = ("sh", "-c", f"sleep 2419 & echo $$ $! > {pidfile}.new && "
                                       f"mv {pidfile}.new {pidfile} && exec sleep 2420")
                ab = subprocess.Popen([AB, "--same", "--runs", "3", "--", *command],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      env=dict(os.environ, TMPDIR=temporary))
                while not os.path.exists(pidfile) and ab.poll() is None:
                    time.sleep(0.01)
                self.assertIsNone(ab.poll(), "ab ended before its first run was under way")
                with open(pidfile) as file:
                    run, job = (int(word) for word in file.read().split())
                sleeps = [(run, ["sleep", "2420"]), (job, ["sleep", "2419"])]
                for pid, argv in sleeps:  # should the A/B leave them
                    self.addCleanup(end_if_running, pid, argv)
                ab.send_signal(number)
                out, err = ab.communicate(timeout=60)
                self.assertEqual(ab.returncode, 128 + number, err)
                self.assertEqual(err.decode().splitlines()[-1],
                                 f"ab: stopped by {number.name} after 0 of 7 runs; no verdict")
                self.assertNotIn(b"Traceback", err)
                self.assertEqual(out, b"")
                self.assertEqual(os.listdir(temporary), [])
                # The run (sh, then its sleep) ended, and its job too.
                self.assertFalse(any(running(pid, argv) for pid, argv in sleeps), sleeps)

    def test_a_killed_ab_leaves_its_scratch_to_the_next(self):
        """KILL cannot be caught: the next A/B removes what the killed one
        left, and not the scratch of one still running."""
        directory = tempfile.mkdtemp(prefix="korv-ab-test-")
        self.addCleanup(shutil.rmtree, directory)
        temporary = os.path.join(directory, "tmp")
        os.mkdir(temporary)
        pidfile = os.path.join(directory, "pid")
        environment = dict(os.environ, TMPDIR=temporary)
        command = ("sh", "-c", f"echo $$ > {pidfile}.new && mv {pidfile}.new {pidfile} && "
                               "exec sleep 2421")
        ab = subprocess.Popen([AB, "--same", "--runs", "2", "--", *command],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=environment)
        self.addCleanup(lambda: ab.poll() is None and ab.kill())
        while not os.path.exists(pidfile) and ab.poll() is None:
            time.sleep(0.01)
        self.assertIsNone(ab.poll(), "ab ended before its first run was under way")
        with open(pidfile) as file:
            self.addCleanup(end_if_running, int(file.read()), ["sleep", "2421"])
        left = os.listdir(temporary)
        self.assertEqual(len(left), 1, left)
        self.assertRegex(left[0], r"^korv-ab-\d+-\d+-\d+-[a-z0-9_]{8}$")
        short = ("--same", "--runs", "2", "--", "sh", "-c", "sleep 0.2")
        for killed in (False, True):
            if killed:
                ab.kill()
                ab.wait()
                self.assertEqual(os.listdir(temporary), left)
            done = run_ab(*short, env=environment)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(os.listdir(temporary), [] if killed else left)


def loader_or_skip(case):
    """The host's dynamic loader, when it can show a setting in effect."""
    loader = glibc_settings.FindLoader(sys.executable)
    try:
        if loader is None:
            raise glibc_settings.SettingsError("no GNU dynamic loader")
        glibc_settings.ListDiagnostics(loader)
        return loader
    except glibc_settings.SettingsError as error:
        case.skipTest(f"the C library cannot show its settings here: {error}")


class Settings(unittest.TestCase):
    """GLIBC_TUNABLES for side B: refused when the C library would ignore
    it, shown in effect otherwise."""

    def setUp(self):
        self.loader = loader_or_skip(self)
        self.scratch = tempfile.mkdtemp(prefix="korv-ab-test-")
        self.addCleanup(shutil.rmtree, self.scratch)

    def test_a_setting_in_effect_on_a_program_that_copies(self):
        # The lowest threshold the C library takes is the host's (one above
        # the minimum its loader lists: 257 with AVX2, 513 with AVX-512).
        # Python slices copy with memcpy; the 3000-byte slices lie above it,
        # so the setting moves those copies to rep movsb.
        lowest = glibc_settings.ListTunables(self.loader)[REP_MOVSB].minimum + 1
        source = "d = bytes(range(256)) * 64; print(sum(len(d[i:i + 3000]) for i in range(5000)))"
        done = run_ab("--runs", "5", "--env", f"{TUNABLES}={REP_MOVSB}={lowest}", "--",
                      *python_program(source), cwd=self.scratch)
        out = done.stdout.decode()
        self.assertEqual(done.returncode, 0, out + done.stderr.decode())
        self.assertIn(f" Side B: {TUNABLES}={REP_MOVSB}={lowest}\n   in effect for ", out)
        self.assertRegex(out, f"{REP_MOVSB}={lowest}: " + r"x86\.cpu_features\.rep_movsb_threshold "
                              r"0x[0-9a-f]+ by default, " + f"{lowest:#x} under the setting "
                              r"\(ld\.so --list-diagnostics\)")
        self.assertIn(" With / without (geometric mean of the trials' ratios):", out)
        self.assertIsNotNone(re.search(kVerdictRow, out), out)
        self.assertIn("Output: the same in all 10 runs (9 bytes of standard output, "
                      "exit status 0).", out)
        self.assertEqual(os.listdir(self.scratch), [])

    def test_settings_the_library_ignores_are_refused_before_any_run(self):
        minimum = glibc_settings.ListTunables(self.loader)[REP_MOVSB].minimum
        cases = [
            (f"{REP_MOVSB}={minimum}", f"{REP_MOVSB}={minimum} is not above the minimum"),
            (f"{REP_MOVSB}=many", "is not a number"),
            ("glibc.cpu.x86_no_such_threshold=4096", "has no tunable glibc.cpu.x86_no_such"),
            ("glibc.cpu.hwcaps=No_Such_Feature", "glibc.cpu.hwcaps=No_Such_Feature changes "
             "nothing"),
            ("glibc.malloc.check=9", "glibc.malloc.check=9 lies outside 0x0..0x3"),
            (f"{REP_MOVSB}=4097:glibc.malloc.arena_max=0", "glibc.malloc.arena_max=0 lies "
             "outside"),
            ("", "sets no tunable"),
        ]
        ran = os.path.join(self.scratch, "ran")
        for value, text in cases:
            with self.subTest(value=value):
                done = run_ab("--env", f"{TUNABLES}={value}", "--", "/usr/bin/touch", ran)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertTrue(done.stderr.startswith(b"ab: not run: "), done.stderr)
                self.assertIn(text, done.stderr.decode())
                self.assertEqual(done.stdout, b"")
                self.assertFalse(os.path.exists(ran))

    def test_secure_execution_is_refused(self):
        if os.getuid() == 0:
            # A set-user-ID copy owned by another user: the kernel starts it
            # in secure-execution mode for root too.
            program = os.path.join(self.scratch, "true")
            shutil.copy("/bin/true", program)
            os.chown(program, 65534, -1)
            os.chmod(program, 0o4755)
        else:
            owned = [p for p in ("/usr/bin/passwd", "/bin/su", "/usr/bin/su")
                     if os.path.exists(p) and os.stat(p).st_mode & 0o4000
                     and os.stat(p).st_uid != os.getuid()]
            if not owned:
                self.skipTest("no set-user-ID program of another user here")
            program = owned[0]
        done = run_ab("--env", f"{TUNABLES}={REP_MOVSB}=4097", "--", program)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("runs in secure-execution mode (it is set-user-ID): the C library "
                      "ignores GLIBC_TUNABLES there", done.stderr.decode())
        self.assertEqual(done.stdout, b"")

    def test_a_static_program_takes_the_setting(self):
        ldconfig = "/sbin/ldconfig"
        if not os.path.exists(ldconfig):
            self.skipTest("no /sbin/ldconfig")
        with open(ldconfig, "rb") as file:
            data = file.read()
        if b"ld-linux" in data[:4096] or TUNABLES.encode() not in data:
            self.skipTest("/sbin/ldconfig is not a static program with the tunables here")
        done = run_ab("--runs", "1", "--env", f"{TUNABLES}={REP_MOVSB}=4097", "--", ldconfig,
                      "--version")
        out = done.stdout.decode()
        self.assertEqual(done.returncode, 0, out)
        self.assertIn("/sbin/ldconfig is statically linked: its own copy of the C library "
                      "reads GLIBC_TUNABLES too", out)


def FakeRun(wall):
    return ab.Run(wall, wall, 0, "d", 0, 0, b"")


class Sequential(unittest.TestCase):
    """The A/B's trials until decided: its rule's error rate and power in
    simulation, where it stops, and both sides at once."""

    def Simulate(self, plan, ratio, spread, runs, seed):
        chooser = random.Random(seed)
        words = []
        for _ in range(runs):
            logs = [math.log(ratio) + chooser.gauss(0, spread) for _ in range(plan.looks[-1])]
            words.append(paired_stats.Decide(logs, plan).verdict)
        return words

    def test_the_rule_keeps_its_error_rate_and_tells_a_tenth(self):
        cases = [  # (program seconds, schedule)
            (2.0, ab.kAlternate), (0.2, ab.kAlternate), (2.0, ab.kDuet)]
        for seconds, schedule in cases:
            with self.subTest(seconds=seconds, schedule=schedule):
                plan = ab.SequentialPlan(seconds, ab.kDefaultBudget, schedule)
                self.assertGreaterEqual(plan.looks[0], ab.kFirstLook)
                words = self.Simulate(plan, 1.0, 0.05, 2000, 1)
                wrong = sum(w in ("faster", "slower") for w in words) / len(words)
                # At most the level's 1%, and three standard errors of 2000 draws.
                self.assertLessEqual(wrong, 0.01 + 3 * math.sqrt(0.01 * 0.99 / 2000))
                # A 10% gain at the spread of a 2-second program on a busy host.
                told = self.Simulate(plan, 0.9, 0.03, 500, 2)
                self.assertGreaterEqual(told.count("faster") / len(told), 0.9)
        # A shorter program gets more trials from the same budget.
        self.assertGreater(ab.SequentialPlan(0.2, 240, ab.kAlternate).looks[-1],
                           ab.SequentialPlan(2.0, 240, ab.kAlternate).looks[-1])

    def test_trials_stop_at_the_first_look_that_decides_or_the_budget(self):
        walls = iter(range(1, 10000))
        def Trial(program, command, sides, scratch, rng, schedule, number, place=None):
            a = 1.0 + next(walls) * 1e-6
            return (FakeRun(a), FakeRun(a * 0.8)), 0
        original = ab.OneTrial
        ab.OneTrial = Trial
        self.addCleanup(setattr, ab, "OneTrial", original)
        plan = paired_stats.DefaultPlan(8, 60)
        trials, _, decision = ab.SequentialTrials(None, None, None, None, None, plan,
                                                  time.monotonic() + 1000, 0.05, ab.kAlternate)
        self.assertEqual((len(trials), decision.verdict), (8, "faster"))
        self.assertIn("decided at look 1", decision.stopped)
        trials, _, decision = ab.SequentialTrials(None, None, None, None, None, plan,
                                                  time.monotonic() - 1, 0.05, ab.kAlternate)
        self.assertEqual((len(trials), decision.verdict), (1, "cannot tell"))
        self.assertEqual(decision.stopped, "the budget was spent")

    def test_a_duet_runs_both_sides_at_once_on_halves_of_the_processors(self):
        if len(os.sched_getaffinity(0)) < 2:
            self.skipTest("a duet needs two processors")
        source = "import os; print(sorted(os.sched_getaffinity(0)))"
        done = run_ab("--same", "--schedule", "duet", "--runs", "4", "--",
                      *python_program(source))
        out = done.stdout.decode()
        self.assertEqual(done.returncode, 0, out)
        self.assertIn(" 4 trials, each both sides at once on halves of the processors, swapped "
                      "with the start order every trial (side B on the first half and started "
                      "first in 2)", out)
        # Each side saw its own half, so the outputs differ from trial to trial.
        self.assertIn("Standard output varies from run to run on side A too", out)
        halves = ab.CpuSets(sorted(os.sched_getaffinity(0)))
        self.assertFalse(halves[0] & halves[1])


if __name__ == "__main__":
    sys.exit(RunGroup(__name__, __doc__))
