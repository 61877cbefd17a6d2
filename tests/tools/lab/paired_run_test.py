#!/usr/bin/env python3
"""The paired trials of --against on a stand-in for paired_bench: trials
until every figure is decided, only the open points measured after a look,
a budget that stops the rest as `cannot tell` with why, a failing process,
and a side whose library cannot be a module refused with the reason; the
data caches from the kernel, else from CPUID.

    paired_run_test.py GROUP
"""

import json
import os
import stat
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
from korv.compare import paired_runs  # noqa: E402
from korv.lab import paired_run, paired_sides  # noqa: E402
from korv.core import paired_stats  # noqa: E402
from test_group import RunGroup  # noqa: E402

# Points: FastCopy paired and memcpy a control at three sizes and a mix.
# STAND_IN_SPREAD sets each process's spread of B against A (a layout of
# its own), STAND_IN_NOISY names a point with ten times that spread, and
# STAND_IN_SLEEP slows every point. Each call is logged to STAND_IN_LOG.
kStandIn = r'''#!/usr/bin/env python3
import json, math, os, random, re, sys, time
args = dict(a.split("=", 1) for a in sys.argv[1:] if "=" in a)
names = [f"{r}/cyclic/bytes:{s}/src_offset:0" for r in ("FastCopy", "memcpy")
         for s in (64, 4096, 1048576)] + ["mix/uniform/FastCopy", "CopyRealignSsse3/fixed/bytes:64/src_offset:0"]
if "--list" in sys.argv:
    print("\n".join(names)); sys.exit(0)
if os.environ.get("STAND_IN_FAILS"):
    print("stand-in failure"); sys.exit(3)
with open(os.environ["STAND_IN_LOG"], "a") as log:
    copies = {s: [a.split("=", 1)[1] for a in sys.argv if a.startswith(f"--side_{s}=")]
              for s in "ab"}
    log.write(json.dumps({"trial": int(args["--trial"]), "filter": args.get("--filter"),
                          "copies": copies,
                          "padding": len(os.environ.get("KORV_LAB_PADDING", ""))}) + "\n")
rng = random.Random(int(args["--seed"]))
spread = float(os.environ.get("STAND_IN_SPREAD", "0.005"))
pattern = re.compile(args["--filter"]) if "--filter" in args else None
points = []
for name in names:
    if pattern and not pattern.search(name):
        continue
    if name.startswith("CopyRealign"):
        points.append({"name": name, "skipped": "no SSSE3"}); continue
    time.sleep(float(os.environ.get("STAND_IN_SLEEP", "0")))
    routine = name.split("/")[-1] if name.startswith("mix/") else name.split("/")[0]
    size = 0 if name.startswith("mix/") else int(name.split("bytes:")[1].split("/")[0])
    own = spread * (10 if name == os.environ.get("STAND_IN_NOISY") else 1)
    layout = math.exp(rng.gauss(0, own))
    a = [20000 * math.exp(rng.gauss(0, 0.001)) for _ in range(9)]
    b = [x * layout for x in a]
    points.append({"name": name, "group": "mix" if size == 0 else "grid", "routine": routine,
                   "placement": "mix" if size == 0 else "cyclic", "bytes": size,
                   "src_offset": 0, "scheme": "control" if routine == "memcpy" else "paired",
                   "copies_per_batch": 3, "pair_bytes": [3 * max(size, 1)] * 9,
                   "b_first": "010101010", "a_ns": a, "b_ns": b, "ratio": layout})
report = {"format": "korvastelino paired 1", "trial": int(args["--trial"]),
          "seed": int(args["--seed"]), "sides": {
              "A": {"module": args["--side_a"], "fastcopy_variant": "CopyUnaligned256",
                    "fastcopy_variants": ["CopyUnaligned256", "CopyRealignSse2"]},
              "B": {"module": args["--side_b"], "fastcopy_variant": "CopyUnaligned128"}},
          "points": points}
with open(args["--out"], "w") as f:
    json.dump(report, f)
'''
kCaches = ([48 << 10, 1 << 20], "the kernel")


