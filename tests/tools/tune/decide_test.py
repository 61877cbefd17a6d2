"""Tests of the tuner's refined candidates and its rounds until decided, on
synthetic sweeps and rounds of known answer: thresholds at a crossover and
halfway between a workload's two best values, the four words a workload
ends with, rounds that stop once decided and a budget that runs out; and
that the rounds, never their repetitions, are the trials of the replays,
the projection and the crossovers.

Usage: decide_test.py GROUP   (a test class name)
"""

import math
import random
import statistics
import sys
import unittest

sys.dont_write_bytecode = True
from test_group import RunGroup  # noqa: E402
from korv.core import verdict_words  # noqa: E402
from korv.glibc import settings as gs  # noqa: E402
from korv.tune import choice as tc  # noqa: E402
from korv.tune import decide, refine, rounds  # noqa: E402
from korv.tune import report as tune_report  # noqa: E402
from korv.tune import sweep as tune_run  # noqa: E402

R, N = gs.kRepMovsbThreshold, gs.kNonTemporalThreshold
# This host's ranges stand in for any: the minimum is what the tests turn on.
kTunables = {R: gs.Tunable(R, 2112, 512, 2 ** 64 - 1), N: gs.Tunable(N, 1 << 28, 0x4040, 2 ** 60)}
kLow, kNever = f"{R}=513", f"{R}=1048576"
kAnchors = {"rep_low": kLow, "rep_never": kNever, "nt_low": f"{N}=16449"}


def Rep(value):
    return gs.SettingValue([(R, str(value))])


class Refine(unittest.TestCase):
    def test_a_crossover_between_two_candidates_is_refined_to_it(self):
        # rep movsb from its lowest value: twice as slow to 16 KiB, twice as
        # fast from 32 KiB; the ratio crosses 1 halfway in log size.
        sizes = [4096, 8192, 16384, 32768, 65536]
        never = {(b, tc.kFixed, 0, 1): [b / 10.0] * 3 for b in sizes}
        low = {p: [v * (2.0 if p[0] <= 16384 else 0.5) for v in vs] for p, vs in never.items()}
        found = refine.CrossingCandidates({kNever: never, kLow: low}, kAnchors, kTunables)
        self.assertEqual([r.value for r in found], [Rep(23168)])  # sqrt(16 Ki x 32 Ki), 64 B
        self.assertIn("crosses over at 23170 B", found[0].why)

    def test_values_the_c_library_takes(self):
        cases = [(23170, 23168), (100, 576), (512, 576), (513, 576), (2 ** 70, 2 ** 64 - 1)]
        for bytes, expected in cases:
            with self.subTest(bytes=bytes):
                self.assertEqual(gs.TakenValue(R, bytes, kTunables), expected)
                self.assertIsNone(gs.RefusalReason([(R, str(expected))], kTunables))

    def test_a_bisection_between_a_workloads_two_best_values(self):
        ratios = {"": 1.0, Rep(16384): 0.9, kNever: 0.85, kLow: 1.3, "glibc.cpu.hwcaps=-ERMS": 0.8}
        bySetting = {s: {r: [100 * x] for r in range(3)} for s, x in ratios.items()}
        refined = refine.BisectionCandidate(bySetting, "", {R: 2112}, kTunables)
        self.assertEqual(refined.value, Rep(131072))  # between 16 KiB and 1 MiB, not hwcaps
        # The defaults count as their own threshold: 2112 and 16 KiB.
        bySetting[kNever] = {r: [200] for r in range(3)}
        bySetting[""] = {r: [85] for r in range(3)}
        self.assertEqual(refine.BisectionCandidate(bySetting, "", {R: 2112}, kTunables).value,
                         Rep(5888))


def Rounds(ratio, noise, seed, reps=2):
    """A round's replay times of a setting ratio times the baseline's."""
    chooser = random.Random(seed)
    return lambda: [100 * ratio * math.exp(chooser.gauss(0, noise)) for _ in range(reps)]


