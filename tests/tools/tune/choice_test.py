"""Tests of tools/korv/tune/choice.py on synthetic sweeps of known answer:
the projection onto sizes, alignments and threads, the choice with its
band, and the crossovers.

Usage: tune_choice_test.py GROUP   (a test class name)
"""

import math
import random
import sys
import unittest

sys.dont_write_bytecode = True
from test_group import RunGroup  # noqa: E402
from korv.tune import choice as tc  # noqa: E402

kSizes = [2 ** b for b in range(5, 25)]  # 32 B .. 16 MiB


def Curve(nsPerCopy, sizes=kSizes, placements=(tc.kFixed,), offsets=(0, 1), threads=(1,),
          noise=0.01, trials=6, seed=1):
    """{point: trials} with nsPerCopy(bytes, placement, offset, threads) off
    by up to noise either way."""
    chooser = random.Random(seed)
    return {(b, p, o, n): [nsPerCopy(b, p, o, n) * (1 + chooser.uniform(-noise, noise))
                           for _ in range(trials)]
            for b in sizes for p in placements for o in offsets for n in threads}


def Rate(bytesPerNs):
    return lambda b, p, o, n: b / bytesPerNs


def Scaled(base, factor):
    """base's times times factor(bytes, placement, offset, threads)."""
    return lambda b, p, o, n: base(b, p, o, n) * factor(b, p, o, n)


kRep = "glibc.cpu.x86_rep_movsb_threshold=257"
kNever = "glibc.cpu.x86_rep_movsb_threshold=1048576"


class Projection(unittest.TestCase):
    def test_sizes_between_swept_ones_follow_time_per_byte_in_log_size(self):
        swept = [1024, 4096]
        cases = [  # (bytes, time at 1024, time at 4096, expected time)
            (1024, 1024.0, 2048.0, 1024.0),
            (2048, 1024.0, 2048.0, 2048 * 0.75),  # 1 and 0.5 ns a byte: 0.75 halfway
            (4096, 1024.0, 2048.0, 2048.0),
            (100, 1024.0, 2048.0, 1024.0),  # below: the smallest size's time per copy
            (8192, 1024.0, 2048.0, 4096.0),  # above: the largest size's time per byte
        ]
        for bytes, atLow, atHigh, expected in cases:
            weights = tc.SizeWeights(swept, bytes)
            got = sum(c * {1024: atLow, 4096: atHigh}[s] for s, c in weights.items())
            self.assertAlmostEqual(got, expected, msg=bytes)

    def test_projection_weights_sizes_alignments_and_threads(self):
        points = [(s, tc.kFixed, o, n) for s in (64, 4096) for o in (0, 1, 2) for n in (1, 2)]
        times = {p: (1.0, 3.0, 20.0)[p[2]] * p[0] * (10 if p[3] == 2 else 1) for p in points}
        cases = [  # (workload, expected mean ns per copy)
            (tc.Workload("aligned", [(64, 64, 1)], [(8, 8, 1)]), 64.0),
            (tc.Workload("destination below", [(64, 64, 1)], [(0, 1, 1)]), 192.0),
            (tc.Workload("destination above", [(64, 64, 1)], [(1, 0, 1)]), 1280.0),
            (tc.Workload("half", [(64, 64, 1)], [(3, 3, 1), (3, 4, 1)]), 128.0),
            # Of the 64 distances modulo 64: 1 equal, 31 above, 32 below.
            (tc.Workload("random", [(64, 64, 1)]), 64.0 * (1 + 31 * 20 + 32 * 3) / 64),
            (tc.Workload("two sizes", [(64, 64, 3), (4096, 4096, 1)], [(0, 0, 1)]),
             (3 * 64 + 4096) / 4),
            (tc.Workload("two threads", [(4096, 4096, 1)], [(0, 0, 1)], threads=2), 40960.0),
            (tc.Workload("three threads take the nearest", [(4096, 4096, 1)], [(0, 0, 1)],
                         threads=3), 40960.0),
        ]
        for workload, expected in cases:
            weights = tc.ProjectionWeights(points, workload)
            self.assertAlmostEqual(tc.ProjectedTime(times, weights), expected,
                                   msg=workload.name)

    def test_a_class_not_swept_takes_the_nearest_in_kind(self):
        points = [(64, tc.kFixed, o, 1) for o in (0, 1)]
        times = {(64, tc.kFixed, 0, 1): 64.0, (64, tc.kFixed, 1, 1): 192.0}
        above = tc.Workload("destination above", [(64, 64, 1)], [(1, 0, 1)])
        self.assertAlmostEqual(tc.ProjectedTime(times, tc.ProjectionWeights(points, above)), 192.0)
        self.assertEqual([tc.AlignmentClass(d, s) for d, s in ((5, 5), (1, 0), (0, 1), (32, 0))],
                         [0, 2, 1, 1])

    def test_a_range_of_sizes_is_spread_over_the_range(self):
        sizes = tc.WorkloadSizes(tc.Workload("r", [(1, 1000, 1), (5000, 5000, 1)]))
        self.assertAlmostEqual(sum(w for _, w in sizes), 1.0)
        inRange = [b for b, _ in sizes if b <= 1000]
        self.assertLessEqual(len(inRange), tc.kSizesPerRange)
        self.assertAlmostEqual(sum(inRange) / len(inRange), 500.5, delta=8)
        self.assertAlmostEqual(sum(w for b, w in sizes if b == 5000), 0.5)

    def test_placement_by_size(self):
        points = [(s, p, 0, 1) for s in (1024, 1 << 24) for p in (tc.kFixed, tc.kCyclic)]
        times = {p: (1.0 if p[1] == tc.kFixed else 4.0) for p in points}
        workload = tc.Workload("big", [(1 << 24, 1 << 24, 1)], [(0, 0, 1)])
        for cache, expected in ((1 << 25, 1.0), (1 << 20, 4.0)):
            placement = lambda bytes, cache=cache: tc.kFixed if bytes <= cache else tc.kCyclic
            weights = tc.ProjectionWeights(points, workload, placement)
            self.assertAlmostEqual(tc.ProjectedTime(times, weights), expected)


