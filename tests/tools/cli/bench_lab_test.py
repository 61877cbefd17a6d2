"""scripts/bench --against, run for real on a small git repository of its
own: this tree's scripts and tools, and a bench/ whose copy_bench is a
stand-in that cmake copies into place. A signal stops every process of the
run and leaves nothing behind; the results directory is replaced as a whole
or left as it was, one run at a time; side B is recorded with its base.

Usage: bench_lab_test.py GROUP
Environment: KORV_SCRIPTS (the scripts/ directory).
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
from test_group import RunGroup  # noqa: E402

SCRIPTS = os.environ.get("KORV_SCRIPTS") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts")
TOP = os.path.dirname(os.path.abspath(SCRIPTS))

# copy_bench's stand-in: lists a few benchmarks of the grid and the mixes,
# or of the thread group, and reports three repetitions of each. With STAND_IN_HOLD
# it notes its pid there and waits for a signal; with STAND_IN_FILL it first
# fills the disk its report goes to, and, as copy_bench does, says nothing
# when the report cannot be written.
kStandIn = r'''#!/usr/bin/env python3
import json, os, sys, time
args = dict(a.split("=", 1) for a in sys.argv[1:] if "=" in a)
group = args["--benchmark_filter"]
routines = ("memcpy", "FastCopy")
names = ([f"threads/{r}/block:65536/real_time/threads:1" for r in routines] if "threads" in group
         else [f"{r}/{w}/bytes:{s}/src_offset:{o}" for r in routines for w in ("fixed", "cyclic")
               for s in (32, 4096) for o in (0, 1)]
         + [f"mix/{m}/{r}" for m in ("uniform_1_64", "uniform_1_256") for r in routines])
if "--benchmark_list_tests" in sys.argv:
    print("\n".join(names))
    sys.exit(0)
if os.environ.get("STAND_IN_HOLD"):
    open(os.path.join(os.environ["STAND_IN_HOLD"], str(os.getpid())), "w").close()
    while True:
        time.sleep(60)
out = args["--benchmark_out"]
if os.environ.get("STAND_IN_FILL"):
    try:
        with open(os.path.join(os.path.dirname(out), "filler"), "wb") as f:
            while True:
                f.write(b"\0" * 65536)
    except OSError:
        pass
entries = [{"name": n, "run_name": n, "run_type": "iteration", "iterations": 1,
            "bytes_per_second": 1e9 * (1 + len(n) % 7 / 10 + k / 100), "cpu_time": 1.0,
            "real_time": 1.0, "time_unit": "ns", "copies_per_iteration": 4096}
           for n in names for k in range(3)]
try:
    with open(out, "w") as f:
        json.dump({"context": {"date": "now", "host_name": "fixture", "num_cpus": 2},
                   "benchmarks": entries}, f)
except OSError:
    pass
'''

kFiles = {
    "CMakeLists.txt": "cmake_minimum_required(VERSION 3.13)\nproject(fixture VERSION 1.0 LANGUAGES NONE)\n"
                      "add_subdirectory(bench)\n",
    "bench/CMakeLists.txt": (
        "add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/copy_bench\n"
        "  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/stand_in.py\n"
        "          ${CMAKE_CURRENT_BINARY_DIR}/copy_bench\n"
        "  DEPENDS stand_in.py)\n"
        "add_custom_target(copy_bench DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/copy_bench)\n"
        "add_custom_target(libc_copy_probe)\n"),
    # The options the lab passes, where it looks for them in a revision.
    "bench/options.cpp": 'const char* kOptions[] = {"--mix_file=", "--registration_seed="};\n',
    "bench/stand_in.py": kStandIn,
    "NOTE": "committed\n",
    # The fixture needs cmake alone.
    "scripts/install-deps": "#!/bin/sh\nexit 0\n",
}


def Alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def ProcessesUnder(path):
    """The pids of running processes whose command line names path."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if path.encode() in f.read() and Alive(pid):
                    found.append(int(pid))
        except OSError:
            pass
    return found


def Snapshot(directory):
    files = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, directory)] = f.read()
    return files