class FakeRounds:
    """rounds.Run's stand-in for the rings: {workload: {setting: draw}} and a
    clock that one round moves by one second."""

    def __init__(self, draws):
        self.draws, self.now, self.mixes = draws, 0.0, []

    def __call__(self, settings, mixes, round):
        self.now += 1.0
        self.mixes.append(sorted(m.split("/")[-1] for m in mixes))
        return {w: {s: d() for s, d in bySetting.items() if s in settings}
                for w, bySetting in self.draws.items() if f"m/{w}.mix" in mixes}

    def clock(self):
        return self.now


def RunRounds(draws, budget=1000.0, band=verdict_words.kBand, last=40):
    fake = FakeRounds(draws)
    candidates = {w: [s for s in d if s != ""] for w, d in draws.items()}
    decisions, replays, _ = rounds.Run(None, None, True, candidates, "", [f"m/{w}.mix" for w in draws],
                                       budget, band, lambda line: None, last, fake, fake.clock)
    return decisions, replays, fake


class RoundsUntilDecided(unittest.TestCase):
    def test_the_four_words_and_rounds_that_stop_once_decided(self):
        draws = {"gain": {"": Rounds(1, 0.01, 1), Rep(16384): Rounds(0.8, 0.01, 2),
                          kNever: Rounds(0.9, 0.01, 3)},
                 "even": {"": Rounds(1, 0.003, 4), Rep(16384): Rounds(1.0, 0.003, 5),
                          kNever: Rounds(1.01, 0.003, 6)},
                 "loss": {"": Rounds(1, 0.01, 7), kLow: Rounds(1.5, 0.01, 8)}}
        decisions, replays, fake = RunRounds(draws)
        cases = [("gain", verdict_words.kFaster, Rep(16384)), ("even", verdict_words.kSame, ""),
                 ("loss", verdict_words.kSlower, "")]
        for workload, word, setting in cases:
            with self.subTest(workload=workload):
                d = decisions[workload]
                self.assertEqual((d.word, d.setting), (word, setting))
                self.assertEqual(d.rounds, rounds.kFirstLook)  # the first look decides
                self.assertIn("decided at look 1", d.stopped)
                self.assertEqual(len(replays[workload][""]), rounds.kFirstLook)
        # The best other of a workload kept is its fastest candidate.
        self.assertEqual(decisions["even"].best, Rep(16384))
        self.assertEqual(len(fake.mixes), rounds.kFirstLook)  # nothing ran after that

    def test_a_workload_undecided_within_the_budget_reads_cannot_tell(self):
        draws = {"noisy": {"": Rounds(1, 0.2, 1), Rep(16384): Rounds(0.95, 0.2, 2)},
                 "clear": {"": Rounds(1, 0.01, 3), Rep(16384): Rounds(0.7, 0.01, 4)}}
        decisions, replays, fake = RunRounds(draws, budget=12)
        noisy = decisions["noisy"]
        self.assertEqual((noisy.word, noisy.setting), (verdict_words.kCannotTell, ""))
        self.assertIn("budget was spent", noisy.stopped)
        self.assertLess(noisy.smallest, 0.95)  # what the rounds could have told
        self.assertEqual(decisions["clear"].word, verdict_words.kFaster)
        # The decided workload left the rounds (its figure stays as decided);
        # its mix is still replayed, as a batch depends on the mixes around it.
        self.assertEqual(fake.mixes[-1], ["clear.mix", "noisy.mix"])
        self.assertEqual(len(replays["clear"][""]), decisions["clear"].rounds)
        self.assertGreater(len(replays["noisy"][""]), decisions["clear"].rounds)
        self.assertLessEqual(fake.now, 12)
        line = decide.Line(noisy, tune_report.Label, "keep the defaults")
        self.assertTrue(line.startswith("cannot tell"), line)
        self.assertNotIn("keep the defaults", line)

    def test_a_gain_inside_the_band_is_same_or_faster_by_the_band(self):
        draws = {"small": {"": Rounds(1, 0.002, 1), Rep(16384): Rounds(0.97, 0.002, 2)}}
        self.assertEqual(RunRounds(draws)[0]["small"].word, verdict_words.kSame)
        self.assertEqual(RunRounds(draws, band=0.02)[0]["small"].word, verdict_words.kFaster)