class PairedRun(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="paired-run-test-")
        self.addCleanup(os.system, f"rm -rf '{self.work}'")
        self.bench = os.path.join(self.work, "paired_bench")
        with open(self.bench, "w") as f:
            f.write(kStandIn)
        os.chmod(self.bench, stat.S_IRWXU)
        self.log = os.path.join(self.work, "calls.log")

    def Run(self, env=None, **settings):
        saved = dict(os.environ)
        os.environ.update(env or {}, STAND_IN_LOG=self.log)
        try:
            out = os.path.join(self.work, "out")
            os.makedirs(out, exist_ok=True)
            outcome = paired_run.Run(paired_run.Settings(
                self.bench, (["a1.so", "a2.so"], ["b1.so", "b2.so"]), out, quick=True, caches=kCaches, **settings),
                lambda line: None)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        with open(self.log) as f:
            calls = [json.loads(line) for line in f]
        sides = [paired_sides.ReadSide(os.path.join(out, s)) for s in "AB"]
        return outcome, calls, paired_runs.Comparison(*sides)

    def test_trials_go_on_only_for_the_open_points_until_decided(self):
        noisy = "FastCopy/cyclic/bytes:4096/src_offset:0"
        outcome, calls, comparison = self.Run({"STAND_IN_NOISY": noisy, "STAND_IN_SPREAD": "0.004"},
                                              budget=600)
        looks = paired_stats.DefaultPlan(*paired_run.kQuickPlan).looks
        self.assertEqual(outcome.plan.looks, looks)
        # Every copy of each side's module is loaded, and every copy's choice reported.
        self.assertTrue(all(c["copies"] == {"a": ["a1.so", "a2.so"], "b": ["b1.so", "b2.so"]}
                            for c in calls))
        self.assertEqual(outcome.variants, {"A": ["CopyRealignSse2", "CopyUnaligned256"],
                                            "B": ["CopyUnaligned128"]})
        # Up to the first look every point, afterwards only the open ones:
        # the noisy point and the other points of its summaries.
        self.assertTrue(all(c["filter"] is None for c in calls[:looks[0]]))
        later = [c["filter"] for c in calls[looks[0]:]]
        self.assertTrue(later, "the noisy point was decided at the first look")
        self.assertTrue(all("4096" in f and "memcpy" not in f and "mix" not in f for f in later))
        self.assertEqual(len({c["padding"] for c in calls}) > 1, True)
        rows = {r.name: r for r in comparison.rows}
        quiet = rows["memcpy/cyclic/bytes:64/src_offset:0"]
        self.assertEqual((quiet.verdict, quiet.figure.trials), (paired_stats.kSame, looks[0]))
        self.assertEqual(quiet.stopped, f"decided at look 1 of {len(looks)}")
        self.assertGreater(rows[noisy].figure.trials, looks[0])
        self.assertEqual(rows[noisy].figure.trials, outcome.trials)
        self.assertIn(outcome.ended, ("decided", "last look"))
        for s in comparison.summaries:  # each summary's trials are all its points have
            self.assertTrue(s.stopped.startswith("decided") or s.stopped == "the plan's last look")

    def test_a_spent_budget_stops_the_open_figures_as_cannot_tell_with_why(self):
        # Seven points of at least 0.1 s make a trial at least 0.7 s: the
        # budget ends the run before the first look, however fast the host.
        outcome, calls, comparison = self.Run({"STAND_IN_SPREAD": "0.2", "STAND_IN_SLEEP": "0.1"},
                                              budget=1.5)
        self.assertEqual(outcome.ended, "budget")
        self.assertLess(outcome.trials, outcome.plan.looks[-1])
        self.assertEqual(len(calls), outcome.trials)
        figures = comparison.rows + comparison.summaries
        self.assertTrue(figures)
        for figure in figures:
            self.assertEqual((figure.verdict, figure.stopped),
                             (paired_stats.kCannotTell, "the budget was spent"))
        self.assertIn("the budget was spent", paired_runs.ComparisonText(comparison))

    def test_a_fixed_number_of_trials_has_one_look(self):
        outcome, calls, comparison = self.Run(processes=6)
        self.assertEqual((outcome.trials, outcome.plan.looks, len(calls)), (6, [6], 6))
        self.assertTrue(all(r.figure.trials == 6 for r in comparison.rows))

    def test_a_failing_process_is_named(self):
        with self.assertRaises(paired_run.PairedRunError) as raised:
            self.Run({"STAND_IN_FAILS": "1"})
        self.assertIn("stand-in failure", str(raised.exception))
        self.assertIn("trial 1", str(raised.exception))


