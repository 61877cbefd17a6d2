#!/usr/bin/env python3
"""The statistics of paired trials on synthetic trials of known answer: the
four words at the band's edges, the interval, the sequential rule's error
rate over repeated looks, pooled summaries and their family, the smallest
change a figure tells, and the pairing cancelling a drift shared by a pair.

    paired_stats_test.py GROUP
"""

import math
import random
import sys
import unittest

sys.dont_write_bytecode = True
from korv.core import paired_stats as ps  # noqa: E402
from test_group import RunGroup  # noqa: E402


class Words(unittest.TestCase):
    def test_four_words_at_the_band_edges(self):
        cases = [  # (low, high, half-width, higher is faster, word)
            (1.06, 1.10, 0.05, False, ps.kSlower),
            (1.0500001, 1.10, 0.05, False, ps.kSlower),
            (1.05, 1.10, 0.05, False, ps.kCannotTell),   # touches the edge only
            (0.90, 0.9499999, 0.05, False, ps.kFaster),
            (0.90, 0.95, 0.05, False, ps.kCannotTell),
            (0.95, 1.05, 0.05, False, ps.kSame),         # the edges belong to the band
            (0.951, 1.049, 0.05, False, ps.kSame),
            (0.9499999, 1.0, 0.05, False, ps.kCannotTell),
            (1.0, 1.0500001, 0.05, False, ps.kCannotTell),
            (0.83, 0.95, 0.05, False, ps.kCannotTell),
            (0.828, 0.952, 0.05, False, ps.kCannotTell),
            (0.657, 2.032, 0.05, False, ps.kCannotTell),
            (1.06, 1.10, 0.05, True, ps.kFaster),        # rates: above 1 is faster
            (0.90, 0.94, 0.05, True, ps.kSlower),
            (1.02, 1.03, 0.01, False, ps.kSlower),
            (1.0, 1.0, 0.0, False, ps.kSame),
        ]
        for low, high, band, rates, word in cases:
            with self.subTest(low=low, high=high, band=band, rates=rates):
                self.assertEqual(ps.Verdict(low, high, band, rates), word)
        self.assertEqual(ps.Verdict(1.06, 1.1), ps.kSlower)  # the default band is 5%
        self.assertEqual(ps.Verdict(1.04, 1.049), ps.kSame)
        with self.assertRaises(ValueError):
            ps.Band(1.0)

    def test_interval_is_student_over_trials_less_one(self):
        # Mean 0.02, sd 0.0158114, 5 trials: t(0.995, 4 degrees) = 4.604095.
        figure = ps.Figure([0.0, 0.01, 0.02, 0.03, 0.04], 0.99)
        width = 4.604095 * math.sqrt(2.5e-4) / math.sqrt(5)
        self.assertAlmostEqual(figure.halfWidth, width, places=5)
        self.assertAlmostEqual(figure.low, math.exp(0.02 - width), places=6)
        self.assertAlmostEqual(figure.high, math.exp(0.02 + width), places=6)
        self.assertAlmostEqual(figure.ratio, math.exp(0.02))
        few = ps.Figure([0.0] * (ps.kMinimumTrials - 1), 0.99)
        self.assertIsNone(few.low)
        self.assertEqual(few.Verdict(), ps.kCannotTell)

    def test_smallest_change_is_where_the_same_width_would_decide(self):
        figure = ps.FigureOfRatios([1.0, 1.02, 0.99, 1.01, 0.98, 1.0, 1.03, 0.97])
        fasterAt, slowerAt = figure.SmallestChange()
        w = figure.halfWidth
        self.assertGreater(slowerAt, 1.05)
        self.assertLess(fasterAt, 0.95)
        for at, beyond, word in ((slowerAt, 1.0001, ps.kSlower), (fasterAt, 0.9999, ps.kFaster)):
            centre = math.log(at * beyond)
            self.assertEqual(ps.Verdict(math.exp(centre - w), math.exp(centre + w)), word)
            centre = math.log(at / beyond)
            self.assertEqual(ps.Verdict(math.exp(centre - w), math.exp(centre + w)),
                             ps.kCannotTell)


def AaLogs(rng, trials, spread):
    return [rng.gauss(0.0, spread) for _ in range(trials)]


