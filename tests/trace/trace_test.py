"""Tests of scripts/trace and its preloaded library, on trace_subject and on
programs of the system.

Usage: trace_test.py GROUP   (a test class name; exits 77 when every case
of the group was skipped)
Environment: KORV_TRACE (the script), KORV_TRACE_LIBRARY (the built
library), KORV_TRACE_SUBJECT (trace_subject).
"""

import json
import os
import pwd
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from test_group import RunGroup

TRACE = os.environ.get("KORV_TRACE") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "trace")
LIBRARY = os.environ.get("KORV_TRACE_LIBRARY", "")
SUBJECT = os.environ.get("KORV_TRACE_SUBJECT", "")


class TraceCase(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="korv-trace-test-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.profilePath = os.path.join(self.work, "profile.json")

    def Run(self, command, out=None, env=None, stdin=None, wrap=(), library=None, **kw):
        """(returncode, stdout, stderr) of the traced command; out=False:
        the default profile; wrap: words before the script's (unshare)."""
        where = [] if out is False else ["--out", out or self.profilePath]
        arguments = [*wrap, TRACE, "--library", library or LIBRARY, *where, "--", *command]
        done = subprocess.run(arguments, capture_output=True, env=env, cwd=self.work,
                              stdin=stdin if stdin is not None else subprocess.DEVNULL, **kw)
        return done.returncode, done.stdout, done.stderr.decode()

    def Untraced(self, command, env=None):
        done = subprocess.run(command, capture_output=True, env=env, cwd=self.work,
                              stdin=subprocess.DEVNULL)
        return done.returncode, done.stdout

    def Profile(self):
        with open(self.profilePath) as f:
            return json.load(f)

    def SizeCalls(self, routine, size, profile=None):
        sizes = dict((profile or self.Profile())["routines"][routine]["sizes"])
        return sizes.get(size, 0)

    def AssertSameAsUntraced(self, command):
        """The traced run's status and output are the untraced run's."""
        status, stdout, _ = self.Run(command)
        self.assertEqual((status, stdout), self.Untraced(command))
        return status


class Counts(TraceCase):
    def test_every_routine_size_alignment_and_overlap_is_counted(self):
        status, stdout, stderr = self.Run([SUBJECT, "counts"])
        self.assertEqual(status, 0, stderr)
        profile = self.Profile()
        r = profile["routines"]
        self.assertEqual(self.SizeCalls("memcpy", 3001, profile), 1000)
        self.assertEqual(self.SizeCalls("memcpy", 2999, profile), 1)  # before the constructor
        self.assertGreaterEqual(
            {(d, s): c for d, s, c in r["memcpy"]["alignment"]}.get((17, 43), 0), 1000)
        self.assertEqual(self.SizeCalls("memmove", 333, profile), 100)
        self.assertGreaterEqual(r["memmove"]["overlappingCalls"], 40)
        self.assertLess(r["memmove"]["overlappingCalls"], 60)
        self.assertIn([524289, 1048576, 7, 7 * 777777], r["__memcpy_chk"]["largeSizes"])
        self.assertEqual(self.SizeCalls("__memmove_chk", 3333, profile), 11)
        self.assertEqual(self.SizeCalls("mempcpy", 0, profile), 13)
        self.assertEqual(self.SizeCalls("__mempcpy_chk", 4096, profile), 17)
        every = r["all"]
        self.assertEqual(every["calls"], sum(r[n]["calls"] for n in r if n != "all"))
        self.assertEqual(every["bytes"], sum(r[n]["bytes"] for n in r if n != "all"))
        self.assertGreaterEqual(every["bytes"], 1000 * 3001 + 100 * 333 + 7 * 777777
                                + 11 * 3333 + 17 * 4096)
        self.assertEqual(sum(c for _, _, c in every["alignment"]), every["calls"])
        self.assertEqual(profile["command"], [SUBJECT, "counts"])
        self.assertEqual((profile["exitStatus"], profile["signal"]), (0, None))
        self.assertEqual(len(profile["processes"]), 1)
        self.assertEqual(os.path.realpath(profile["processes"][0]["program"]),
                         os.path.realpath(SUBJECT))
        self.assertEqual(stdout, self.Untraced([SUBJECT, "counts"])[1])

    def test_summary_names_classes_sizes_alignment_and_overlap(self):
        _, _, stderr = self.Run([SUBJECT, "counts"])
        self.assertRegex(stderr, r"trace: 1 process, [\d,]+ calls")
        for label in ("0", "1-16", "17-64", "65-256", "257-4096", "larger"):
            self.assertRegex(stderr, rf"\n {label} +[\d,]+ +[\d.]+% +[\d.]+%\n")
        self.assertRegex(stderr, r"most frequent sizes: 3001 B [\d.]+%")
        self.assertIn("alignment (addresses mod 16): both aligned", stderr)
        self.assertRegex(stderr, r"overlapping memmove calls: \d+ of 1\d\d \(")
        self.assertIn(f"profile: {self.profilePath}", stderr)
        if shutil.which("gnuplot"):
            chart = self.profilePath[:-len(".json")] + ".png"
            self.assertIn(f"histogram: {chart}", stderr)
            with open(chart, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_classes_above_the_exact_sizes_end_at_powers_of_two(self):
        self.AssertSameAsUntraced([SUBJECT, "edges"])
        r = self.Profile()["routines"]["memcpy"]
        self.assertEqual(self.SizeCalls("memcpy", 4096), 3)
        large = {(low, high): (calls, bytes_) for low, high, calls, bytes_ in r["largeSizes"]}
        self.assertEqual(large.get((4097, 8192)), (6, 3 * (4097 + 8192)))
        self.assertEqual(large.get((8193, 16384)), (6, 3 * (8193 + 16384)))
        self.assertEqual(large.get((16385, 32768)), (3, 3 * 16385))

    def test_threads_lose_no_count(self):
        self.AssertSameAsUntraced([SUBJECT, "threads", "8"])
        self.assertEqual(self.SizeCalls("memcpy", 1234), 80000)


class ProcessEndings(TraceCase):
    """Counts survive fork, exec, signals, _exit and a closed stderr, and the
    command's status, output and signal are its own."""

    def test_fork_counts_each_process(self):
        self.assertEqual(self.AssertSameAsUntraced([SUBJECT, "fork"]), 0)
        profile = self.Profile()
        self.assertEqual(self.SizeCalls("memcpy", 2002, profile), 800)
        counts = sorted(p["calls"] for p in profile["processes"])
        self.assertEqual(len(counts), 2)
        pids = {p["pid"]: p["parentPid"] for p in profile["processes"]}
        self.assertEqual(len(set(pids)), 2)
        self.assertTrue(any(parent in pids for parent in pids.values()))

    def test_exec_keeps_both_images(self):
        self.assertEqual(self.AssertSameAsUntraced([SUBJECT, "exec"]), 0)
        profile = self.Profile()
        self.assertEqual(self.SizeCalls("memcpy", 1501, profile), 100)
        self.assertEqual(self.SizeCalls("memcpy", 3001, profile), 1000)
        self.assertEqual(self.SizeCalls("memcpy", 2999, profile), 2)  # one per image
        self.assertEqual(len(profile["processes"]), 2)
        self.assertEqual(len({p["pid"] for p in profile["processes"]}), 1)

    def test_endings(self):
        cases = [  # (arguments, expected status, size, copies)
            (["signal", "SIGPIPE"], -signal.SIGPIPE, 2500, 200),
            (["signal", "SIGSEGV"], -signal.SIGSEGV, 2500, 200),
            (["exit", "0"], 0, 1700, 150),
            (["exit", "42"], 42, 1700, 150),
            (["no-stderr"], 0, 1900, 250),
        ]
        for arguments, expected, size, copies in cases:
            with self.subTest(arguments=arguments):
                status = self.AssertSameAsUntraced([SUBJECT, *arguments])
                self.assertEqual(status, expected)
                profile = self.Profile()
                self.assertEqual(self.SizeCalls("memcpy", size, profile), copies)
                if expected < 0:
                    self.assertEqual(profile["signal"], signal.Signals(-expected).name)
                    self.assertIsNone(profile["exitStatus"])
                else:
                    self.assertEqual(profile["exitStatus"], expected)

    def test_real_programs_in_a_pipeline(self):
        """gzip's bytes, sort's lines, and a shell pipeline whose writer dies
        of SIGPIPE."""
        gzip = shutil.which("gzip")
        if gzip is None:
            self.skipTest("gzip is not installed")
        text = os.path.join(self.work, "text")
        with open(text, "wb") as f:
            for i in range(20000):
                f.write(b"line %d of a text that gzip can squeeze %d\n" % (i, i * i))
        self.AssertSameAsUntraced([gzip, "-9", "-c", text])
        self.assertGreater(self.Profile()["routines"]["all"]["calls"], 0)
        sort = shutil.which("sort")
        if sort is not None:  # threads of its own with --parallel
            self.AssertSameAsUntraced([sort, "--parallel=4", "-S", "1M", "-r", text])
            self.assertGreater(self.Profile()["routines"]["all"]["calls"], 0)
        pipeline = ["/bin/sh", "-c", f"{gzip} -1 -c {text} | {gzip} -d | head -c 100"]
        self.AssertSameAsUntraced(pipeline)
        self.assertGreaterEqual(len(self.Profile()["processes"]), 3)


class Failures(TraceCase):
    def test_missing_command_is_127_and_unrunnable_126(self):
        status, stdout, stderr = self.Run(["no-such-command-korv"])
        self.assertEqual((status, stdout), (127, b""))
        self.assertIn("trace: no-such-command-korv: command not found", stderr)
        plain = os.path.join(self.work, "plain")
        open(plain, "w").close()
        status, _, stderr = self.Run([plain])
        self.assertEqual(status, 126, stderr)

    def test_failing_command_keeps_its_status_and_profile(self):
        status, _, _ = self.Run([SUBJECT, "exit", "3"])
        self.assertEqual(status, 3)
        self.assertEqual(self.Profile()["exitStatus"], 3)
        self.assertEqual(self.SizeCalls("memcpy", 1700), 150)

    def test_unwritable_profile_is_refused_before_the_command(self):
        marker = os.path.join(self.work, "started")
        cases = [os.path.join(self.work, "no-such-directory", "p.json"), self.work]
        for out in cases:
            with self.subTest(out=out):
                status, _, stderr = self.Run([SUBJECT, "touch", marker], out=out)
                self.assertEqual(status, 125)
                self.assertIn("cannot write the profile", stderr)
                self.assertFalse(os.path.exists(marker))

    def test_static_program_records_nothing_and_says_why(self):
        ldconfig = "/sbin/ldconfig"
        readelf = shutil.which("readelf")
        if readelf is None or not os.path.exists(ldconfig):
            self.skipTest("no /sbin/ldconfig, or no readelf (binutils) to see how it is linked")
        headers = subprocess.run([readelf, "-lW", ldconfig], capture_output=True, text=True)
        if headers.returncode != 0 or "INTERP" in headers.stdout:
            self.skipTest("/sbin/ldconfig is not statically linked here")
        status, _, stderr = self.Run([ldconfig, "-p"])
        self.assertEqual(status, self.Untraced([ldconfig, "-p"])[0])
        self.assertIn("trace: no calls recorded: /sbin/ldconfig is statically linked", stderr)
        self.assertEqual(self.Profile()["routines"]["all"]["calls"], 0)

    def test_secure_execution_records_nothing_and_says_why(self):
        if os.geteuid() != 0:
            self.skipTest("making a program setuid to another user needs root")
        try:
            nobody = pwd.getpwnam("nobody").pw_uid
        except KeyError:
            self.skipTest("no user nobody")
        directory = tempfile.mkdtemp(prefix="korv-setuid-", dir="/tmp")
        self.addCleanup(shutil.rmtree, directory, True)
        os.chmod(directory, 0o755)
        program = os.path.join(directory, "subject")
        shutil.copy(SUBJECT, program)
        os.chown(program, nobody, -1)
        os.chmod(program, 0o4755)
        status, stdout, stderr = self.Run([program, "exit", "0"])
        if "no calls recorded" not in stderr and self.Profile()["routines"]["all"]["calls"]:
            self.skipTest(f"{directory} does not honour setuid (a nosuid mount?)")
        self.assertEqual((status, stdout), (0, b"exit 0\n"))
        self.assertIn("no calls recorded", stderr)
        self.assertIn("secure-execution", stderr)

    def test_usage_errors(self):
        for arguments in ([], ["--out"], ["--bogus", "true"]):
            with self.subTest(arguments=arguments):
                done = subprocess.run([TRACE, *arguments], capture_output=True, text=True)
                self.assertEqual(done.returncode, 2)
                self.assertIn("usage: scripts/trace", done.stderr)


class Isolation(TraceCase):
    def test_command_words_and_environment_stay_the_commands(self):
        """COMMAND's own options are not read as the script's; a KORV_TRACE_DIR
        of the caller does not choose the spool; the caller's LD_PRELOAD is kept."""
        decoy = os.path.join(self.work, "decoy")
        os.mkdir(decoy)
        env = dict(os.environ, KORV_TRACE_DIR=decoy,
                   LD_PRELOAD=os.path.realpath("/lib/x86_64-linux-gnu/libm.so.6"))
        command = [SUBJECT, "args", "--out", "x.json", "--", "$(touch y)", "a b"]
        status, stdout, stderr = self.Run(command, env=env)
        self.assertEqual((status, stdout), self.Untraced(command, env=env), stderr)
        self.assertIn(b"[--out][x.json][--][$(touch y)][a b]", stdout)
        self.assertIn(b"libm.so.6", stdout)
        self.assertEqual(os.listdir(decoy), [])
        self.assertFalse(os.path.exists(os.path.join(self.work, "x.json")))
        self.assertFalse(os.path.exists(os.path.join(self.work, "y")))
        self.assertTrue(os.path.exists(self.profilePath))

    def test_spool_directory_is_unlisted_and_removed(self):
        """The command sees a directory that every user of the command may
        write into but nobody else can find (an unguessable name in a
        directory others cannot list), gone afterwards."""
        probe = os.path.join(self.work, "probe.sh")
        with open(probe, "w") as f:
            f.write('#!/bin/sh\nstat -c %a "$KORV_TRACE_DIR" "$KORV_TRACE_DIR/.."\n'
                    'echo "$KORV_TRACE_DIR"\n')
        os.chmod(probe, 0o755)
        status, stdout, _ = self.Run([probe])
        mode, parentMode, directory = stdout.decode().split()
        self.assertEqual((status, mode, parentMode), (0, "1733", "711"))
        self.assertGreaterEqual(len(os.path.basename(directory)), 32)
        self.assertFalse(os.path.exists(os.path.dirname(directory)))


def SmallTmpfs(test, kib):
    """A fresh tmpfs of kib KiB, unmounted afterwards; skips where mount is refused."""
    if os.geteuid() != 0:
        test.skipTest("mounting a small tmpfs needs root")
    point = tempfile.mkdtemp(prefix="korv-tmpfs-", dir=test.work)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={kib}k,mode=1777", "tmpfs", point],
                          capture_output=True, text=True)
    if done.returncode != 0:
        test.skipTest(f"mount refused: {done.stderr.strip()}")
    test.addCleanup(subprocess.run, ["umount", "-l", point], capture_output=True)
    return point


def SmallShm(test, kib):
    """Words that run the rest in a mount namespace with a tmpfs of kib KiB on
    /dev/shm; skips where that is refused."""
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        test.skipTest("a private /dev/shm needs root and unshare (util-linux)")
    wrap = ["unshare", "-m", "sh", "-c",
            f'mount -t tmpfs -o size={kib}k tmpfs /dev/shm && exec "$@"', "sh"]
    done = subprocess.run([*wrap, "true"], capture_output=True, text=True)
    if done.returncode != 0:
        test.skipTest(f"a private /dev/shm is refused here: {done.stderr.strip()}")
    return wrap


def DroppedPrivileges(test):
    """setpriv's words that run the rest as nobody; skips where that cannot be."""
    setpriv = shutil.which("setpriv")
    if os.geteuid() != 0 or setpriv is None:
        test.skipTest("dropping privileges needs root and setpriv (util-linux)")
    words = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]
    if subprocess.run([*words, SUBJECT, "exit", "0"], capture_output=True).returncode != 0:
        test.skipTest(f"user 65534 cannot run {SUBJECT} (a directory it cannot enter?)")
    return words