def Choose(sweep, workload, baseline=""):
    return tc.Projector(sweep).Choose(workload, baseline)


kSmall = tc.Workload("small", [(1, 64, 1)])
kMid = tc.Workload("mid", [(2048, 4096, 1)])
kLarge = tc.Workload("large", [(1 << 20, 1 << 22, 1)])


class Choice(unittest.TestCase):
    def test_the_choice_and_its_band(self):
        base = Rate(10.0)
        wins = Scaled(base, lambda b, p, o, n: 0.5 if b >= 1024 else 1.5)
        cases = [  # (name, other settings, workload, expected setting, keep)
            ("a tie inside the band keeps the defaults",
             {kRep: Scaled(base, lambda *a: 0.98)}, kMid, "", True),
            ("slower everywhere keeps the defaults",
             {kRep: Scaled(base, lambda *a: 1.3)}, kMid, "", True),
            ("a setting wins where its sizes are", {kRep: wins}, kMid, kRep, False),
            ("and loses where they are not", {kRep: wins}, kSmall, "", True),
            ("the least projected time of several winners",
             {kRep: Scaled(base, lambda *a: 0.8), kNever: Scaled(base, lambda *a: 0.6)},
             kLarge, kNever, False),
        ]
        for name, others, workload, expected, keep in cases:
            sweep = {"": Curve(base, seed=2)}
            for i, (setting, times) in enumerate(others.items()):
                sweep[setting] = Curve(times, seed=3 + i)
            choice = Choose(sweep, workload)
            self.assertEqual((choice.setting, choice.keep), (expected, keep), name)
            best = choice.best
            self.assertLessEqual(best.low, best.ratio, name)
            self.assertLessEqual(best.ratio, best.high, name)
            self.assertEqual(tc.RecommendLine(choice),
                             "keep the defaults" if keep else f"GLIBC_TUNABLES={expected}", name)

    def test_a_gain_whose_interval_reaches_into_the_band_is_not_taken(self):
        base = Rate(10.0)
        # A median near 0.93, trials spread by 30%: the interval reaches past 0.95.
        sweep = {"": Curve(base, noise=0.3, trials=3, seed=5),
                 kRep: Curve(Scaled(base, lambda *a: 0.93), noise=0.3, trials=3, seed=6)}
        choice = Choose(sweep, kMid)
        self.assertTrue(choice.keep)
        self.assertGreater(choice.best.high, tc.kBand[0])
        self.assertEqual(choice.best.setting, kRep)

    def test_the_way_back_from_a_mis_set_baseline(self):
        base = Rate(10.0)
        misSet = "glibc.cpu.x86_rep_movsb_threshold=257:glibc.cpu.x86_non_temporal_threshold=16449"
        sweep = {"": Curve(base, seed=7),
                 misSet: Curve(Scaled(base, lambda b, p, o, n: 3.0 if b >= 256 else 1.0), seed=8)}
        choice = Choose(sweep, kMid, baseline=misSet)
        self.assertEqual((choice.setting, choice.keep), ("", False))
        self.assertAlmostEqual(choice.best.ratio, 1 / 3, delta=0.02)
        self.assertEqual(tc.RecommendLine(choice), "unset GLIBC_TUNABLES (the defaults)")
        kept = Choose(sweep, kMid, baseline="")
        self.assertTrue(kept.keep)

    def test_sizes_a_setting_cannot_change_take_the_baselines_times(self):
        base = Rate(10.0)
        # Faster below 1 KiB, where the setting runs the baseline's code: the
        # difference there is the processes' noise, not the setting's.
        sweep = {"": Curve(base, seed=13),
                 kRep: Curve(Scaled(base, lambda b, p, o, n: 0.8 if b < 1024 else 1.0), seed=14)}
        small = tc.Workload("small", [(32, 512, 1)])
        self.assertFalse(Choose(sweep, small).keep)
        projector = tc.Projector(sweep, unchangedBelow=lambda s, b: 1024 if s != b else 0)
        choice = projector.Choose(small)
        self.assertTrue(choice.keep)
        self.assertAlmostEqual(choice.best.ratio, 1.0)
        self.assertAlmostEqual(choice.best.low, 1.0)
        mixed = projector.Project(tc.Workload("mixed", [(32, 32, 1), (4096, 4096, 1)]))[kRep]
        self.assertAlmostEqual(mixed.ratio, 1.0, delta=0.02)

    def test_a_choice_from_trials_of_the_workload_itself(self):
        chooser = random.Random(15)
        trials = {"": [100 * (1 + chooser.uniform(-0.02, 0.02)) for _ in range(8)],
                  kRep: [50 * (1 + chooser.uniform(-0.02, 0.02)) for _ in range(8)],
                  kNever: [99 * (1 + chooser.uniform(-0.02, 0.02)) for _ in range(8)]}
        choice = tc.ChooseAmong(tc.CompareTrials(trials), "")
        self.assertEqual((choice.setting, choice.keep), (kRep, False))
        self.assertAlmostEqual(choice.best.ratio, 0.5, delta=0.02)
        del trials[kRep]
        self.assertTrue(tc.ChooseAmong(tc.CompareTrials(trials), "").keep)

    def test_only_the_points_every_setting_has_are_projected(self):
        base = Rate(10.0)
        sweep = {"": Curve(base), kRep: Curve(Scaled(base, lambda *a: 0.5), sizes=kSizes[:10])}
        projector = tc.Projector(sweep)
        self.assertEqual(max(p[0] for p in projector.points), kSizes[9])
        with self.assertRaises(ValueError):
            projector.Project(kMid, baseline="glibc.cpu.hwcaps=-ERMS")


