#!/usr/bin/env python3
"""The trial statistics on synthetic trials of known answer: verdicts of
interleaved and of separate runs, the interval's coverage, the unstable
mark, the best routine of a case, the signed-rank critical values and
Student's t.

    trial_stats_test.py GROUP
"""

import math
import random
import sys
import unittest

sys.dont_write_bytecode = True
from korv.core import trial_stats as ts  # noqa: E402
from test_group import RunGroup  # noqa: E402

kRoutines = ["memcpy", "FastCopy", "rep_movsb", "stream256"]
kSizes = [32 << k for k in range(10)]
kTrials = 12
kReps = 2
kRepNoise = 0.01       # of one repetition, in logarithms
kProcessNoise = 0.01   # of one process's layout


def Process(rng, rate, shift=1.0):
    """One process's repetitions: its own layout bias, then repetition noise."""
    layout = rng.gauss(0.0, kProcessNoise)
    return [rate * shift * math.exp(layout + rng.gauss(0.0, kRepNoise)) for _ in range(kReps)]


def InterleavedRun(seed, slowerOnB=None, hostShift=1.0, trials=kTrials):
    """{(routine, size): [(repsA, repsB)]}: one interleaved run. slowerOnB:
    (routine, factor) applied to side B's rates; hostShift hits both sides
    of every second trial."""
    rng = random.Random(seed)
    run = {}
    for routine in kRoutines:
        for size in kSizes:
            rate = 1e9 * (1 + kRoutines.index(routine)) * math.log2(size)
            factor = slowerOnB[1] if slowerOnB and slowerOnB[0] == routine else 1.0
            run[(routine, size)] = [
                (Process(rng, rate, hostShift if t % 2 else 1.0),
                 Process(rng, rate * factor, hostShift if t % 2 else 1.0))
                for t in range(trials)]
    return run


def SeparateRuns(seed, shiftOfSecond):
    """Two runs of one build apart: ({point: [reps]}, {point: [reps]}), the
    host slower by shiftOfSecond during the second."""
    rng = random.Random(seed)
    first, second = {}, {}
    for routine in kRoutines:
        for size in kSizes:
            rate = 1e9 * (1 + kRoutines.index(routine))
            first[(routine, size)] = [Process(rng, rate) for _ in range(kTrials)]
            second[(routine, size)] = [Process(rng, rate, shiftOfSecond) for _ in range(kTrials)]
    return first, second


def PairedVerdicts(run):
    return {point: ts.Verdict(ts.PairedFigure(trials)) for point, trials in run.items()}


def SeparateVerdicts(runs):
    first, second = runs
    return {p: ts.SeparateVerdict(ts.SeparateFigure(first[p], second[p])) for p in first}


def Steady(ratios):
    """Trials whose two processes are perfectly steady inside (every
    repetition alike) and whose ratios B/A are the given ones."""
    return [([1e9] * kReps, [1e9 * r] * kReps) for r in ratios]


