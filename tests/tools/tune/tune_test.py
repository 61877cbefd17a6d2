"""Tests of scripts/tune's pipeline on a stand-in sweep (copy_bench's JSON
written by hand, no timing): the schedule and the environments of its
processes, the measurements read back, the choice from each workload's own
replay, the fleet's choice, recommend.json, and the programs no setting
can apply to.

Usage: tune_test.py GROUP   (a test class name)
Environment: KORV_SCRIPTS (the scripts/ directory, optional)
"""

import json
import os
import random
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

here = os.path.dirname(os.path.realpath(__file__))
sys.dont_write_bytecode = True
from test_group import RunGroup  # noqa: E402
from korv.ab import environment as ab_environment  # noqa: E402
from korv.ab import trials as ab_trials  # noqa: E402
from korv.core import owned_dirs  # noqa: E402
from korv.glibc import settings as gs  # noqa: E402
from korv.tune import choice as tc  # noqa: E402
from korv.tune import session as tune_command  # noqa: E402
from korv.tune import report as tune_report  # noqa: E402
from korv.tune import sweep as tune_run  # noqa: E402

SCRIPTS = os.environ.get("KORV_SCRIPTS") or os.path.join(here, "..", "..", "..", "scripts")
kRepNever = "glibc.cpu.x86_rep_movsb_threshold=1048576"
kRepLow = "glibc.cpu.x86_rep_movsb_threshold=257"
kNtLow = "glibc.cpu.x86_non_temporal_threshold=16449"
kMisSet = f"{kRepLow}:{kNtLow}"
kAnchors = {"rep_never": kRepNever, "rep_low": kRepLow, "nt_low": kNtLow}
kSizes = (1024, 4096, 65536, 1 << 20, 16 << 20)


def GridNs(setting, size, placement, offset):
    """A host where rep movsb is slow from 2 KiB (the defaults use it) and
    non-temporal stores win from memory above 1 MiB."""
    ns = size / 20.0
    repFrom = 257 if kRepLow in setting else 1 << 30 if kRepNever in setting else 2112
    if repFrom <= size < 524288:
        ns *= 2.0
    if kNtLow in setting and placement == "cyclic" and size >= 1 << 20:
        ns *= 0.5
    return ns


def ReplayUs(setting, workload):
    """fleet_D: rep movsb 8 times slower; fleet_W: no setting matters."""
    if workload == "fleet_D":
        return 40.0 if kRepNever in setting else 330.0
    return 20.0


def Entry(name, value, field="bytes_per_second", **extra):
    entry = {"name": name, "run_name": name, "run_type": "iteration", "time_unit": "ns"}
    entry.update({field: value}, **extra)
    return entry


def WriteSweep(directory, settings, rounds, noise=0.01, seed=1):
    """A stand-in sweep: part files and their index, as RunSweep leaves them."""
    chooser = random.Random(seed)
    jitter = lambda: 1 + chooser.uniform(-noise, noise)
    index = []
    for round in range(rounds):
        for setting in settings:
            entries = []
            for size in kSizes:
                for placement in ("fixed", "cyclic"):
                    for offset in (0, 1):
                        ns = GridNs(setting, size, placement, offset) * jitter()
                        entries += [Entry(f"memcpy/{placement}/bytes:{size}/src_offset:{offset}",
                                          size / ns * 1e9)] * 2
                for threads in (1, 2):
                    ns = GridNs(setting, size, "cyclic", 0) * jitter()
                    entries.append(Entry(f"threads/memcpy/block:{size}/real_time/threads:{threads}",
                                         threads * size / ns * 1e9))
            entries.append(Entry("mix/tune_above_4096/memcpy", 4096 * 50.0 * jitter(), "cpu_time",
                                 copies_per_iteration=4096))
            for workload in ("fleet_D", "fleet_W"):
                entries.append(Entry(f"mix/{workload}/memcpy", ReplayUs(setting, workload) * 1e3 *
                                     jitter(), "cpu_time", copies_per_iteration=4096))
            part = os.path.join(directory, f"part-{round}-{len(index)}.json")
            with open(part, "w") as f:
                json.dump({"context": {"host_name": "stand-in"}, "benchmarks": entries}, f)
            index.append({"round": round, "group": "sweep", "setting": setting, "part": part})
    return index