def LongDirectory(test, length):
    """A directory of this test whose path is about length characters long."""
    path = test.work
    while len(path) < length - 200:
        path = os.path.join(path, "d" * 199)
    path = os.path.join(path, "e" * max(1, length - len(path) - 1))
    os.makedirs(path)
    return path


class Faults(TraceCase):
    """Each case a fault a user met: the command's status and output are the
    untraced ones, no traceback, no file but the trace's own outputs written."""

    def test_faults(self):
        def Plant(name, target):
            os.symlink(target, os.path.join(self.work, name))
            return os.path.join(self.work, name)

        def Victim():
            victim = os.path.join(self.work, "victim")
            with open(victim, "w") as f:
                f.write("keep me\n")
            return victim

        def KeptVictim(victim):
            with open(victim) as f:
                self.assertEqual(f.read(), "keep me\n")

        shmOut = "/dev/shm/korv-trace-test-%d.json" % os.getpid()
        self.addCleanup(lambda: [os.unlink(p) for p in (shmOut, shmOut[:-5] + ".png")
                                 if os.path.lexists(p)])
        cases = [
            # (name, setup -> dict(command, out, env, wrap, check))
            ("a TMPDIR on another file system than PROFILE",
             lambda: dict(command=["/bin/sh", "-c", "exit 3"],
                          env=dict(os.environ, TMPDIR="/dev/shm"))),
            ("PROFILE on a tmpfs",
             lambda: dict(command=[SUBJECT, "exit", "3"], out=shmOut,
                          check=lambda: self.assertTrue(os.path.isfile(shmOut)))),
            ("killed by SIGKILL",
             lambda: dict(command=["/bin/sh", "-c", "kill -KILL $$"], signal="SIGKILL")),
            ("a real-time signal",
             lambda: dict(command=[sys.executable, "-c", "import os; os.kill(os.getpid(), 35)"],
                          signal="SIGRTMIN+1")),
            ("another real-time signal",
             lambda: dict(command=[sys.executable, "-c", "import os; os.kill(os.getpid(), 40)"],
                          signal="SIGRTMIN+6")),
            ("an execve of a null path", lambda: dict(command=[SUBJECT, "exec-null"])),
            ("a stray file in the counts directory",
             lambda: dict(command=["/bin/sh", "-c", 'echo x > "$KORV_TRACE_DIR/notes.counts"']
                          )),
            ("a planted link at the default PROFILE", lambda: (lambda victim: dict(
                command=[SUBJECT, "exit", "0"], out=False,
                setup=Plant("copy-profile.json", victim),
                check=lambda: (KeptVictim(victim), self.assertFalse(os.path.islink(
                    os.path.join(self.work, "copy-profile.json"))))))(Victim())),
            ("a dangling link as PROFILE", lambda: (lambda link: dict(
                command=[SUBJECT, "exit", "0"], out=link,
                check=lambda: (self.assertFalse(os.path.lexists(os.path.join(self.work, "made"))),
                               self.assertFalse(os.path.islink(link)))))(
                Plant("dangling.json", os.path.join(self.work, "made")))),
            ("a full TMPDIR", lambda: dict(
                command=[SUBJECT, "fork"], env=dict(os.environ, TMPDIR=SmallTmpfs(self, 40)),
                check=lambda: self.assertEqual(self.SizeCalls("memcpy", 2002), 800))),
            ("no room for the counts", lambda: dict(
                command=["/bin/sh", "-c", f"{SUBJECT} fork; {SUBJECT} exit 4"],
                wrap=SmallShm(self, 600), status=4,
                check=lambda: self.assertTrue(self.Profile()["uncounted"]))),
            ("a TMPDIR of 3,050 characters", lambda: dict(
                command=[SUBJECT, "fork"], env=dict(os.environ, TMPDIR=LongDirectory(self, 3050)),
                check=lambda: self.assertEqual(self.SizeCalls("memcpy", 2002), 800))),
            # The child's first copy cannot make its counts file (ENOTDIR):
            # the program's errno survives that.
            ("a counts directory that is a regular file", lambda: (lambda victim: dict(
                command=[shutil.which("env") or "/usr/bin/env", f"KORV_TRACE_DIR={victim}",
                         SUBJECT, "errno"],
                check=lambda: KeptVictim(victim)))(Victim())),
            ("a command that drops root's privileges", lambda: dict(
                command=[*DroppedPrivileges(self), SUBJECT, "fork"],
                check=lambda: self.assertEqual(self.SizeCalls("memcpy", 2002), 800))),
        ]
        for name, Make in cases:
            with self.subTest(name):
                for old in (self.profilePath, self.profilePath[:-len(".json")] + ".png"):
                    if os.path.lexists(old):
                        os.unlink(old)
                case = Make()
                env = case.get("env")
                before = sorted(os.listdir(self.work))
                status, stdout, stderr = self.Run(case["command"], out=case.get("out"), env=env,
                                                  wrap=case.get("wrap", ()))
                untraced = self.Untraced(case["command"], env=env)
                if "wrap" in case:  # the traced run's /dev/shm is not the untraced run's
                    self.assertEqual(status, case["status"], stderr)
                else:
                    self.assertEqual((status, stdout), untraced, stderr)
                self.assertNotIn("Traceback", stderr)
                profilePath = {None: self.profilePath, False: os.path.join(
                    self.work, "copy-profile.json")}.get(case.get("out"), case.get("out"))
                with open(profilePath) as f:
                    profile = json.load(f)
                self.assertEqual(profile["signal"], case.get("signal"))
                self.assertIn("profile: ", stderr)
                outputs = {os.path.basename(profilePath), os.path.basename(
                    profilePath[:-len(".json")] + ".png")}
                self.assertLessEqual(set(os.listdir(self.work)) - set(before), outputs)
                if "check" in case:
                    case["check"]()