class Verdicts(unittest.TestCase):
    def test_cases(self):
        everywhere = lambda verdict: (lambda point: verdict)
        slowerFastCopy = lambda point: ts.kSlower if point[0] == "FastCopy" else ts.kSame
        cases = [
            ("identical sides", PairedVerdicts(InterleavedRun(1)), everywhere(ts.kSame)),
            ("FastCopy 10% slower on side B",
             PairedVerdicts(InterleavedRun(2, slowerOnB=("FastCopy", 0.9))), slowerFastCopy),
            ("a 30% shift of the host on both sides of half the trials",
             PairedVerdicts(InterleavedRun(3, hostShift=0.7)), everywhere(ts.kSame)),
            ("the same shift between two separate runs",
             SeparateVerdicts(SeparateRuns(4, 0.7)), everywhere(ts.kCannotTell)),
            ("two separate runs of a quiet host",
             SeparateVerdicts(SeparateRuns(5, 1.0)), everywhere(ts.kSame)),
            ("fewer trials than the minimum",
             PairedVerdicts(InterleavedRun(6, slowerOnB=("FastCopy", 0.5),
                                           trials=ts.kMinimumTrials - 1)),
             everywhere(ts.kNoVerdict)),
        ]
        for name, verdicts, expected in cases:
            with self.subTest(name):
                wrong = {p: v for p, v in verdicts.items() if v != expected(p)}
                self.assertEqual(wrong, {}, f"{len(wrong)} of {len(verdicts)} points")

    def test_too_few_trials_say_why(self):
        figure = ts.PairedFigure(Steady([0.5] * (ts.kMinimumTrials - 1)))
        self.assertFalse(figure.HasInterval())
        self.assertIn(f"{ts.kMinimumTrials - 1} trials, fewer than the {ts.kMinimumTrials}",
                      figure.reason)
        separate = ts.SeparateFigure([[1.0]] * kTrials, [[2.0]] * (ts.kMinimumTrials - 1))
        self.assertEqual(ts.SeparateVerdict(separate), ts.kNoVerdict)
        self.assertIn("fewer than the", separate.reason)

    def test_processes_that_disagree_widen_the_interval(self):
        # Every process is steady inside; the processes disagree by up to 12%
        # and their mean is 0.93. Repetitions alone would give an interval of
        # zero width and read slower.
        ratios = [0.81, 1.05, 0.88, 1.02, 0.84, 0.99, 0.93, 0.95, 0.90, 0.97]
        figure = ts.PairedFigure(Steady(ratios))
        self.assertLess(figure.low, 0.86)
        self.assertGreater(figure.high, 0.99)
        self.assertEqual(ts.Verdict(figure), ts.kCannotTell)
        self.assertFalse(figure.unstable, figure.unstableReason)
        agreeing = ts.PairedFigure(Steady([0.93 + 0.002 * (k % 3) for k in range(10)]))
        self.assertEqual(ts.Verdict(agreeing), ts.kSlower)

    def test_direction_of_rates_and_of_times(self):
        higher = ts.PairedFigure(Steady([1.2, 1.21, 1.19, 1.2, 1.22, 1.18]))
        lower = higher.Inverse()
        self.assertEqual(ts.Verdict(higher), ts.kFaster)
        self.assertEqual(ts.Verdict(higher, higherIsFaster=False), ts.kSlower)
        self.assertEqual(ts.Verdict(lower), ts.kSlower)
        self.assertEqual(ts.Verdict(lower, higherIsFaster=False), ts.kFaster)
        # The band's edge: an interval reaching across it cannot tell.
        edge = ts.PairedFigure(Steady([1.06, 1.04, 1.05, 1.06, 1.05, 1.04]))
        self.assertLessEqual(edge.low, 1.05)
        self.assertEqual(ts.Verdict(edge), ts.kCannotTell)

    def test_words_at_the_band_edges(self):
        # The edges belong to the band: an interval that only touches one
        # from outside is not yet beyond it, one that touches it from inside
        # is still within. The last two are the A/B's closing line of a tuned
        # setting, 0.888 [0.828, 0.952], and its 2-million-slice run.
        low, high = ts.kSameBand
        cases = [((high, 1.2), True, ts.kCannotTell), ((0.8, low), True, ts.kCannotTell),
                 ((high * 1.0001, 1.2), True, ts.kFaster), ((0.8, low * 0.9999), True, ts.kSlower),
                 ((low, high), True, ts.kSame), ((1.0, high), True, ts.kSame),
                 ((0.828, 0.952), False, ts.kCannotTell), ((0.657, 2.032), False, ts.kCannotTell),
                 ((0.80, 0.94), False, ts.kFaster)]
        for (lo, hi), higherIsFaster, expected in cases:
            with self.subTest(interval=(lo, hi), higherIsFaster=higherIsFaster):
                figure = ts.TrialFigure(math.sqrt(lo * hi), lo, hi, ts.kLevel, 10)
                self.assertEqual(ts.Verdict(figure, higherIsFaster), expected)
        wide = ts.TrialFigure(0.97, 0.96, 0.98, ts.kLevel, 10)
        self.assertEqual(ts.Verdict(wide, halfWidth=0.01), ts.kSlower)
        self.assertEqual(ts.SeparateVerdict(wide, halfWidth=0.01), ts.kCannotTell)
        self.assertEqual(ts.SeparateVerdict(wide), ts.kSame)


