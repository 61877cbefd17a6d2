#!/usr/bin/env python3
"""The copy lab's runner on a stand-in for copy_bench: how many trials it
runs, that each has its own layout (environment padding, registration
seed), that both sides of a trial share it in a random order, and what the
merged copy.json files hold.

    lab_run_test.py TOOLS_DIR
"""

import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
kTools = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "tools")

# Answers --benchmark_list_tests with one name per group, and otherwise
# writes a report of two repetitions and their median, with the padding it
# got and the seed it was given.
kStandIn = r'''#!/usr/bin/env python3
import json, os, sys, time
args = dict(a.split("=", 1) for a in sys.argv[1:] if "=" in a)
group = args["--benchmark_filter"]
name = ("threads/memcpy/block:65536/real_time/threads:1" if "threads" in group
        else "memcpy/fixed/bytes:32/src_offset:0")
if "--benchmark_list_tests" in sys.argv:
    print(name)
    sys.exit(0)
print("***WARNING*** Library was built as DEBUG. Timings may be affected.")
if os.environ.get("STAND_IN_FAILS") and "mix" in group:
    print("stand-in failure")
    sys.exit(3)
entry = {"name": name, "run_name": name, "run_type": "iteration", "bytes_per_second": 1e9,
         "cpu_time": 1.0, "real_time": 1.0, "time_unit": "ns",
         "padding": len(os.environ.get("KORV_LAB_PADDING", "")),
         "program": os.path.basename(sys.argv[0]), "started": time.time(),
         "seed": args["--registration_seed"], "reps": args["--benchmark_repetitions"],
         "mix_files": sorted(os.path.basename(a.split("=", 1)[1]) for a in sys.argv
                             if a.startswith("--mix_file="))}
median = dict(entry, run_type="aggregate", aggregate_name="median", name=name + "_median")
with open(args["--benchmark_out"], "w") as f:
    json.dump({"context": {"date": "now", "num_cpus": 16}, "benchmarks": [entry, entry, median]}, f)
print(name + "_median 1 ns")
'''


kGroups = 2  # every single-threaded benchmark, threads
kFleet = [f"fleet_{x}.mix" for x in "ABDLMQSUW"]