class Spool(TraceCase):
    """The counts directory: only COMMAND's processes count, whatever else
    finds it; what is planted there is read without waiting on it; what a
    killed trace leaves is removed by the next one."""

    def Waiting(self, wrap=()):
        """A trace of a shell that prints its pid and the spool, then waits
        for a line on its input: (the trace's Popen, shell pid, spool)."""
        script = 'echo "$$ $KORV_TRACE_DIR"; read line; exit 0'
        trace = subprocess.Popen([TRACE, "--library", LIBRARY, "--out", self.profilePath, "--",
                                  *wrap, "/bin/sh", "-c", script], cwd=self.work,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        self.addCleanup(lambda: trace.poll() is None and trace.kill())
        pid, spool = trace.stdout.readline().decode().split()
        return trace, int(pid), spool

    def Finish(self, trace):
        """(status, stderr) once the waiting shell has been let go; the
        timeout only keeps a hung trace from hanging the suite."""
        trace.stdin.close()
        trace.stdout.close()
        stderr = trace.stderr.read().decode()
        trace.stderr.close()
        return trace.wait(timeout=300), stderr

    def Foreign(self, spool, wrap=(), pid=None):
        """trace_subject's 1000 copies of 3001 bytes, by a process outside
        the traced tree that loads the library into the spool: given its
        name, or reading it from the environment of process pid."""
        env = dict(os.environ, LD_PRELOAD=LIBRARY)
        if pid is None:
            command = [SUBJECT, "counts"]
            env["KORV_TRACE_DIR"] = spool
        else:
            command = [shutil.which("python3", path="/usr/bin:/bin") or sys.executable, "-c",
                       "import os, sys\n"
                       f"words = open('/proc/{pid}/environ', 'rb').read().split(b'\\0')\n"
                       "spool = [w[15:] for w in words if w.startswith(b'KORV_TRACE_DIR=')][0]\n"
                       f"os.execve({SUBJECT!r}, [{SUBJECT!r}, 'counts'], "
                       "dict(os.environ, KORV_TRACE_DIR=spool.decode()))"]
        done = subprocess.run([*wrap, *command], env=env, capture_output=True, cwd="/")
        self.assertEqual(done.returncode, 0, done.stderr)

    def Trace(self, command):
        """self.Run with a guard against a trace that hangs."""
        return self.Run(command, timeout=300)

    def test_spool(self):
        def OutsideProcess():
            trace, pid, spool = self.Waiting()
            self.Foreign(spool)
            status, stderr = self.Finish(trace)
            self.assertEqual(status, 0, stderr)
            self.assertEqual(self.SizeCalls("memcpy", 3001), 0)
            self.assertRegex(stderr, r"ignored: 1 counts file \([\d,]+ calls\) of processes "
                             rf"outside the traced tree, \d+-0\.counts .*pid {pid}\)")
            self.assertNotIn("caution", stderr)
            self.assertTrue(self.Profile()["processes"])

        def ProcessOfTheDroppedUser():
            words = DroppedPrivileges(self)
            trace, pid, spool = self.Waiting(wrap=words)
            self.Foreign(spool, wrap=words, pid=pid)
            status, stderr = self.Finish(trace)
            self.assertEqual(status, 0, stderr)
            self.assertEqual(self.SizeCalls("memcpy", 3001), 0)
            self.assertRegex(stderr, r"ignored: 1 counts file ")
            self.assertRegex(stderr, r"caution: processes of COMMAND ran as uid 65534\b.*"
                             "add counts under a pid of this trace")

        def ChildOfAnUntracedProgram():
            """A shell that runs without the library between COMMAND and a
            process that loads it: the chain goes through the shell."""
            inner = f"LD_PRELOAD={LIBRARY} {SUBJECT} counts; :"
            status, _, stderr = self.Trace(["/bin/sh", "-c", f'LD_PRELOAD= sh -c "{inner}"; :'])
            self.assertEqual(status, 0, stderr)
            self.assertEqual(self.SizeCalls("memcpy", 3001), 1000)
            self.assertNotIn("ignored", stderr)

        def ExecNoteToAFifo():
            fifo, link = os.path.join(self.work, "fifo"), os.path.join(self.work, "to-fifo")
            script = 'mkfifo "$1" && ln -s "$1" "$2" && ln -s "$2" "$KORV_TRACE_DIR/$$-7.exec"'
            status, _, stderr = self.Trace(["/bin/sh", "-c", script, "sh", fifo, link])
            self.assertEqual(status, 0, stderr)
            self.assertRegex(stderr, rf"not counted: .*{link} \(pid \d+\)")
            self.assertNotIn("Traceback", stderr)

        def KilledTrace():
            trace, _, spool = self.Waiting()
            top = os.path.dirname(spool)
            self.addCleanup(shutil.rmtree, top, True)
            trace.kill()
            trace.wait()
            self.assertTrue(os.path.isdir(top))
            self.Finish(trace)  # lets the shell go, which the kill left behind
            status, _, stderr = self.Trace(["true"])
            self.assertEqual(status, 0, stderr)
            self.assertFalse(os.path.lexists(top))

        def RunningTrace():
            trace, _, spool = self.Waiting()
            status, _, stderr = self.Trace(["true"])
            self.assertEqual(status, 0, stderr)
            self.assertTrue(os.path.isdir(spool))
            status, stderr = self.Finish(trace)
            self.assertEqual(status, 0, stderr)
            self.assertRegex(stderr, r"trace: 1 process, ")
            self.assertFalse(os.path.lexists(os.path.dirname(spool)))

        def LookAlikes():
            """Beside a running trace's spool: directories named as a trace's
            of a process that is gone (or whose pid now belongs to a process
            started at another time) go; a link so named and a directory of
            another user stay."""
            trace, _, spool = self.Waiting()
            base, ours = os.path.split(os.path.dirname(spool))
            namespace = ours.split("-")[2]
            with open("/proc/sys/kernel/pid_max") as f:
                gone = int(f.read()) + 1
            Name = lambda pid, start, letters: os.path.join(  # noqa: E731
                base, f"korv-trace-{namespace}-{pid}-{start}-{letters}")
            removed = [Name(gone, 5, "korvgone"), Name(os.getpid(), 1, "korvused")]
            for path in removed:
                os.mkdir(path)
                os.mkdir(os.path.join(path, "spool"))
            target = os.path.join(self.work, "target")
            os.mkdir(target)
            open(os.path.join(target, "keep"), "w").close()
            kept = [Name(gone, 5, "korvlink")]
            os.symlink(target, kept[0])
            if os.geteuid() == 0:
                kept.append(Name(gone, 5, "korvuser"))
                os.mkdir(kept[-1])
                os.chown(kept[-1], 65534, 65534)
            for path in removed + kept:
                self.addCleanup(lambda p=path: os.unlink(p) if os.path.islink(p)
                                else shutil.rmtree(p, True))
            status, _, stderr = self.Trace(["true"])
            self.assertEqual(status, 0, stderr)
            self.assertEqual([p for p in removed if os.path.lexists(p)], [])
            self.assertEqual([p for p in kept if not os.path.lexists(p)], [])
            self.assertEqual(os.listdir(target), ["keep"])
            self.assertTrue(os.path.isdir(spool))
            self.assertEqual(self.Finish(trace)[0], 0)

        cases = [
            ("counts of a process outside the tree", OutsideProcess),
            ("a process of the user COMMAND drops to, reading its environment",
             ProcessOfTheDroppedUser),
            ("a process started by a program that loaded no library",
             ChildOfAnUntracedProgram),
            ("an .exec note that leads to a FIFO", ExecNoteToAFifo),
            ("the spool of a trace killed by SIGKILL", KilledTrace),
            ("the spool of a trace still running", RunningTrace),
            ("look-alikes of a stale spool", LookAlikes),
        ]
        for name, Case in cases:
            with self.subTest(name):
                for old in (self.profilePath, self.profilePath[:-len(".json")] + ".png"):
                    if os.path.lexists(old):
                        os.unlink(old)
                Case()


class Messages(TraceCase):
    """What the summary says is what happened."""

    def test_messages(self):
        gzip, cp = shutil.which("gzip"), shutil.which("cp")
        text = os.path.join(self.work, "text")
        with open(text, "wb") as f:
            f.write(b"a line to squeeze\n" * 5000)
        static = "/sbin/ldconfig"
        readelf = shutil.which("readelf")
        if readelf is None or not os.path.exists(static) or "INTERP" in subprocess.run(
                [readelf, "-lW", static], capture_output=True, text=True).stdout:
            static = None
        inner = os.path.join(self.work, "inner.json")
        second = os.path.join(self.work, "second-trace.so")
        shutil.copy(LIBRARY, second)
        notexec = os.path.join(self.work, "notexec")
        with open(notexec, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(notexec, 0o644)
        cases = [
            # (name, command, needs, expected in stderr, check of the profile)
            ("overlapping memcpy calls", [SUBJECT, "overlap"], True,
             r"WARNING: 16 of \d+ memcpy calls \([\d.]+%\) copy between overlapping ranges", None),
            ("a static program started by a shell",
             ["/bin/sh", "-c", f"{static} -p > /dev/null; exit 0"], static,
             rf"not counted: 1 program image, {static} \(pid \d+\): {static} is statically "
             "linked", None),
            ("copies the kernel makes", [cp, text, os.path.join(self.work, "copied")], cp,
             r"no calls recorded: .*copy_file_range", "no calls"),
            ("a pipeline of four programs and a shell",
             ["/bin/sh", "-c", f"cat {text} | {gzip} | {gzip} -dc | wc -c"], gzip,
             r"trace: 5 processes, ", None),
            ("a stray file in the counts directory",
             ["/bin/sh", "-c", 'touch "$KORV_TRACE_DIR/notes.counts"'], True,
             r"trace: ignored notes.counts in the counts directory: not a file of the trace "
             "library", None),
            ("a trace inside a trace with another library file",
             [TRACE, "--library", second, "--out", inner, "--", SUBJECT, "counts"], True,
             r"trace: 1 process, ", "inner counts once"),
            # The exec fails (no execute bit, for root too): the note of the
            # program it would have become goes with it.
            ("a shell's exec that fails", ["/bin/sh", "-c", "./notexec; exit 0"], True,
             r"trace: \d+ process(es)?, ", "all counted"),
        ]
        for name, command, needs, expected, check in cases:
            with self.subTest(name):
                if not needs:
                    self.skipTest("not on this host: a program it needs (a statically "
                                  "linked /sbin/ldconfig and readelf, cp, gzip)")
                status, stdout, stderr = self.Run(command)
                if check == "inner counts once":
                    # Before the untraced run, which writes inner.json again.
                    with open(inner) as f:
                        self.assertEqual(self.SizeCalls("memcpy", 3001, json.load(f)), 1000)
                self.assertEqual((status, stdout), self.Untraced(command), stderr)
                self.assertRegex(stderr, expected)
                self.assertNotIn("Traceback", stderr)
                if check == "no calls" and self.Profile()["routines"]["all"]["calls"]:
                    self.skipTest(f"{cp} copies through memcpy here")
                if check == "all counted":
                    self.assertNotIn("not counted", stderr)
                    self.assertEqual(self.Profile()["uncounted"], [])


def Running(pid, argv):
    """Whether process pid runs argv (a reused pid does not)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read() == b"".join(a.encode() + b"\0" for a in argv)
    except OSError:
        return False


def EndIfRunning(pid, argv):
    if Running(pid, argv):
        os.kill(pid, signal.SIGKILL)


# Records a COMMAND as scripts/tune does: its own group, the signals its
# caller's (exit 128 + the signal, "stopped" said).
kRecordForTune = """
import subprocess, sys
from korv.core import interruption
from korv.trace import recorder
out, library, *command = sys.argv[1:]
with interruption.Catching():
    try:
        recorder.Record(command, out, library, print, {"stdin": subprocess.DEVNULL},
                        ownGroup=True)
    except interruption.Interrupted as stop:
        print("stopped by", stop.name)
        sys.exit(stop.status)
"""


class Interruption(TraceCase):
    """scripts/trace survives an INT of its own (the terminal's reaches
    COMMAND too) and passes TERM and HUP on to COMMAND; a trace recorded
    for a caller that handles the signals (scripts/tune) stops COMMAND's
    group instead, its counts removed and nothing written."""

    def Start(self, arguments):
        """(the process, the run's pid, its job's pid, the spool): the run
        is a shell that starts a job and becomes a sleep. The outputs go to
        files, which the job may hold open."""
        pidfile = tempfile.mktemp(dir=self.work)
        command = ["/bin/sh", "-c", f"sleep 2431 & echo $$ $! > {pidfile}.new && "
                                    f"mv {pidfile}.new {pidfile} && exec sleep 2432"]
        self.out = tempfile.TemporaryFile(dir=self.work)
        self.err = tempfile.TemporaryFile(dir=self.work)
        self.addCleanup(self.out.close)
        self.addCleanup(self.err.close)
        process = subprocess.Popen(arguments + command, stdin=subprocess.DEVNULL,
                                   stdout=self.out, stderr=self.err, cwd=self.work)
        while not os.path.exists(pidfile) and process.poll() is None:
            time.sleep(0.01)
        self.assertIsNone(process.poll(), "the trace ended before COMMAND was under way")
        with open(pidfile) as f:
            run, job = (int(word) for word in f.read().split())
        for pid, argv in ((run, ["sleep", "2432"]), (job, ["sleep", "2431"])):
            self.addCleanup(EndIfRunning, pid, argv)
        with open(f"/proc/{job}/environ", "rb") as f:
            environment = dict(item.partition(b"=")[::2] for item in f.read().split(b"\0"))
        return process, run, job, environment[b"KORV_TRACE_DIR"].decode()

    def Outputs(self, process):
        process.wait(timeout=60)
        self.out.seek(0)
        self.err.seek(0)
        return self.out.read(), self.err.read()

    def test_scripts_trace_passes_terminations_on(self):
        for number in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                process, run, job, _ = self.Start(
                    [TRACE, "--library", LIBRARY, "--out", self.profilePath, "--"])
                process.send_signal(signal.SIGINT)  # ignored: COMMAND's to take
                process.send_signal(number)
                _, err = self.Outputs(process)
                self.assertEqual(process.returncode, -number, err)
                self.assertEqual(self.Profile()["signal"], number.name)
                self.assertTrue(Running(job, ["sleep", "2431"]))  # a job of COMMAND's own
                os.kill(job, signal.SIGKILL)

    def test_a_callers_trace_stops_the_group(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                process, run, job, spool = self.Start(
                    [sys.executable, "-c", kRecordForTune, self.profilePath, LIBRARY])
                process.send_signal(number)
                out, err = self.Outputs(process)
                self.assertEqual(process.returncode, 128 + number, err)
                self.assertEqual(out.decode().splitlines()[-1], f"stopped by {number.name}")
                self.assertNotIn(b"Traceback", err)
                self.assertFalse(Running(run, ["sleep", "2432"]))
                self.assertFalse(Running(job, ["sleep", "2431"]))
                self.assertFalse(os.path.exists(os.path.dirname(spool)), spool)
                self.assertFalse(os.path.exists(self.profilePath))


class Library(unittest.TestCase):
    def test_hooks_never_call_the_routines_they_hook(self):
        """A copy made by the library's own code would come back to a hook."""
        objdump = shutil.which("objdump")
        if objdump is None:
            self.skipTest("objdump is not installed (binutils)")
        text = subprocess.run([objdump, "-d", "--no-show-raw-insn", LIBRARY],
                              capture_output=True, text=True, check=True).stdout
        hooks = ("memcpy", "__memcpy_chk", "memmove", "__memmove_chk", "mempcpy", "__mempcpy",
                 "__mempcpy_chk")
        calls = [line for line in text.splitlines()
                 if ("call" in line or "jmp" in line)
                 and any(f"<{h}" in line and ("@plt>" in line or f"<{h}>" in line) for h in hooks)]
        self.assertEqual(calls, [])
        symbols = subprocess.run([objdump, "-T", LIBRARY], capture_output=True, text=True,
                                 check=True).stdout
        exported = {line.split()[-1] for line in symbols.splitlines() if " .text" in line}
        self.assertEqual(exported, set(hooks) | {"execve"})


if __name__ == "__main__":
    sys.exit(RunGroup(__name__, __doc__, whole_file_allowed=True))