class Coverage(unittest.TestCase):
    def test_a_a_interval_holds_one(self):
        # Seeded, so the count is the same on every host.
        run = InterleavedRun(7, trials=kTrials)
        more = InterleavedRun(8, trials=kTrials)
        figures = [ts.PairedFigure(t) for t in list(run.values()) + list(more.values())] + [
            ts.PairedFigure(InterleavedRun(100 + k, trials=6)[("FastCopy", 1024)])
            for k in range(120)]
        # Heavy-tailed trials: now and then an interruption moves one side
        # of a trial by 15-40%.
        rng = random.Random(9)
        def Interrupted():
            return rng.choice((-1, 1)) * rng.uniform(0.15, 0.4) if rng.random() < 0.07 else 0.0
        for trials in (8, ts.kRankFromTrials - 1, ts.kRankFromTrials, 30):
            figures += [ts.FigureOfLogs([rng.gauss(0.0, 0.05) + Interrupted()
                                         for _ in range(trials)]) for _ in range(200)]
        held = sum(1 for f in figures if f.low <= 1.0 <= f.high)
        self.assertGreaterEqual(held / len(figures), 0.97, f"{held} of {len(figures)}")
        decided = sum(1 for f in figures if ts.Verdict(f) in (ts.kFaster, ts.kSlower))
        self.assertEqual(decided, 0)

    def test_figure_of_trial_ratios(self):
        figure = ts.PairedFigure([([1.0, 3.0], [4.0]), ([2.0], [1.0, 1.0, 7.0]),
                                  ([1.0], [1.0]), ([5.0], [5.0]), ([1.0], [1.0])])
        # Trial medians 2/4, 2/1, then three ratios of 1.
        self.assertAlmostEqual(figure.value, 1.0)
        # From kRankFromTrials on, one trial far apart moves the figure no
        # more than its rank allows: the pairwise means of fifteen 0 and one
        # 4 (in log2) have median 0, where the geometric mean would be 1.19.
        apart = ts.PairedFigure(Steady([1.0] * (ts.kRankFromTrials - 1) + [16.0]))
        self.assertAlmostEqual(apart.value, 1.0)
        self.assertEqual(ts.TrialRatios([([1.0, 3.0], [4.0]), ([], [1.0]), ([2.0], [0.0])]),
                         [2.0])

    def test_an_interrupted_trial_does_not_hide_a_change(self):
        # 29 trials agree on 0.90 within 3%; one, interrupted, read 1.6. Its
        # square would carry a mean's interval past 0.95.
        ratios = [0.90 * math.exp(0.03 * math.sin(2.4 * k)) for k in range(29)]
        figure = ts.PairedFigure(Steady(ratios[:17] + [1.6] + ratios[17:]))
        self.assertEqual(ts.Verdict(figure), ts.kSlower, figure)
        self.assertTrue(figure.unstable)

    def test_student_interval_has_one_degree_fewer_than_the_trials(self):
        # Five trials' logs 0, +-0.01, +-0.02: mean 0, sd 0.01581; the 99%
        # quantile of Student's t with 4 degrees of freedom is 4.604 (with 5
        # it would be 4.032, an interval an eighth narrower).
        figure = ts.FigureOfLogs([0.0, 0.01, -0.01, 0.02, -0.02])
        half = 4.604 * math.sqrt(0.001 / 4) / math.sqrt(5)
        self.assertAlmostEqual(math.log(figure.high), half, places=5)
        self.assertAlmostEqual(math.log(figure.low), -half, places=5)

    def test_rank_figure_from_sixteen_trials(self):
        # Fifteen trials of 1 and one of 16: from 16 trials on the figure is
        # the Hodges-Lehmann centre (1), below it the geometric mean.
        self.assertAlmostEqual(ts.PairedFigure(Steady([1.0] * 15 + [16.0])).value, 1.0)
        self.assertAlmostEqual(ts.PairedFigure(Steady([1.0] * 14 + [16.0])).value,
                               16.0 ** (1 / 15))
        self.assertIn("from 16 trials on", ts.kFigureRule)

    def test_signed_rank_critical_values(self):
        # The published two-sided 1% table: none below 8 trials.
        for n, critical in ((7, -1), (8, 0), (9, 1), (10, 3), (12, 7), (15, 15), (20, 37),
                            (30, 109)):
            self.assertEqual(ts._SignedRankCritical(n, 0.99), critical, n)
        self.assertEqual(ts._SignedRankCritical(10, 0.95), 8)

    def test_student_quantiles(self):
        for df, expected in ((1, 63.657), (4, 4.604), (11, 3.106), (30, 2.750)):
            self.assertAlmostEqual(ts.StudentQuantile(0.995, df), expected, places=3)
        self.assertAlmostEqual(ts.StudentQuantile(0.975, 5), 2.571, places=3)
        self.assertAlmostEqual(ts.StudentQuantile(0.025, 5), -2.571, places=3)