class LabRunTest(unittest.TestCase):
    def StandIn(self, work, name):
        bench = os.path.join(work, name)
        with open(bench, "w") as f:
            f.write(kStandIn)
        os.chmod(bench, stat.S_IRWXU)
        return bench

    def Run(self, *arguments, fails=False, against=False):
        work = tempfile.mkdtemp(prefix="lab-run-test-")
        self.addCleanup(subprocess.run, ["rm", "-rf", work])
        bench = self.StandIn(work, "stand-in")
        if against:
            arguments += ("--against-bench", self.StandIn(work, "stand-in-a"),
                          "--revision", "abc")
        out = os.path.join(work, "out")
        env = dict(os.environ, STAND_IN_FAILS="1" if fails else "", PYTHONPATH=kTools)
        done = subprocess.run([sys.executable, "-m", "korv.cli.lab_run", "--bench", bench,
                               "--out", out, *arguments], capture_output=True, text=True, env=env,
                              timeout=300)
        reports = {}
        for side in ("", "A", "B"):
            if os.path.exists(os.path.join(out, side, "copy.json")):
                with open(os.path.join(out, side, "copy.json")) as f:
                    reports[side] = json.load(f)
        return done, (reports if against else reports.get("")), out

    def test_every_group_in_fresh_processes_each_with_its_own_layout(self):
        cases = [([], 40, "2"), (["--quick"], 30, "2"), (["--processes", "4"], 4, "2")]
        for arguments, processes, reps in cases:
            with self.subTest(arguments=arguments):
                done, report, out = self.Run(*arguments)
                self.assertEqual(done.returncode, 0, done.stderr)
                entries = report["benchmarks"]
                # Five groups, two repetitions each, the aggregates left out.
                self.assertEqual(len(entries), kGroups * processes * 2)
                self.assertEqual({e["run_type"] for e in entries}, {"iteration"})
                self.assertEqual(sorted({e["lab_trial"] for e in entries}),
                                 list(range(processes)))
                self.assertEqual([e["lab_process"] for e in entries],
                                 [e["lab_trial"] for e in entries])
                layouts = report["context"]["lab"]["layouts"]
                self.assertEqual(len(layouts), kGroups * processes)
                seeds = {e["seed"] for e in entries}
                self.assertEqual(len(seeds), kGroups * processes)
                paddings = [e["padding"] for e in entries]
                self.assertTrue(all(0 <= p <= 4095 for p in paddings))
                self.assertGreater(len(set(paddings)), 1)
                self.assertEqual(paddings[::2], [layout["padding_bytes"] for layout in layouts])
                lab = report["context"]["lab"]
                self.assertEqual(lab["processes"], processes)
                self.assertEqual(lab["allowed_processors"], sorted(os.sched_getaffinity(0)))
                self.assertIn("others_share", lab["noise"])
                self.assertNotIn("DEBUG", done.stdout + done.stderr)
                self.assertFalse(os.path.exists(os.path.join(out, "parts")))

    def test_every_process_replays_the_fleet_and_each_profile(self):
        work = tempfile.mkdtemp(prefix="lab-run-profile-")
        self.addCleanup(subprocess.run, ["rm", "-rf", work])
        profile = os.path.join(work, "gzip.json")
        with open(profile, "w") as f:
            json.dump({"format": "korvastelino copy profile", "version": 1, "command": ["gzip"],
                       "routines": {"all": {"calls": 2, "bytes": 64, "sizes": [[32, 2]],
                                            "largeSizes": [], "alignment": [[0, 0, 2]]}}}, f)
        done, report, out = self.Run("--quick", "--profile", profile)
        self.assertEqual(done.returncode, 0, done.stderr)
        for e in report["benchmarks"]:
            self.assertEqual(e["mix_files"], sorted(kFleet + ["profile_gzip.mix"]))
        self.assertEqual([(p["mix"], p["calls"]) for p in report["context"]["lab"]["profiles"]],
                         [("profile_gzip", 2)])
        done, report, out = self.Run("--quick", "--profile", os.path.join(work, "missing.json"))
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("--profile", done.stderr)
        self.assertIsNone(report)

    def test_a_failing_process_stops_the_lab_with_its_log(self):
        done, report, out = self.Run("--quick", fails=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn("stand-in failure", done.stderr)
        self.assertIn("failed in group single, single-1", done.stderr)
        self.assertNotIn("DEBUG", done.stderr)
        self.assertIsNone(report)

    def test_both_sides_of_a_trial_share_its_layout_in_a_random_order(self):
        trials = 12
        done, reports, out = self.Run("--processes", str(trials), against=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(reports), ["A", "B"])
        self.assertFalse(os.path.exists(os.path.join(out, "copy.json")))
        runs = {side: r["context"]["lab"]["run"] for side, r in reports.items()}
        self.assertEqual(runs["A"], runs["B"])
        self.assertEqual(reports["A"]["context"]["lab"]["revision"], "abc")
        layouts = {}
        for side, program in (("A", "stand-in-a"), ("B", "stand-in")):
            entries = reports[side]["benchmarks"]
            self.assertEqual(len(entries), kGroups * trials * 2)
            self.assertEqual({e["program"] for e in entries}, {program})
            self.assertEqual({e["lab_side"] for e in entries}, {side})
            for e in entries:
                layouts.setdefault((e["lab_trial"], e["lab_group"]), {})[side] = (
                    e["padding"], e["seed"], e["lab_position"], e["started"])
        self.assertEqual(len(layouts), kGroups * trials)
        firsts = set()
        for key, sides in layouts.items():
            (padA, seedA, posA, startA), (padB, seedB, posB, startB) = sides["A"], sides["B"]
            self.assertEqual((padA, seedA), (padB, seedB), key)
            self.assertEqual({posA, posB}, {"first", "second"}, key)
            # The tag says which ran first.
            self.assertEqual(posA == "first", startA < startB, key)
            firsts.add("A" if posA == "first" else "B")
        # 24 coin flips: each side went first in some trial.
        self.assertEqual(firsts, {"A", "B"})
        self.assertGreater(len({s["A"][0] for s in layouts.values()}), 1)


if __name__ == "__main__":
    unittest.main()