class RoundsNotRepetitions(unittest.TestCase):
    """The trials of every figure are the rounds: repetitions of one process
    share its layout and are never trials of their own."""

    def test_a_replays_trials_are_its_rounds(self):
        # Four rounds, three repetitions each: four trials, too few for an
        # interval of the first stage, one look short of the second's.
        bySetting = {"": {r: [100.0, 100.1, 99.9] for r in range(4)},
                     kNever: {r: [60.0 + r, 60.1 + r, 59.9 + r] for r in range(4)}}
        self.assertEqual(len(decide.RoundLogs(bySetting, kNever, "")), 4)
        figure = tc.CompareTrials(tune_run.Trials(bySetting))[kNever].figure
        self.assertEqual(figure.trials, 4)
        self.assertIsNone(figure.low)
        plan = decide.Plan(1, rounds.kFirstLook, 40)
        self.assertIsNone(decide.Decide(bySetting, "", [kNever], plan).stopped)

    def Measured(self, ratios, reps=10):
        """A sweep whose rounds disagree (each round's ratio given) while the
        repetitions inside a round agree closely."""
        measured = tune_run.Measurements()
        sizes = [4096, 16384, 65536]
        for round, ratio in enumerate(ratios):
            for setting, factor in (("", 1.0), (kNever, ratio), (kLow, 1.0 / ratio)):
                for b in sizes:
                    for placement in (tc.kFixed, tc.kCyclic):
                        for offset in (0, 1):
                            measured.sweep.setdefault(setting, {}).setdefault(
                                (b, placement, offset, 1), {})[round] = [
                                b / 10.0 * factor * (1 + 0.001 * k) for k in range(reps)]
        return measured

    def test_the_projection_and_the_crossovers_take_their_intervals_from_the_rounds(self):
        measured = self.Measured([0.7, 1.2])
        table = tune_run.RoundTrials(measured.sweep)
        self.assertEqual({len(v) for c in table.values() for v in c.values()}, {2})
        projection = tune_report.ProjectionChoices(
            measured, [tc.Workload("w", [(4096, 65536, 1)])], "", {R: 2112, N: 1 << 28})["w"]
        self.assertTrue(projection.keep)
        p = projection.projections[kNever]
        self.assertLess(p.low, 0.95)
        self.assertGreater(p.high, 1.0)
        found = {(path, where): at for path, where, at, _ in
                 tune_report.Crossovers(measured, kAnchors, 1)}
        self.assertIsNone(found[("rep movsb", "fixed, source offset 0, 1 thread")])

    def test_the_projections_interval_is_95_percent_over_the_rounds(self):
        logs = [-0.1, 0.0, 0.1, 0.05, -0.05]
        base = {(4096, tc.kFixed, 0, 1): [1000.0] * 5}
        other = {(4096, tc.kFixed, 0, 1): [1000.0 * math.exp(x) for x in logs]}
        p = tc.Projector({"": base, kNever: other}).Project(tc.Workload("w", [(4096, 4096, 1)]))
        # Student's t, 4 degrees of freedom, 97.5%: 2.7764.
        half = 2.7764451 * statistics.stdev(logs) / math.sqrt(5)
        self.assertAlmostEqual(math.log(p[kNever].low), -half, places=4)
        self.assertAlmostEqual(math.log(p[kNever].high), half, places=4)


class BestOther(unittest.TestCase):
    def test_the_best_other_of_a_kept_baseline_is_the_fastest(self):
        chooser = random.Random(3)
        trials = {s: [100 * x * (1 + chooser.uniform(-0.1, 0.1)) for _ in range(8)]
                  for s, x in (("", 1.0), (Rep(16384), 0.97), (kNever, 1.02), (kLow, 1.2))}
        choice = tc.ChooseAmong(tc.CompareTrials(trials), "")
        self.assertTrue(choice.keep)
        self.assertEqual(choice.best.setting, Rep(16384))


if __name__ == "__main__":
    sys.exit(RunGroup(__name__, __doc__))