class UnstableMark(unittest.TestCase):
    def test_cases(self):
        rng = random.Random(11)
        steadyRuns = [[rng.gauss(0.0, 0.03) for _ in range(kTrials)] for _ in range(400)]
        cases = [
            ("a drift over the run", [0.01 * k for k in range(kTrials)], True),
            ("one trial apart", [0.0, 0.01, -0.01, 0.005, -0.005, 0.3, 0.0, 0.01, -0.01, 0.0],
             True),
            ("two modes of layout, in no order",
             [0.0, 0.08, 0.0, 0.0, 0.08, 0.0, 0.08, 0.0, 0.0, 0.08, 0.0, 0.0], False),
            ("wide but agreeing", [0.2 * math.sin(k * 2.4) for k in range(kTrials)], False),
        ]
        for name, logs, expected in cases:
            with self.subTest(name):
                marked, why = ts.Unstable(logs)
                self.assertEqual(marked, expected, why)
                self.assertEqual(bool(why), expected)
        # Two tests at 99.5% mark about 1% of agreeing runs, 4 of 400; 10 or
        # more would happen by chance less than once in a hundred seeds.
        marked = sum(1 for logs in steadyRuns if ts.Unstable(logs)[0])
        self.assertLessEqual(marked, 9, "agreeing trials marked too often")

    def test_trend_is_tested_at_its_level(self):
        # Twelve trials on a line plus residuals that are orthogonal to it:
        # the slope's t statistic is then exactly the chosen one. Student's
        # t with 10 degrees of freedom has its two-sided 99.5% quantile at
        # 3.581 (at 99% it is 3.169).
        positions = [k - 5.5 for k in range(12)]
        residuals = [0.01 * (1 if k % 4 in (0, 3) else -1) for k in range(12)]
        across = sum(p * p for p in positions)
        slopeError = math.sqrt(sum(r * r for r in residuals) / 10 / across)
        for t, expected in ((3.581 * 0.97, False), (3.581 * 1.03, True)):
            with self.subTest(t=t):
                logs = [t * slopeError * p + r for p, r in zip(positions, residuals)]
                marked, why = ts.Unstable(logs)
                self.assertEqual(marked, expected, why)
                if expected:
                    self.assertIn("drift", why)

    def test_rule_is_one_line(self):
        self.assertNotIn("\n", ts.kUnstableRule)
        self.assertTrue(ts.kUnstableRule.startswith("! "))


class BestRoutine(unittest.TestCase):
    def test_no_winners_curse(self):
        # Nine routines of one rate. The best of nine noisy figures, reported
        # on the figures it was chosen on, puts every other routine about 1%
        # below it; chosen on the other trials, the fractions are 1 on
        # average.
        rng = random.Random(13)
        logs = []
        for case in range(100):
            rates = {f"r{k}": [[1e9 * math.exp(rng.gauss(0, 0.03)) for _ in range(kReps)]
                               for _ in range(kTrials)] for k in range(9)}
            best, bestRate, fractions = ts.BestRoutine(rates)
            self.assertIn(best, rates)
            logs += [math.log(f.value) for f in fractions.values()]
        self.assertLess(abs(sum(logs) / len(logs)), 0.003)

    def test_clear_winner_and_too_few_trials(self):
        rates = {"slow": [[1.0, 1.0]] * 6, "fast": [[2.0, 2.1]] * 6}
        best, bestRate, fractions = ts.BestRoutine(rates)
        self.assertEqual(best, "fast")
        self.assertAlmostEqual(fractions["slow"].value, 1.0 / 2.05)
        self.assertAlmostEqual(bestRate.value, 2.05)
        self.assertEqual(ts.BestRoutine({"a": [[1.0]], "b": [[2.0]]}), (None, None, {}))


class LoopOverhead(unittest.TestCase):
    def test_phrases(self):
        faster = ts.LoopOverheadPhrase(0.32, 0.46, 12.0)
        self.assertIn("no slower than the hand-written one (0.32 against 0.46 ns)", faster)
        self.assertNotIn("%", faster)
        slower = ts.LoopOverheadPhrase(0.56, 0.46, 20.0)
        self.assertIn("0.500% of the shortest iteration (20 ns)", slower)


if __name__ == "__main__":
    sys.exit(RunGroup(__name__, __doc__))