class Pipeline(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="korv-tune-test-")
        self.addCleanup(shutil.rmtree, self.directory)

    def Measured(self, settings, rounds=6):
        return tune_run.Load(WriteSweep(self.directory, settings, rounds))

    def test_choice_from_each_replay_and_recommend_json(self):
        settings = ["", kRepLow, kRepNever, kNtLow, kMisSet]
        measured = self.Measured(settings)
        self.assertEqual(len(measured.replays["fleet_D"][kRepNever]), 6)  # one entry per round
        self.assertIn((4096, tc.kFixed, 2, 1), measured.sweep[""])
        self.assertIn((65536, tc.kCyclic, 0, 2), measured.threads[""])
        cases = [  # (baseline, workload, expected line)
            ("", "fleet_D", f"GLIBC_TUNABLES={kRepNever}"),
            ("", "fleet_W", "keep the defaults"),
            (kMisSet, "fleet_D", f"GLIBC_TUNABLES={kRepNever}"),
            (kMisSet, "fleet_W", "keep the current setting"),
        ]
        for baseline, workload, line in cases:
            with self.subTest(baseline=baseline, workload=workload):
                choice = tune_report.ReplayChoices(measured, baseline)[workload]
                self.assertEqual(tc.RecommendLine(choice), line)
        choices = tune_report.ReplayChoices(measured, "")
        fleet = tune_report.FleetChoice(measured, "", ["fleet_D", "fleet_W"])
        self.assertEqual(fleet.setting, kRepNever)  # the nine's geometric mean: D carries it
        crossovers = tune_report.Crossovers(measured, kAnchors, 2)
        found = {(p, w): b for p, w, b, _ in crossovers}
        self.assertEqual(found[("non-temporal stores", "cyclic, source offset 0, 1 thread")],
                         1 << 20)
        self.assertIsNone(found[("non-temporal stores", "fixed, source offset 0, 1 thread")])
        self.assertIsNone(found[("rep movsb", "fixed, source offset 0, 1 thread")])
        projections = tune_report.ProjectionChoices(
            measured, [tc.Workload("fleet_D", [(2500, 4000, 1)])], "",
            {gs.kRepMovsbThreshold: 2112, gs.kNonTemporalThreshold: 180 << 20})
        self.assertEqual(projections["fleet_D"].setting, kRepNever)
        data = tune_report.RecommendJson(os.path.join(self.directory, "recommend.json"), "", {},
                                         choices, projections, fleet, crossovers, [])
        with open(os.path.join(self.directory, "recommend.json")) as f:
            self.assertEqual(json.load(f), json.loads(json.dumps(data)))
        d, w = data["workloads"]["fleet_D"], data["workloads"]["fleet_W"]
        self.assertEqual((d["GLIBC_TUNABLES"], d["keep"]), (kRepNever, False))
        self.assertLess(d["high"], 0.95)
        self.assertLessEqual(d["low"], d["ratio"])
        self.assertAlmostEqual(d["ratio"], 40 / 330, delta=0.01)
        self.assertEqual((w["GLIBC_TUNABLES"], w["keep"], w["ratio"]), ("", True, 1.0))
        self.assertEqual(d["projection"]["GLIBC_TUNABLES"], kRepNever)

    def test_too_few_rounds_recommend_nothing(self):
        measured = self.Measured(["", kRepNever], rounds=3)
        choice = tune_report.ReplayChoices(measured, "")["fleet_D"]
        self.assertTrue(choice.keep)  # 8 times faster, but 3 rounds give no interval
        self.assertIsNone(choice.best.low)
        self.assertIn("fewer than", choice.best.figure.reason)

    def test_a_setting_a_round_lacks_is_paired_on_the_rounds_both_have(self):
        measured = self.Measured(["", kRepNever], rounds=6)
        del measured.replays["fleet_D"][kRepNever][2]
        trials = tune_run.Trials(measured.replays["fleet_D"])
        self.assertEqual([len(t) for t in trials.values()], [5, 5])

    def test_chart(self):
        if shutil.which("gnuplot") is None:
            self.skipTest("gnuplot is not installed (Debian package gnuplot-nox)")
        measured = self.Measured(["", kRepLow, kRepNever, kNtLow], rounds=2)
        crossovers = tune_report.Crossovers(measured, kAnchors, 2)
        failure = tune_report.Chart(self.directory, measured, ["", kRepNever], crossovers,
                                    shutil.which("gnuplot"))
        self.assertIsNone(failure, failure and (failure.why, failure.lastLine))
        with open(os.path.join(self.directory, "tune.gp")) as f:
            script = f.read()
        self.assertIn("non-temporal stores 1 MiB", script)  # the crossover marked