class Sequential(unittest.TestCase):
    kRuns = 2000
    kLevel = 0.95  # low, so that an excess of errors shows in few runs

    def error_rate(self, plan, lookLevel=None):
        """How often A/A trials read faster or slower at some look, with a
        band of 0 so that any interval that misses 1 is an error."""
        if lookLevel is not None:
            plan.lookLevel = lookLevel
        rng = random.Random(30)
        errors = 0
        for _ in range(self.kRuns):
            decision = ps.Decide(AaLogs(rng, plan.looks[-1], 0.02), plan, halfWidth=0.0)
            errors += decision.verdict in (ps.kFaster, ps.kSlower)
        return errors / self.kRuns

    def test_repeated_looks_keep_the_error_rate_at_the_level(self):
        plan = ps.DefaultPlan(5, 40, self.kLevel)
        self.assertEqual(plan.looks, [5, 8, 12, 18, 27, 40])
        allowed = 1.0 - self.kLevel
        margin = 2.0 * math.sqrt(allowed * (1.0 - allowed) / self.kRuns)
        self.assertLessEqual(self.error_rate(plan), allowed + margin)
        # The same looks each at the whole level: the error the plan prevents.
        naive = ps.DefaultPlan(5, 40, self.kLevel)
        self.assertGreater(self.error_rate(naive, lookLevel=self.kLevel), allowed + 2 * margin)

    def test_stops_at_the_first_deciding_look_and_says_why(self):
        plan = ps.Plan([5, 10, 20])
        rng = random.Random(3)
        same = [rng.gauss(0.0, 0.005) for _ in range(20)]
        decision = ps.Decide(same, plan)
        self.assertEqual((decision.verdict, decision.figure.trials), (ps.kSame, 5))
        self.assertEqual(decision.stopped, "decided at look 1 of 3")
        self.assertAlmostEqual(decision.figure.level, 1.0 - 0.01 / 3)
        wide = [rng.gauss(0.0, 0.2) for _ in range(20)]
        self.assertEqual(ps.Decide(wide[:12], plan).stopped, None)
        self.assertEqual(ps.Decide(wide[:12], plan, out_of_budget=True).stopped,
                         "the budget was spent")
        last = ps.Decide(wide, plan)
        self.assertEqual((last.verdict, last.stopped), (ps.kCannotTell, "the plan's last look"))
        for looks in ([4, 10], [10, 5], [5, 5, 8], []):
            with self.assertRaises(ValueError):
                ps.Plan(looks)


class Pooling(unittest.TestCase):
    def test_mean_of_points_logs_within_each_trial(self):
        points = {"a": {0: 1.1, 1: 1.21, 2: 1.0}, "b": {0: 1.0, 1: 1.0}}
        pooled = ps.PooledLogs(points)
        self.assertEqual([t for t, _ in pooled], [0, 1])
        self.assertAlmostEqual(pooled[0][1], math.log(1.1) / 2)
        self.assertAlmostEqual(pooled[1][1], math.log(1.21) / 2)

    def test_family_of_summaries_covers_at_once(self):
        rng = random.Random(5)
        summaries = {f"s{k}": {f"p{p}": {t: math.exp(rng.gauss(0, 0.01)) for t in range(10)}
                               for p in range(4)} for k in range(8)}
        figures = ps.Summaries(summaries, 0.99)
        for figure in figures.values():
            self.assertAlmostEqual(figure.level, 1 - 0.01 / 8)
            self.assertEqual(figure.trials, 10)
        # Pooling narrows: four points' mean spreads by half of one point.
        one = ps.FigureOfRatios(list(summaries["s0"]["p0"].values()), 1 - 0.01 / 8)
        self.assertLess(figures["s0"].halfWidth, one.halfWidth)


class Pairing(unittest.TestCase):
    def trials(self, ratio, shared, rng, trials=12, pairs=75):
        """Each trial's figure from its batches: a drift of the host of 30%
        on each pair, on both of its batches (shared) or on each batch alone."""
        figures = []
        for _ in range(trials):
            a, b = [], []
            for _ in range(pairs):
                drift = math.exp(rng.gauss(0.0, 0.3))
                other = drift if shared else math.exp(rng.gauss(0.0, 0.3))
                a.append(20000 * drift * math.exp(rng.gauss(0.0, 0.005)))
                b.append(20000 * ratio * other * math.exp(rng.gauss(0.0, 0.005)))
            figures.append(ps.TrialRatio(a, b))
        return ps.FigureOfRatios(figures)

    def test_a_drift_shared_by_a_pair_cancels_and_one_between_measurements_does_not(self):
        rng = random.Random(9)
        self.assertEqual(self.trials(1.0, True, rng).Verdict(), ps.kSame)
        self.assertEqual(self.trials(1.1, True, rng).Verdict(), ps.kSlower)
        self.assertEqual(self.trials(0.9, True, rng).Verdict(), ps.kFaster)
        apart = self.trials(1.0, False, rng)
        self.assertEqual(apart.Verdict(), ps.kCannotTell)
        self.assertGreater(apart.halfWidth, 10 * self.trials(1.0, True, rng).halfWidth)

    def test_trial_ratio_is_the_median_of_pair_ratios(self):
        self.assertAlmostEqual(ps.TrialRatio([100, 200, 400], [150, 180, 400]), 1.0)
        self.assertAlmostEqual(ps.TrialRatio([100, 100, 100, 100], [90, 120, 110, 500]), 1.15)
        for a, b in (([], []), ([100], [100, 100]), ([0], [100])):
            with self.assertRaises(ValueError):
                ps.TrialRatio(a, b)


if __name__ == "__main__":
    sys.exit(RunGroup(__name__, __doc__))