class LabDirectory(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="bench-lab-test-")
        cls.top = os.path.join(cls.root, "repo")
        os.makedirs(os.path.join(cls.top, "scripts"))
        for name in ("bench", "compare"):
            shutil.copy2(os.path.join(SCRIPTS, name), os.path.join(cls.top, "scripts"))
        shutil.copytree(os.path.join(TOP, "tools", "korv"), os.path.join(cls.top, "tools", "korv"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        # The fleet's size distributions, which the lab replays.
        shutil.copytree(os.path.join(TOP, "bench", "size-profiles"),
                        os.path.join(cls.top, "bench", "size-profiles"))
        for name, text in kFiles.items():
            path = os.path.join(cls.top, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        for name in ("scripts/install-deps", "bench/stand_in.py"):
            os.chmod(os.path.join(cls.top, name), 0o755)
        cls.Git("init", "-q")
        cls.Git("add", "-A")
        cls.Git("commit", "-q", "-m", "fixture")
        cls.head = cls.Git("rev-parse", "HEAD")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    @classmethod
    def Git(cls, *arguments):
        return subprocess.run(["git", "-C", cls.top, "-c", "user.name=t", "-c", "user.email=t@t",
                               *arguments], check=True, capture_output=True,
                              text=True).stdout.strip()

    def setUp(self):
        for tool in ("git", "cmake", "setsid", "flock"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is not installed")
        self.work = tempfile.mkdtemp(dir=self.root, prefix="case-")
        self.tmp = os.path.join(self.work, "tmp")
        self.held = os.path.join(self.work, "held")
        os.makedirs(self.tmp)
        os.makedirs(self.held)

    def tearDown(self):
        # A failed case may leave a run behind: nothing of the fixture outlives it.
        for pid in ProcessesUnder(self.top):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def Start(self, out, hold=False, fill=False, cwd=None):
        environment = dict(os.environ, TMPDIR=self.tmp, STAND_IN_HOLD=self.held if hold else "",
                           STAND_IN_FILL="1" if fill else "")
        environment.pop("PYTHONPATH", None)
        return subprocess.Popen([os.path.join(self.top, "scripts", "bench"), "--against", "HEAD",
                                 "--processes", "2", "--out", out], cwd=cwd or self.work,
                                env=environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                start_new_session=True)

    def Finish(self, run):
        stdout, stderr = run.communicate(timeout=120)
        return run.returncode, stdout, stderr

    def WaitHeld(self, run):
        """The pid of the stand-in that waits, once it does."""
        deadline = time.monotonic() + 240  # a safety net, not a measure
        while not os.listdir(self.held):
            self.assertIsNone(run.poll(), run.stderr.read() if run.poll() is not None else "")
            self.assertLess(time.monotonic(), deadline, "no copy_bench process started")
            time.sleep(0.05)
        return int(os.listdir(self.held)[0])

    def OldRun(self, out):
        """An earlier run's lab directory at out."""
        os.makedirs(os.path.join(out, "A"))
        for name, text in (("compare.txt", "the earlier run\n"), ("threads.png", "old\n"),
                           ("A/copy.json", "{}\n")):
            with open(os.path.join(out, name), "w") as f:
                f.write(text)
        return Snapshot(out)

    def AssertNothingLeft(self):
        self.assertEqual(ProcessesUnder(self.top), [])
        self.assertEqual(sorted(os.listdir(os.path.join(self.top, "build"))), ["bench"])
        self.assertEqual(os.listdir(self.tmp), [])

    def test_a_signal_stops_every_process_and_leaves_the_old_run(self):
        cases = [  # (signal, sent to the process group as a terminal does, or to the script)
            (signal.SIGTERM, False), (signal.SIGHUP, False), (signal.SIGINT, True),
            (signal.SIGINT, False)]
        for number, to_group in cases:
            with self.subTest(signal=number.name, to_group=to_group):
                out = os.path.join(self.work, f"out-{number.name}-{to_group}")
                before = self.OldRun(out)
                run = self.Start(out, hold=True)
                held = self.WaitHeld(run)
                (os.killpg if to_group else os.kill)(run.pid, number)
                status, stdout, stderr = self.Finish(run)
                os.remove(os.path.join(self.held, str(held)))
                self.assertEqual(status, 128 + number, stderr)
                self.assertEqual(len(stderr.splitlines()), 1, stderr)
                self.assertIn(f"stopped by {number.name}", stderr)
                self.assertFalse(Alive(held))
                self.AssertNothingLeft()
                self.assertEqual(Snapshot(out), before)
                with open(out + ".incomplete/INCOMPLETE") as f:
                    self.assertIn(f"stopped by {number.name}", f.read())

    def test_the_results_directory_is_replaced_whole_or_refused(self):
        out = os.path.join(self.work, "out")
        self.OldRun(out)
        # An interrupted run's leftovers, which the next run starts afresh.
        os.makedirs(out + ".incomplete/logs")
        with open(out + ".incomplete/INCOMPLETE", "w") as f:
            f.write("stopped\n")

        # A second run into the same directory, named another way, is refused.
        first = self.Start(out, hold=True)
        held = self.WaitHeld(first)
        second = self.Start("out", cwd=self.work)
        status, stdout, stderr = self.Finish(second)
        self.assertEqual(status, 1, stderr)
        self.assertIn(f"another run is writing into {out}", stderr)
        self.assertNotIn("Traceback", stderr)
        self.assertTrue(Alive(held))
        first.send_signal(signal.SIGTERM)
        self.Finish(first)
        os.remove(os.path.join(self.held, str(held)))

        cases = [  # (what, the tree's NOTE or None, uncommitted changes)
            ("clean tree", None, False), ("dirty tree", "edited\n", True)]
        for what, note, dirty in cases:
            with self.subTest(what):
                if note is not None:
                    with open(os.path.join(self.top, "NOTE"), "w") as f:
                        f.write(note)
                    self.addCleanup(self.Git, "checkout", "--", "NOTE")
                status, stdout, stderr = self.Finish(self.Start(out))
                self.assertEqual(status, 0, stderr)
                self.assertNotIn("Traceback", stderr)
                self.assertFalse(os.path.exists(out + ".incomplete"))
                # Nothing of the earlier run is left beside the new one.
                self.assertNotIn("threads.png", os.listdir(out))
                self.assertTrue({"A", "B", "compare.txt", "logs"} <= set(os.listdir(out)))
                with open(os.path.join(out, "compare.txt")) as f:
                    table = f.read()
                words = (f"the working tree at {self.head[:12]}, "
                         + ("with uncommitted changes" if dirty else "no uncommitted changes"))
                self.assertIn(f"side A, revision {self.head[:12]}", table)
                self.assertIn(f"side B, {words}", table)
                self.assertIn(f"B: {words}", stdout)
                self.assertNotIn(".incomplete", stdout + table)
                with open(os.path.join(out, "B", "copy.json")) as f:
                    lab = json.load(f)["context"]["lab"]
                self.assertEqual((lab["base"], lab["uncommitted_changes"]), (self.head, dirty))
                self.AssertNothingLeft()

        # A directory that holds anything but a lab run is not the lab's to replace.
        foreign = os.path.join(self.work, "mine")
        os.makedirs(foreign)
        with open(os.path.join(foreign, "notes.txt"), "w") as f:
            f.write("mine\n")
        status, stdout, stderr = self.Finish(self.Start(foreign))
        self.assertEqual(status, 1, stderr)
        self.assertIn("holds files that a lab run does not write (notes.txt)", stderr)
        self.assertEqual(Snapshot(foreign), {"notes.txt": b"mine\n"})
        self.assertFalse(os.path.exists(foreign + ".incomplete"))

    def test_a_full_disk_is_named(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        disk = os.path.join(self.work, "disk")
        os.makedirs(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", disk],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs here: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", disk])
        out = os.path.join(disk, "out")
        status, stdout, stderr = self.Finish(self.Start(out, fill=True))
        self.assertEqual(status, 1, stderr)
        self.assertIn(f"no space left in {out}.incomplete", stderr)
        self.assertNotIn("Traceback", stderr)
        self.assertNotIn("trial 1/2 done", stdout)
        self.assertFalse(os.path.exists(out))
        self.AssertNothingLeft()


if __name__ == "__main__":
    sys.exit(RunGroup(__name__, __doc__))
