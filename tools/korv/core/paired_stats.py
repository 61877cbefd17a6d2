"""Verdicts for paired trials: both revisions in one process, alternating.

A trial is one fresh process that times side A and side B in alternating
short batches, each pair of batches in a random order; its figure for a
point is the median over pairs of B's batch time over A's (TrialRatio). A
drift of the host that outlasts a pair falls on both batches of the pair
and cancels in its ratio; what is left between trials is where each
process placed the two libraries, which is why the interval still comes
from the trials and never from the pairs inside one.

The four words are verdict_words' (one definition for every tool).

Sequential rule: an alpha-spending plan over fixed looks. The looks (trial
counts at which a figure may stop) are fixed before the first trial; look k
spends alpha_k of the error level, with the alpha_k summing to 1 - level,
and its interval is a Student's t interval at 1 - alpha_k. By the union
bound, every interval of every look covers the true ratio at once with
probability at least the level, whatever the trials' dependence on the
looks, so stopping at the first look whose verdict is not `cannot tell`
keeps the error rate at most 1 - level. The plan spends the level equally
over the looks (a Bonferroni split), which costs little for a handful of
looks and needs no assumption on how one look's statistic relates to the
next.

Pooled summaries: a summary of a set of points (one routine, group,
placement and offset, all sizes or one size band) takes, in each trial, the
mean of its points' log ratios, and its interval over those per-trial means.
The error rate over the family of summaries of one run is controlled by
Bonferroni: each of m summaries gets 1/m of the error, so that all of them
cover at once with probability at least the level.

The smallest change a figure can tell: an interval of the same width
centred on a ratio r reads `slower` when r > (1 + h) e^w and `faster` when
r < (1 - h) e^-w, w the interval's half-width in logs.

Pure functions: no input or output, every draw seeded by its caller.
"""

import functools
import math
import statistics

from korv.core import trial_stats, verdict_words

kLevel = 0.99
kBand = verdict_words.kBand  # the band's half-width: same within 0.95-1.05
kFaster, kSlower, kSame = verdict_words.kFaster, verdict_words.kSlower, verdict_words.kSame
kCannotTell = verdict_words.kCannotTell
# Below this many trials no interval is given: Student's t with three or
# four degrees of freedom is too wide to tell 10%.
kMinimumTrials = 5
kSequentialRule = ("alpha-spending over fixed looks: look k of L spends (1 - level) / L, "
                   "a Student's t interval over the trials at 1 - (1 - level) / L")
kFamilyRule = "Bonferroni over the summaries: each of m at 1 - (1 - level) / m"


Band, Verdict = verdict_words.Band, verdict_words.Verdict


def TrialRatio(aTimes, bTimes):
    """A trial's figure for one point: the median over pairs of b / a."""
    if (not aTimes or len(aTimes) != len(bTimes)
            or not all(t > 0 for t in aTimes) or not all(t > 0 for t in bTimes)):
        raise ValueError("a trial needs pairs of times above 0, as many of A as of B")
    return statistics.median(b / a for a, b in zip(aTimes, bTimes))


@functools.lru_cache(maxsize=None)
def _TwoSidedQuantile(level, df):
    return trial_stats.StudentQuantile(1.0 - (1.0 - level) / 2.0, df)


class Figure:
    """A ratio over trials: centre, interval at level, trials, half-width w
    of the interval in logs (None below kMinimumTrials)."""

    def __init__(self, logs, level):
        self.trials, self.level = len(logs), level
        self.ratio = math.exp(statistics.fmean(logs)) if logs else None
        self.low = self.high = self.halfWidth = None
        if len(logs) >= kMinimumTrials:
            spread = statistics.stdev(logs) / math.sqrt(len(logs))
            quantile = _TwoSidedQuantile(level, len(logs) - 1)
            self.halfWidth = quantile * spread
            centre = statistics.fmean(logs)
            self.low = math.exp(centre - self.halfWidth)
            self.high = math.exp(centre + self.halfWidth)

    def Verdict(self, halfWidth=kBand, higherIsFaster=False):
        if self.low is None:
            return kCannotTell
        return Verdict(self.low, self.high, halfWidth, higherIsFaster)

    def SmallestChange(self, halfWidth=kBand):
        """(faster, slower): the ratios beyond which an interval of this
        width would have read `faster` or `slower`; None without one."""
        if self.halfWidth is None:
            return None
        bandLow, bandHigh = Band(halfWidth)
        return bandLow * math.exp(-self.halfWidth), bandHigh * math.exp(self.halfWidth)


def FigureOfRatios(ratios, level=kLevel):
    """The figure of trials' ratios (one a trial)."""
    if not all(r > 0 for r in ratios):
        raise ValueError("ratios must be above 0")
    return Figure([math.log(r) for r in ratios], level)


def PooledLogs(trialsByPoint):
    """A summary's per-trial values: for each trial that every point has,
    the mean of the points' log ratios. trialsByPoint maps a point to
    {trial: ratio}; returns [(trial, mean log)] in trial order."""
    if not trialsByPoint:
        return []
    common = set.intersection(*(set(t) for t in trialsByPoint.values()))
    return [(trial, statistics.fmean(math.log(byTrial[trial])
                                     for byTrial in trialsByPoint.values()))
            for trial in sorted(common)]


def FamilyLevel(level, members):
    """The level of each of members figures so that all cover at once."""
    return 1.0 - (1.0 - level) / max(1, members)


def Summaries(summaries, level=kLevel):
    """{name: Figure} for {name: trialsByPoint}, each at the family's level."""
    each = FamilyLevel(level, len(summaries))
    return {name: Figure([v for _, v in PooledLogs(points)], each)
            for name, points in summaries.items()}


class Plan:
    """The looks of a sequential run: trial counts fixed in advance, from
    first to last, each spending an equal share of 1 - level."""

    def __init__(self, looks, level=kLevel):
        looks = list(looks)
        if not looks or looks[0] < kMinimumTrials or looks != sorted(set(looks)):
            raise ValueError(f"looks must rise from at least {kMinimumTrials} trials: {looks}")
        self.looks, self.level = looks, level
        self.lookLevel = FamilyLevel(level, len(looks))


def DefaultPlan(first, last, level=kLevel):
    """Looks at first trials and then about every half as many again up to
    last: few looks, so that each spends a good share of the error."""
    looks, n = [], first
    while n < last:
        looks.append(n)
        n = max(n + 1, int(math.ceil(n * 1.5)))
    looks.append(last)
    return Plan(looks, level)


class Decision:
    """Where a sequential figure stands: its figure at the last look it
    reached, the verdict, and why it stopped (or None while it goes on)."""

    def __init__(self, figure, verdict, stopped):
        self.figure, self.verdict, self.stopped = figure, verdict, stopped


def Decide(logs, plan, halfWidth=kBand, higherIsFaster=False, out_of_budget=False):
    """The decision of a figure whose trials so far give logs (one log ratio
    a trial, in the order run). It stops at the first look whose verdict is
    not `cannot tell`, at the last look, or when the budget is spent."""
    figure, verdict = None, kCannotTell
    for look in plan.looks:
        if look > len(logs):
            break
        figure = Figure(logs[:look], plan.lookLevel)
        verdict = figure.Verdict(halfWidth, higherIsFaster)
        if verdict != kCannotTell:
            return Decision(figure, verdict, f"decided at look {plan.looks.index(look) + 1} "
                                             f"of {len(plan.looks)}")
        if look == plan.looks[-1]:
            return Decision(figure, verdict, "the plan's last look")
    return Decision(figure, verdict, "the budget was spent" if out_of_budget else None)