class Processes(unittest.TestCase):
    def test_schedule_runs_every_setting_once_a_round_with_one_layout(self):
        plan = tune_run.Plan(True, 2)
        settings = ["", kRepLow, kRepNever]
        groups = {tune_run.kThreads: [""]}
        runs = tune_run.Schedule(plan, settings, groups, random.Random(3))
        for round in range(plan.rounds[tune_run.kReplays]):
            mine = [r for r in runs if r[0] == round]
            for group, count in plan.rounds.items():
                inGroup = [r for r in mine if r[1] == group]
                expected = [] if round >= count else sorted(groups.get(group, settings))
                self.assertEqual(sorted(r[2] for r in inGroup), expected, (round, group))
                self.assertLessEqual(len({r[3:] for r in inGroup}), 1)  # padding and seed

    def test_environments_are_one_size_and_drop_the_users_setting(self):
        base = {"PATH": "/bin", gs.kVariable: "glibc.malloc.check=3", "KORV_LAB_PADDING": "xx"}
        settings = ["", kRepLow, kMisSet]
        longest = max(ab_environment.Footprint({gs.kVariable: s}) for s in settings)
        sizes = set()
        for setting in settings:
            environment = tune_run.Environment(setting, 100, longest, base)
            self.assertEqual(environment.get(gs.kVariable), setting or None)
            sizes.add(ab_environment.Footprint(environment))
        self.assertEqual(len(sizes), 1)


    def test_replays_are_one_ring_a_round_each_setting_its_own(self):
        program = os.environ.get("KORV_TURN_BENCH")
        if not program:
            self.skipTest("turn_bench is built with the lab only (KORV_TURN_BENCH unset)")
        directory = tempfile.mkdtemp(prefix="korv-tune-ring-")
        self.addCleanup(shutil.rmtree, directory)
        # A stand-in beside a copy_bench path that logs what each process got.
        seen = os.path.join(directory, "seen")
        with open(os.path.join(directory, "turn_bench"), "w") as f:
            f.write(f'#!/bin/sh\necho "$GLIBC_TUNABLES|${{#KORV_LAB_PADDING}}|$$" >> {seen}\n'
                    f'exec {program} "$@"\n')
        os.chmod(os.path.join(directory, "turn_bench"), 0o755)
        mixes, _, _ = tune_run.WriteMixFiles(os.path.join(directory, "mixes"), [])
        plan = tune_run.Plan(True, 1)
        plan.rounds = {tune_run.kReplays: 2}
        settings = ["", kRepNever]
        index, _ = tune_run.RunSweep(os.path.join(directory, "copy_bench"), directory, plan,
                                     settings, {}, mixes[:2], [], lambda line: None)
        self.assertEqual(sorted((r["round"], r["setting"]) for r in index),
                         [(0, ""), (0, kRepNever), (1, ""), (1, kRepNever)])
        with open(seen) as f:
            lines = [line.rstrip("\n").split("|") for line in f]
        self.assertEqual(sorted(t for t, _, _ in lines), sorted(settings * 2))
        # One environment size for every process of a round (they start round by round).
        for round in (lines[:2], lines[2:]):
            self.assertEqual(len({(ab_environment.Footprint({gs.kVariable: t}) if t else 0) + int(p)
                                  for t, p, _ in round}), 1, lines)
        measured = tune_run.Load(index)
        names = [os.path.basename(m)[:-len(".mix")] for m in mixes[:2]]
        self.assertEqual(sorted(measured.replays), sorted(names))
        for name in names:
            for setting in settings:
                rounds = measured.replays[name][setting]
                self.assertEqual(sorted(rounds), [0, 1])
                self.assertTrue(all(len(t) > 1 and min(t) > 0 for t in rounds.values()))


