#!/usr/bin/env python3
"""The comparison of a paired run's two sides, from synthetic paired_bench
trials: the words of points and summaries, the controls, the band, the
size bands, and a run's sides that do not belong together.

    paired_runs_test.py GROUP
"""

import math
import random
import sys
import unittest

sys.dont_write_bytecode = True
from korv.compare import paired_runs  # noqa: E402
from korv.lab import paired_sides  # noqa: E402
from test_group import RunGroup  # noqa: E402

kCaches = [48 << 10, 1 << 20]
kSizes = [64, 4096, 256 << 10, 4 << 20]


def Reports(trials, slowerB=1.0, processSpread=0.003, seed=1):
    """paired_bench reports: FastCopy paired, memcpy a control, on a grid
    and one mix; side B's FastCopy batches last slowerB times as long.
    Each process moves both sides of a pair alike (a drift) and B by its
    own layout (processSpread)."""
    rng = random.Random(seed)
    reports = []
    for trial in range(trials):
        points = []
        for routine, scheme in (("FastCopy", "paired"), ("memcpy", "control")):
            layout = math.exp(rng.gauss(0, processSpread))
            factor = slowerB if scheme == "paired" else 1.0
            for group, size in [("grid", s) for s in kSizes] + [("mix", 0)]:
                drift = [math.exp(rng.gauss(0, 0.2)) for _ in range(11)]
                a = [20000 * d * math.exp(rng.gauss(0, 0.002)) for d in drift]
                b = [20000 * d * factor * layout * math.exp(rng.gauss(0, 0.002))
                     for d in drift]
                name = f"{routine}/cyclic/bytes:{size}/src_offset:0" if group == "grid" else \
                    f"mix/uniform/{routine}"
                points.append({"name": name, "group": group, "routine": routine,
                               "placement": "cyclic" if group == "grid" else "mix",
                               "bytes": size, "src_offset": 0, "scheme": scheme,
                               "copies_per_batch": 10, "pair_bytes": [640] * 11,
                               "b_first": "01" * 5 + "0", "a_ns": a, "b_ns": b, "ratio": 1.0})
        points.append({"name": "CopyRealignSsse3/cyclic/bytes:64/src_offset:0",
                       "skipped": "this host has no SSSE3"})
        reports.append({"format": paired_sides.kTrialFormat, "trial": trial, "seed": trial,
                        "sides": {"A": {"module": "a.so", "fastcopy_variant": "V1"},
                                  "B": {"module": "b.so", "fastcopy_variant": "V2"}},
                        "points": points})
    return reports


def Compare(reports, band=0.05, run="r1"):
    a, b = paired_sides.Sides(reports, run, kCaches)
    return paired_runs.Comparison(a, b, band)


class PairedRuns(unittest.TestCase):
    def test_words_of_points_and_summaries(self):
        cases = [  # (name, comparison, FastCopy's word, memcpy's word)
            ("A/A", Compare(Reports(12)), "same", "same"),
            ("FastCopy 10% slower", Compare(Reports(12, 1.1)), "slower", "same"),
            ("FastCopy 2% slower, band 1%", Compare(Reports(12, 1.02), 0.01), "slower", "same"),
            ("FastCopy 5% slower, layouts apart", Compare(Reports(12, 1.05, 0.01)),
             "cannot tell", "same"),
        ]
        for name, comparison, fastcopy, memcpy in cases:
            with self.subTest(name):
                self.assertEqual(len(comparison.rows), 10)
                for figure in comparison.rows + comparison.summaries:
                    routine = figure.point["routine"] if hasattr(figure, "point") else figure.key[0]
                    self.assertEqual(figure.verdict, fastcopy if routine == "FastCopy" else memcpy,
                                     getattr(figure, "name", getattr(figure, "key", None)))
                    self.assertEqual(figure.figure.trials, 12)
                text = paired_runs.ComparisonText(comparison)
                self.assertIn("A/A controls", text)
                self.assertIn("a change to bench/ in REV is not", text)
                self.assertIn("side A V1; side B V2", text)

    def test_summaries_by_size_band_and_family_level(self):
        comparison = Compare(Reports(8))
        keys = {s.key for s in comparison.summaries}
        bands = sorted(k[4] for k in keys if k[:2] == ("FastCopy", "grid"))
        self.assertEqual(len(bands), 4, bands)  # L1, L2, beyond, all sizes
        self.assertIn(paired_runs.kAllSizes, bands)
        self.assertIn(("FastCopy", "mix", "mix", 0, paired_runs.kAllSizes), keys)
        members = {s.key[4]: s.members for s in comparison.summaries
                   if s.key[:2] == ("FastCopy", "grid")}
        self.assertEqual(members[paired_runs.kAllSizes], len(kSizes))
        # Ten summaries share the error: each at 1 - 0.01/10.
        self.assertEqual(len(comparison.summaries), 10)
        self.assertAlmostEqual(comparison.summaries[0].figure.level, 0.999)
        self.assertEqual(paired_runs.SizeBand(64, kCaches), "1B-48KB (L1)")
        self.assertTrue(paired_runs.SizeBand(4 << 20, kCaches).startswith("over"))

    def test_sides_of_different_runs_are_not_one_run(self):
        a, _ = paired_sides.Sides(Reports(5), "r1", kCaches)
        _, b = paired_sides.Sides(Reports(5), "r2", kCaches)
        self.assertFalse(paired_runs.OneRun(a, b))
        self.assertFalse(paired_runs.OneRun(b, a))
        with self.assertRaises(paired_sides.PairedError):
            paired_sides.Sides([{"format": "something else"}], "r", [])


if __name__ == "__main__":
    sys.exit(RunGroup(__name__, __doc__))