class Simulation(unittest.TestCase):
    kRuns = 300

    def test_a_runs_looks_keep_the_aa_error_rate_at_the_level(self):
        """A/A runs decided as the runner decides them (only the open points
        go on, and all points of an open summary): with a band of 0 every
        verdict other than cannot tell is an error; at most the level's share
        of points and of summaries may read one."""
        import math
        import random
        from korv.lab import paired_decisions
        plan = paired_stats.DefaultPlan(*paired_run.kQuickPlan)
        points = {f"p{i}": {"routine": "FastCopy", "group": "grid", "placement": "fixed",
                            "bytes": 64 << (4 * i), "src_offset": 0} for i in range(4)}
        rng = random.Random(30)
        errors = {"points": 0, "summaries": 0}
        counted = {"points": 0, "summaries": 0}
        for _ in range(self.kRuns):
            ratios, open_ = {name: {} for name in points}, set(points)
            for trial in range(plan.looks[-1]):
                for name in open_:
                    ratios[name][trial] = math.exp(rng.gauss(0, 0.02))
                if trial + 1 in plan.looks:
                    open_ = paired_decisions.StillOpen(points, ratios, [1 << 10], plan, 0.0)
                    if not open_:
                        break
            decided = paired_decisions.Decisions(points, ratios, [1 << 10], plan, 0.0)
            for kind, found in zip(("points", "summaries"), decided):
                for decision in found.values():
                    decision = decision[0] if isinstance(decision, tuple) else decision
                    counted[kind] += 1
                    errors[kind] += decision.verdict in (paired_stats.kFaster,
                                                         paired_stats.kSlower)
        allowed = 1.0 - plan.level
        for kind in errors:
            margin = 2.0 * math.sqrt(allowed * (1.0 - allowed) / counted[kind])
            self.assertLessEqual(errors[kind] / counted[kind], allowed + margin, kind)


class Sources(unittest.TestCase):
    def test_a_module_refused_says_why(self):
        cases = [  # (build log, the reason's words)
            ("CMake Error at CMakeLists.txt:22 (message):\n  refused: /t has no cpu/CMakeLists.txt, so"
             "\n  its copy library cannot be built\n\n\n-- Configuring incomplete",
             "/t has no cpu/CMakeLists.txt, so its copy library cannot be built"),
            ("shim.cpp:(.text+0x1): undefined reference to `CopyRealignSse2'\n"
             "shim.cpp:(.text+0x9): undefined reference to `SelectedVariantName'\n",
             "lacks", "CopyRealignSse2, SelectedVariantName"),
            ("make: *** [all] Error 2\n", "did not build", "log:"),
        ]
        for text, *words in cases:
            with self.subTest(words=words):
                log = os.path.join(tempfile.mkdtemp(prefix="paired-run-log-"), "build.log")
                self.addCleanup(os.system, f"rm -rf '{os.path.dirname(log)}'")
                with open(log, "w") as f:
                    f.write(text)
                reason = paired_run.RefusalReason(log)
                for word in words:
                    self.assertIn(word, reason)

    def test_data_caches_from_the_kernel_else_cpuid(self):
        kernel = [{"level": 1, "type": "Data", "bytes": 48 << 10},
                  {"level": 1, "type": "Instruction", "bytes": 32 << 10},
                  {"level": 2, "type": "Unified", "bytes": 1 << 20},
                  {"level": 3, "type": "Unified", "bytes": 32 << 20}]
        cpuid = "L1:49152 L2:1048576 L3:33554432 L4:0"
        cases = [
            (kernel, "", ([48 << 10, 1 << 20, 32 << 20], "the kernel")),
            ([], cpuid, ([48 << 10, 1 << 20, 32 << 20], "CPUID")),
            (kernel[1:2], cpuid, ([48 << 10, 1 << 20, 32 << 20], "CPUID")),
            ([], "", ([], "nowhere")),
        ]
        for listed, text, expected in cases:
            with self.subTest(listed=listed, text=text):
                self.assertEqual(paired_run.DataCaches(listed, text), expected)

    def test_a_name_filter_matches_exactly_its_names(self):
        import re
        names = ["FastCopy/fixed/bytes:64/src_offset:0", "mix/fleet_A(1)/FastCopy"]
        pattern = re.compile(paired_run.NameFilter(names))
        for name in names:
            self.assertTrue(pattern.search(name))
        for other in ("FastCopy/fixed/bytes:640/src_offset:0", "mix/fleet_A1/FastCopy",
                      "x" + names[0]):
            self.assertFalse(pattern.search(other))


if __name__ == "__main__":
    sys.exit(RunGroup(__name__, __doc__))