class Edges(unittest.TestCase):
    def test_a_setuid_program_gets_no_recommendation(self):
        directory = tempfile.mkdtemp(prefix="korv-tune-edge-")
        self.addCleanup(shutil.rmtree, directory)
        if os.getuid() == 0:
            program = os.path.join(directory, "true")
            shutil.copy("/bin/true", program)
            os.chown(program, 65534, 65534)
            os.chmod(program, 0o4755)
        else:
            program = next((p for p in ("/usr/bin/passwd", "/usr/bin/su", "/bin/mount")
                            if os.path.exists(p) and os.stat(p).st_mode & stat.S_ISUID
                            and os.stat(p).st_uid != os.getuid()), None)
            if program is None:
                self.skipTest("no set-user-ID program of another user here")
        done = subprocess.run([os.path.join(SCRIPTS, "tune"), "--out", directory, "--", program],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("secure-execution mode", done.stdout)
        self.assertIn("Nothing to recommend", done.stdout)
        self.assertNotIn("Building", done.stdout)  # stopped before building or running anything

    def test_a_static_program_is_tuned_without_its_trace(self):
        static = next((p for p in ("/sbin/ldconfig", "/usr/sbin/ldconfig")
                       if os.path.exists(p) and gs.ProgramReasons(p)[1]), None)
        if static is None:
            self.skipTest("no statically linked glibc program (ldconfig) here")
        said = []
        self.assertFalse(tune_command.CheckProgram(static, said.append))
        self.assertIn("cannot see its copies", said[0])
        said.clear()
        self.assertTrue(tune_command.CheckProgram(os.path.realpath("/bin/sh"), said.append))
        self.assertEqual(said, [])


def HostileProfile(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    return path


kHostileProfiles = [  # (file, its text, the place and reason said)
    ("infinite.json", '{"format": "korvastelino copy profile", "version": 1, "routines": {"all": '
     '{"calls": Infinity, "bytes": 1, "sizes": [[8, 1]], "largeSizes": [], "alignment": []}}}',
     "routines.all.calls: Infinity is not a whole number"),
    ("nested.json", "[" * 100000, "nested too deeply"),
    ("list.json", '{"format": "korvastelino copy profile", "version": 1, "routines": [1, 2]}',
     "routines.all: missing or not an object"),
    ("negative.json", '{"format": "korvastelino copy profile", "version": 1, "routines": {"all": '
     '{"calls": 2, "bytes": 8, "sizes": [[8, 1], [-5, 1]], "largeSizes": [], "alignment": []}}}',
     "routines.all.sizes[1] size: -5 is negative"),
]


class Readers(unittest.TestCase):
    """Hostile input is refused before any build: --profile files (exit 2,
    the file, the place, the reason) and a results directory that cannot be
    written (exit 1); never a traceback."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="korv-tune-readers-")
        self.addCleanup(shutil.rmtree, self.directory)

    def tune(self, *arguments, user=None):
        def Drop():
            os.setgid(user)
            os.setuid(user)
        return subprocess.run([os.path.join(SCRIPTS, "tune"), *arguments], capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=120,
                              preexec_fn=Drop if user is not None else None)

    def test_hostile_profiles(self):
        for name, text, reason in kHostileProfiles:
            with self.subTest(profile=name):
                path = HostileProfile(self.directory, name, text)
                done = self.tune("--out", os.path.join(self.directory, "out"), "--profile", path)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(f"tune: --profile {path}: ", done.stderr)
                self.assertIn(reason, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertNotIn("Building", done.stdout)

    def test_a_read_only_results_directory(self):
        # Root writes into any directory: the check is made as nobody then.
        user = 65534 if os.getuid() == 0 else None
        os.chmod(self.directory, 0o755)  # nobody passes through
        for read_only in ("", "parts"):
            with self.subTest(read_only=read_only or "the directory"):
                out = os.path.join(self.directory, f"out-{read_only}")
                path = os.path.join(out, read_only) if read_only else out
                os.makedirs(path)
                for made in {out, path}:
                    if user is not None:
                        os.chown(made, user, user)
                    os.chmod(made, 0o555 if made == path else 0o755)
                self.addCleanup(os.chmod, path, 0o755)
                done = self.tune("--out", out, user=user)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(f"tune: cannot write into the results directory {path}: "
                              "Permission denied", done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertNotIn("Building", done.stdout)
                self.assertEqual(os.listdir(path), [])


class BaselineAB(unittest.TestCase):
    """The A/B that closes tune -- COMMAND runs side A as the sweep's
    baseline: the user's GLIBC_TUNABLES when there is one; its scratch in
    TMPDIR removed, and the scratch that killed sessions left there too."""

    def test_side_a_is_the_baseline(self):
        loader = gs.FindLoader(sys.executable)
        try:
            if loader is None:
                raise gs.SettingsError("no GNU dynamic loader")
            minimum = gs.ListTunables(loader)[gs.kRepMovsbThreshold].minimum
        except (gs.SettingsError, KeyError) as error:
            self.skipTest(f"the C library cannot show its settings here: {error}")
        directory = tempfile.mkdtemp(prefix="korv-tune-ab-test-")
        self.addCleanup(shutil.rmtree, directory)
        temporary = os.path.join(directory, "tmp")
        os.mkdir(temporary)
        with open("/proc/sys/kernel/pid_max") as f:
            gone = int(f.read()) + 1  # a pid no process can have
        for prefix in ("korv-tune-trace-", "korv-tune-ab-", "korv-tune-check-"):
            os.mkdir(os.path.join(temporary, f"{prefix}{owned_dirs.PidNamespace()}-{gone}-5-"
                                             "killedrn"))
        patch = mock.patch.object(tempfile, "tempdir", temporary)
        patch.start()
        self.addCleanup(patch.stop)
        mine = f"{gs.kRepMovsbThreshold}={max(minimum + 1, 65536)}"
        tuned = f"{gs.kRepMovsbThreshold}={max(minimum + 1, 4097)}"
        cases = [  # (the user's, the recommended, side A, side B, the closing words)
            (mine, tuned, mine, tuned, f"against the baseline GLIBC_TUNABLES={mine}"),
            (mine, "", mine, "-", f"against the baseline GLIBC_TUNABLES={mine}"),
            ("", tuned, "-", tuned, "against the baseline of the C library's defaults"),
        ]
        for user, value, a, b, closing in cases:
            with self.subTest(user=user, value=value):
                log = os.path.join(directory, f"log-{len(user)}-{len(value)}")
                source = ("import os, sys; open(sys.argv[1], 'a').write("
                          "os.environ.get('GLIBC_TUNABLES', '-') + chr(10))")
                said = []
                outcome = tune_command.RunAB([sys.executable, "-c", source, log],
                                             sys.executable, value, 2, said.append, user)
                with open(log) as f:
                    seen = f.read().split()
                self.assertEqual(seen[0], a)  # the untimed run is side A's
                self.assertEqual(sorted(seen[1:]), sorted([a, b] * 2))
                report = "\n".join(said)
                if user:
                    self.assertIn(f" Side A: GLIBC_TUNABLES={user} (the baseline", report)
                self.assertIn(f" Verdict: {outcome.verdict}", report)
                # The word the closing line acts on is the verdict's own.
                self.assertEqual(outcome.word is None, not outcome.valid)
                if outcome.valid:
                    self.assertTrue(outcome.verdict.startswith(outcome.word), outcome.verdict)
                self.assertIn(closing, tune_command.BaselineName(user))
                self.assertEqual(os.listdir(temporary), [])

    def test_only_a_setting_its_ab_shows_faster_stands_for_command(self):
        tuned = "glibc.cpu.x86_rep_movsb_threshold=29056"
        cases = [  # (the user's, the A/B's word, its verdict, the setting that stands, line)
            ("", "faster", "faster (wall time) x0.890 [0.855, 0.926]", tuned,
             "Verdict: faster (wall time) x0.890 [0.855, 0.926]"),
            ("", "slower", "slower (wall time) x1.515 [1.056, 2.175]", "",
             f"tried GLIBC_TUNABLES={tuned}: Verdict: slower (wall time) x1.515 [1.056, 2.175]"),
            (kMisSet, "same", "same (wall time) x1.002 [0.981, 1.023]", kMisSet,
             f"tried GLIBC_TUNABLES={tuned}: Verdict: same"),
            ("", "cannot tell", "cannot tell (wall time) x0.944 [0.929, 0.960]", "",
             f"tried GLIBC_TUNABLES={tuned}: Verdict: cannot tell"),
            ("", None, "faster (wall time) x0.8 [0.7, 0.9], but the outputs differ", "",
             f"tried GLIBC_TUNABLES={tuned}: Verdict: faster (wall time) x0.8 [0.7, 0.9], but"),
        ]
        for user, word, verdict, stands, line in cases:
            with self.subTest(word=word, user=user):
                outcome = ab_trials.AbOutcome([], None, verdict, word is not None, [], word)
                choice = tc.Choice(tuned, False, None, {})
                kept, said = tune_command.CommandChoice(choice, user, outcome)
                self.assertEqual(kept.setting, stands)
                self.assertEqual(kept.keep, stands != tuned)
                self.assertTrue(said.startswith(line), said)


if __name__ == "__main__":
    sys.exit(RunGroup(__name__, __doc__))