class Crossover(unittest.TestCase):
    def test_the_size_where_a_path_starts_to_win(self):
        without = Rate(10.0)
        cases = [  # (name, with's ns per copy, expected size or None)
            # Twice as slow up to 2 KiB, twice as fast from 4 KiB: the ratio
            # crosses 1 halfway in log size.
            ("a crossover between two swept sizes",
             Scaled(without, lambda b, p, o, n: 2.0 if b <= 2048 else 0.5),
             round(math.sqrt(2048 * 4096))),
            ("faster from the smallest size on", Scaled(without, lambda *a: 0.5), 32),
            ("never faster", Scaled(without, lambda *a: 1.2), None),
            ("faster only inside the band", Scaled(without, lambda *a: 0.97), None),
        ]
        for name, withTimes, expected in cases:
            sweep = {"never": Curve(without, seed=11), "always": Curve(withTimes, seed=12)}
            size, reason = tc.Crossover(sweep, "never", "always", tc.kFixed, 1)
            if expected is None:
                self.assertIsNone(size, name)
                self.assertIn("never faster", reason)
            else:
                self.assertIsNotNone(size, f"{name}: {reason}")
                self.assertLess(abs(math.log(size / expected)), 0.05, f"{name}: {size}")

    def test_each_thread_count_and_placement_has_its_own_crossover(self):
        without = Rate(10.0)
        # Non-temporal stores pay from 1 MiB with one thread, 512 KiB with two.
        withTimes = Scaled(without, lambda b, p, o, n: 0.6 if b >= (1 << 20) // n else 1.4)
        sweep = {"": Curve(without, placements=(tc.kCyclic,), offsets=(0,), threads=(1, 2)),
                 "nt": Curve(withTimes, placements=(tc.kCyclic,), offsets=(0,), threads=(1, 2),
                             seed=9)}
        one, _ = tc.Crossover(sweep, "", "nt", tc.kCyclic, 0, 1)
        two, _ = tc.Crossover(sweep, "", "nt", tc.kCyclic, 0, 2)
        self.assertTrue(512 << 10 < one < 1 << 20, one)
        self.assertTrue(256 << 10 < two < 512 << 10, two)
        none, reason = tc.Crossover(sweep, "", "nt", tc.kFixed, 0, 1)
        self.assertIsNone(none)
        self.assertIn("no sizes", reason)


if __name__ == "__main__":
    sys.exit(RunGroup(__name__, __doc__))
