#!/usr/bin/env python3
"""The replayed mixes: the fleet's shipped distributions, recorded profiles
turned into mix files, copy_bench reading them, and the tables of replays
and projected times from a small hand-made report.

    PYTHONPATH=tools profile_mixes_test.py   (KORV_COPY_BENCH: copy_bench, optional)
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True

from korv.lab import results as lab_results  # noqa: E402
from korv.trace import profile_format  # noqa: E402
from korv.copybench import mixes as profile_mixes  # noqa: E402
from korv.lab import mix_tables as profile_tables  # noqa: E402

kBench = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "bench")

COPY_BENCH = os.environ.get("KORV_COPY_BENCH", "")


def Profile(**changes):
    """A profile as scripts/trace writes it: 100 calls of 8 B at 0/0 and
    50 of 4097..8192 B (bytes 300000) at 3/5."""
    every = {"calls": 150, "bytes": 800 + 300000, "overlappingCalls": 0,
             "sizes": [[8, 100]], "largeSizes": [[4097, 8192, 50, 300000]],
             "alignment": [[0, 0, 100], [3, 5, 50]]}
    profile = {"format": "korvastelino copy profile", "version": 1,
               "command": ["gzip", "-9"], "exitStatus": 0, "signal": None,
               "processes": [], "routines": {"all": every}}
    profile.update(changes)
    return profile


def Counts(**changes):
    """Profile() with its "all" counts changed."""
    return Profile(routines={"all": dict(Profile()["routines"]["all"], **changes)})


class MixFilesTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)

    def Write(self, name, data):
        path = os.path.join(self.work.name, name)
        with open(path, "w") as f:
            f.write(data if isinstance(data, str) else json.dumps(data))
        return path

    def test_the_nine_fleet_distributions_are_shipped_whole(self):
        mixes = dict(profile_mixes.ShippedMixes())
        self.assertEqual(sorted(mixes), [f"fleet_{x}" for x in "ABDLMQSUW"])
        for name, sizes in mixes.items():
            self.assertAlmostEqual(sum(w for _, _, w in sizes), 1.0, places=5, msg=name)
            self.assertTrue(all(a == b for a, b, _ in sizes), name)
        self.assertEqual(max(b for _, b, _ in mixes["fleet_W"]), 2474)
        self.assertEqual(max(b for _, b, _ in mixes["fleet_A"]), 4091)
        small = sum(w for _, b, w in mixes["fleet_Q"] if b <= 64)
        self.assertAlmostEqual(small, 0.966, places=3)
        with open(os.path.join(profile_mixes.kShippedDirectory, "README.md")) as f:
            notice = f.read()
        self.assertIn("Apache-2.0 WITH LLVM-exception", notice)

    def test_a_recorded_profile_becomes_a_mix_of_its_sizes_and_alignments(self):
        path = self.Write("gzip run.json", Profile())
        paths, infos = profile_mixes.WriteMixFiles(os.path.join(self.work.name, "mixes"),
                                                   [path, path])
        self.assertEqual(len(paths), 11)
        self.assertEqual([i["mix"] for i in infos], ["profile_gzip_run", "profile_gzip_run_2"])
        self.assertEqual((infos[0]["calls"], infos[0]["bytes"]), (150, 300800))
        self.assertAlmostEqual(infos[0]["share_up_to_64"], 100 / 150)
        with open(paths[-2]) as f:
            text = f.read()
        # The class 4097..8192 at its mean: 300000 bytes in 50 calls.
        self.assertEqual(text, "korvastelino mix 1\nname profile_gzip_run\nsize 8 8 100\n"
                               "size 6000 6000 50\nalign 0 0 100\nalign 3 5 50\n")

    def test_faulty_profiles_are_refused_with_the_reason(self):
        cases = [
            ("not json", "{", "Expecting"),
            ("other json", {"format": "x"}, "not a copy profile"),
            ("newer", Profile(version=2), "profile version 2"),
            ("empty", Profile(routines={"all": {"calls": 0, "bytes": 0, "sizes": [], "largeSizes": [],
                                                "alignment": []}}), "records no calls"),
            ("partial", Profile(routines={"all": {"calls": 3}}), "incomplete"),
            ("offset", Profile(routines={"all": dict(Profile()["routines"]["all"],
                                                     alignment=[[64, 0, 1]])}), "outside 0..63"),
            ("infinite", '{"format": "korvastelino copy profile", "version": 1, "routines": '
             '{"all": {"calls": Infinity, "bytes": 1, "sizes": [[8, 1]], "largeSizes": [], '
             '"alignment": []}}}', "routines.all.calls: Infinity is not a whole number"),
            ("nested", "[" * 100000, "nested too deeply"),
            ("routines a list", Profile(routines=[1, 2]), "routines.all: missing or not an "
             "object"),
            ("negative size", Counts(sizes=[[8, 100], [-5, 1]]),
             "routines.all.sizes[1] size: -5 is negative"),
            ("negative count", Counts(sizes=[[8, -100]]),
             "routines.all.sizes[0] calls: -100 is negative"),
            ("negative class", Counts(largeSizes=[[4097, 8192, -50, 300000]]),
             "routines.all.largeSizes[0] calls: -50 is negative"),
            ("class below 4 KiB", Counts(largeSizes=[[-1, 8192, 50, 300000]]),
             "routines.all.largeSizes[0] from: -1 is negative"),
            ("string count", Counts(calls="150"), 'routines.all.calls: "150" is not a whole'),
            ("a row of one", Counts(sizes=[[8]]), "routines.all.sizes[0]: not a list of 2"),
        ]
        for label, data, reason in cases:
            with self.subTest(label):
                path = self.Write(f"{label}.json", data)
                with self.assertRaises(profile_format.ProfileError) as caught:
                    profile_mixes.RecordedMixes([path])
                self.assertIn(reason, str(caught.exception))
                # scripts/bench refuses it before it builds or measures anything.
                done = subprocess.run([kBench, "--out", os.path.join(self.work.name, "lab"),
                                       "--profile", path], capture_output=True, text=True,
                                      stdin=subprocess.DEVNULL)
                self.assertEqual(done.returncode, 2)
                self.assertIn(path, done.stderr)
                self.assertIn(reason, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
        with self.assertRaises(profile_format.ProfileError):
            profile_mixes.RecordedMixes([os.path.join(self.work.name, "missing.json")])

    @unittest.skipUnless(COPY_BENCH, "copy_bench is not built here")
    def test_copy_bench_replays_a_mix_file_and_refuses_a_faulty_one(self):
        paths, _ = profile_mixes.WriteMixFiles(self.work.name, [self.Write("p.json", Profile())])
        out = os.path.join(self.work.name, "out.json")
        done = subprocess.run([COPY_BENCH] + [f"--mix_file={p}" for p in paths] + [
            "--benchmark_filter=^mix/(fleet_Q|profile_p)/memcpy$", "--benchmark_min_time=0.001",
            f"--benchmark_out={out}", "--benchmark_out_format=json"],
            capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(out) as f:
            runs = {b["name"]: b for b in json.load(f)["benchmarks"]}
        self.assertEqual(sorted(runs), ["mix/fleet_Q/memcpy", "mix/profile_p/memcpy"])
        # 2/3 of the copies of 8 B, 1/3 of 6000 B: a mean near 2005.
        self.assertAlmostEqual(runs["mix/profile_p/memcpy"]["mean_bytes"], 2005, delta=120)
        self.assertLess(runs["mix/fleet_Q/memcpy"]["mean_bytes"], 40)
        bad = self.Write("bad.mix", "korvastelino mix 1\nname x\n")
        done = subprocess.run([COPY_BENCH, f"--mix_file={bad}", "--benchmark_list_tests"],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn("bad.mix: no size with a weight above 0", done.stderr)


def Entry(name, rate, cpu):
    return {"name": name, "run_name": name, "run_type": "iteration", "time_unit": "ns",
            "cpu_time": cpu, "real_time": cpu, "bytes_per_second": rate,
            "copies_per_iteration": 4096, "mean_bytes": 16}


def Cells(text, title, first):
    section = text[text.index(title):]
    for line in section.splitlines():
        cells = re.split(r"\s{2,}", line.strip())
        if cells and cells[0] == first:
            return [cell.split()[0] for cell in cells]
    raise AssertionError(f"no row {first} under {title}")


class ReplayTablesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        gib = 1 << 30
        b = []
        for mix in ("uniform_1_64", "fleet_A", "profile_gzip"):
            # memcpy 10 ns per copy at 2 GiB/s, FastCopy 40 ns at 0.5 GiB/s.
            b.append(Entry(f"mix/{mix}/memcpy", 2 * gib, 40960.0))
            b.append(Entry(f"mix/{mix}/FastCopy", 0.5 * gib, 4 * 40960.0))
        report = {"context": {"lab": {"profiles": [
            {"mix": "profile_gzip", "calls": 3000000, "bytes": 1, "command": ["gzip", "-9"]}]}},
            "benchmarks": b}
        cls.results = lab_results.Results(report)
        cls.text = profile_tables.ProfileTables(cls.results)

    def test_replays_show_time_rate_and_fastcopy_against_memcpy(self):
        for mix in ("fleet_A", "profile_gzip"):
            self.assertEqual(Cells(self.text, "Replayed size distributions: ns per copy", mix),
                             [mix, "16", "10.0", "40.0", "0.25"])
            self.assertEqual(Cells(self.text, "Replayed size distributions: GiB/s", mix),
                             [mix, "16", "2.00", "0.50", "0.25"])

    def test_built_in_mixes_stay_in_their_own_table(self):
        self.assertNotIn("uniform_1_64", self.text)
        self.assertEqual(self.results.BuiltInMixes(), ["uniform_1_64"])
        self.assertEqual(self.results.ReplayedMixes(), ["fleet_A", "profile_gzip"])

    def test_projection_is_calls_times_time_per_copy(self):
        title = "Recorded profiles: projected time in copies of the traced run"
        # 3,000,000 calls x 10 ns = 0.03 s; x 40 ns = 0.12 s, 4 times memcpy's.
        self.assertEqual(Cells(self.text, title, "profile_gzip"),
                         ["profile_gzip", "3,000,000", "s", "0.03", "0.12"])
        self.assertEqual(Cells(self.text, title, "x memcpy")[1:], ["4.00"])
        self.assertNotIn("fleet_A", self.text[self.text.index(title):])
        self.assertIn("profile_gzip: gzip -9", self.text)


if __name__ == "__main__":
    unittest.main()
