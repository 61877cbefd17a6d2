"""Figures, intervals and verdicts from trials.

A trial is one fresh process of each side, run back to back in a random order
on the same processors, both given the same environment padding and
registration seed. A shift of the host that lasts longer than a trial hits
both of its processes alike, so each trial's ratio B/A (of its medians of
repetitions) is free of it; the trials then differ only by what their
processes do not share: layout (addresses, registration order) and the noise
of their repetitions. The trials are the independent units, so the interval
comes from them and never from repetitions inside one process (which all
share that process's layout).

The trials' noise is heavy-tailed: an interruption or a neighbour's burst
puts one trial of a point far from the rest now and then (on a busy host
under a hypervisor, 6% of the trials' log ratios lay beyond three median
absolute deviations of their point, 0.3% for normal noise). A mean and
Student's t let each such trial widen the interval by its square. From
kRankFromTrials (16) on, the figure of a point is therefore the Hodges-Lehmann estimate
of its trials' logarithms (the median of all pairwise means, a trial with
itself included) and its interval the Wilcoxon signed-rank interval (order
statistics of those pairwise means, from the exact distribution of the
signed-rank statistic): it covers at its level for any noise symmetric
about the centre, which a ratio B/A of two sides run in a random order is,
and against Student's t (simulated, 99%) it is 2-3% wider on normal noise
and 6-30% narrower on heavy-tailed noise from 20 trials on. With fewer
trials its steps of whole pairwise means cost more than it gains (at 8
trials it is their range, a fifth wider than t on normal noise), so below
16 the figure is the geometric mean of the trials' ratios with Student's t
on their logarithms, one degree of freedom fewer than the trials.

Inside one process, copy_bench's random interleaving shuffles every
repetition of every benchmark on its own, so repetition k of one routine has
nothing to do with repetition k of another: two routines of one process are
paired by their process only, never by their repetitions. A ratio of two
routines of one run is therefore a ratio of the two medians of each trial,
exactly as B/A is, and nothing here pairs or resamples repetitions.

Runs measured apart (not interleaved) have no such pairing: a shift of the
host between them is not controlled and one pair of runs cannot measure it,
so their comparison gives an interval of the run-internal spread only and no
faster or slower verdict, only `same` when even that interval lies within
the band, and `cannot tell` otherwise.

The words are verdict_words': `same` only when the whole interval lies
inside the band, `cannot tell` when it straddles an edge.

Pure functions: no input or output, every draw seeded by its caller.
"""

import math
import statistics

from korv.core import verdict_words

kLevel = 0.99
kSameBand = verdict_words.Band()  # a ratio within it reads `same`, as in the lab
# Below this many trials there is no interval and no verdict. Student's t
# still covers with three or four trials, but its 99% quantile (9.9, 5.8)
# makes the interval too wide to read a change of 10%, and the unstable
# mark's tests, which need the trials' own spread and a residual, cannot
# check the interval's premise.
kMinimumTrials = 5
# From this many trials on, the figure is the Hodges-Lehmann estimate with
# the signed-rank interval; below it, the mean with Student's t, whose
# interval is then as narrow or narrower even on heavy-tailed trials (the
# signed-rank interval moves by whole pairwise means: at 8 trials it is
# their range).
kRankFromTrials = 16
# The unstable mark's two tests, each at this level over the trials of one
# point: on trials that agree (normal logarithms, no trend) they mark about
# 1% of the points together.
kUnstableLevel = 0.995

# What a table says of its figure and interval, in one phrase.
kFigureRule = (f"from {kRankFromTrials} trials on the Hodges-Lehmann centre of the trials' "
               "ratios (the median of their pairwise geometric means) with the Wilcoxon "
               f"signed-rank interval, below {kRankFromTrials} their geometric mean with "
               "Student's t")

kFaster, kSlower, kSame = verdict_words.kFaster, verdict_words.kSlower, verdict_words.kSame
kCannotTell = verdict_words.kCannotTell
kNoVerdict = "no verdict"

# What a table says of the mark, in one line.
kUnstableRule = ("! : the trials disagree beyond what the interval allows: they drift "
                 "with their order in the run, or one trial lies apart from the rest "
                 "(each tested at 99.5%)")


class TrialFigure:
    """A figure over trials: value, its interval (low, high) at level, or
    low and high None with the reason; unstable with its reason."""

    def __init__(self, value, low, high, level, trials, reason="", unstable=False,
                 unstableReason=""):
        self.value, self.low, self.high, self.level = value, low, high, level
        self.trials = trials
        self.reason = reason
        self.unstable, self.unstableReason = unstable, unstableReason

    def HasInterval(self):
        return self.low is not None

    def Scaled(self, factor):
        """The same figure in other units (factor > 0)."""
        scale = lambda v: None if v is None else v * factor
        return TrialFigure(scale(self.value), scale(self.low), scale(self.high), self.level,
                           self.trials, self.reason, self.unstable, self.unstableReason)

    def Inverse(self, factor=1.0):
        """factor / figure, such as a time from a rate."""
        flip = lambda v: None if v is None else factor / v
        return TrialFigure(flip(self.value), flip(self.high), flip(self.low), self.level,
                           self.trials, self.reason, self.unstable, self.unstableReason)

    def __repr__(self):
        if not self.HasInterval():
            return f"TrialFigure({self.value} no interval: {self.reason})"
        mark = f" unstable: {self.unstableReason}" if self.unstable else ""
        return f"TrialFigure({self.value:.4g} [{self.low:.4g}, {self.high:.4g}]{mark})"


# Student's t, from the regularised incomplete beta function.
def _BetaFraction(a, b, x):
    """The continued fraction of the incomplete beta function (modified Lentz)."""
    tiny, epsilon = 1e-300, 1e-15
    c, d = 1.0, 1.0 - (a + b) * x / (a + 1.0)
    d = 1.0 / (d if abs(d) > tiny else tiny)
    result = d
    for m in range(1, 400):
        for numerator in (m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m)),
                          -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1))):
            d = 1.0 + numerator * d
            d = 1.0 / (d if abs(d) > tiny else tiny)
            c = 1.0 + numerator / c
            c = c if abs(c) > tiny else tiny
            result *= c * d
        if abs(c * d - 1.0) < epsilon:
            break
    return result


def _RegularisedBeta(a, b, x):
    if x <= 0.0:
        return 0.0
    if x >= 1.0:
        return 1.0
    front = math.exp(math.lgamma(a + b) - math.lgamma(a) - math.lgamma(b)
                     + a * math.log(x) + b * math.log1p(-x))
    if x < (a + 1.0) / (a + b + 2.0):
        return front * _BetaFraction(a, b, x) / a
    return 1.0 - front * _BetaFraction(b, a, 1.0 - x) / b


def StudentCdf(t, df):
    tail = 0.5 * _RegularisedBeta(df / 2.0, 0.5, df / (df + t * t))
    return 1.0 - tail if t >= 0 else tail


def StudentQuantile(p, df):
    """The p quantile of Student's t with df degrees of freedom (0 < p < 1)."""
    if p < 0.5:
        return -StudentQuantile(1.0 - p, df)
    low, high = 0.0, 1.0
    while StudentCdf(high, df) < p:
        high *= 2.0
    for _ in range(200):
        middle = (low + high) / 2.0
        if StudentCdf(middle, df) < p:
            low = middle
        else:
            high = middle
        if high - low < 1e-12 * max(1.0, high):
            break
    return (low + high) / 2.0


# Trials.
def _Median(values):
    kept = [v for v in values if v is not None and v > 0 and math.isfinite(v)]
    return statistics.median(kept) if kept else None


def TrialRatios(trials):
    """Each trial's median of side B over its median of side A, in trial
    order; a trial missing either side is left out. trials: [(repsA, repsB)]."""
    ratios = []
    for a, b in trials:
        ma, mb = _Median(a), _Median(b)
        if ma is not None and mb is not None:
            ratios.append(mb / ma)
    return ratios


def TrialValues(trials):
    """Each trial's median of its repetitions, in trial order, for one side.
    trials: [reps]."""
    return [m for m in (_Median(reps) for reps in trials) if m is not None]


def _Spread(logs):
    mean = sum(logs) / len(logs)
    variance = sum((x - mean) ** 2 for x in logs) / (len(logs) - 1)
    return mean, math.sqrt(variance)


def Unstable(logs, level=kUnstableLevel):
    """(True, why) when the trials' logarithms, in their order in the run,
    disagree beyond what an interval from their spread allows: a trend with
    the order (least-squares slope against the trial's position, Student's t
    at level), or one trial apart from the others (outside the others'
    prediction interval at level, the level shared among the trials).
    Otherwise (False, "")."""
    n = len(logs)
    if n < kMinimumTrials:
        return False, ""
    positions = range(n)
    centre = (n - 1) / 2.0
    mean = sum(logs) / n
    across = sum((p - centre) ** 2 for p in positions)
    slope = sum((p - centre) * (x - mean) for p, x in zip(positions, logs)) / across
    residuals = sum((x - mean - slope * (p - centre)) ** 2 for p, x in zip(positions, logs))
    if residuals > 0:
        slopeError = math.sqrt(residuals / (n - 2) / across)
        if abs(slope) / slopeError > StudentQuantile(0.5 + level / 2.0, n - 2):
            return True, f"the trials drift by {100 * math.expm1(slope * (n - 1)):+.1f}% over the run"
    # Bonferroni over the trials: each trial is tested against the others.
    limit = StudentQuantile(1.0 - (1.0 - level) / (2.0 * n), n - 2)
    for k, x in enumerate(logs):
        others = logs[:k] + logs[k + 1:]
        otherMean, otherSpread = _Spread(others)
        if otherSpread == 0:
            if x != otherMean:
                return True, f"trial {k + 1} lies apart from the others, which agree exactly"
            continue
        if abs(x - otherMean) / (otherSpread * math.sqrt(1.0 + 1.0 / (n - 1))) > limit:
            return True, (f"trial {k + 1} lies {100 * math.expm1(x - otherMean):+.1f}% from "
                          "the others")
    return False, ""


def _SignedRankCritical(n, level):
    """The largest c with P(T <= c) <= (1 - level) / 2 for the signed-rank
    statistic T of n trials (exact: the count of each rank sum over the 2**n
    signs), or -1 when even c = 0 is too likely."""
    key = (n, level)
    if key not in _signedRankCritical:
        total = n * (n + 1) // 2
        counts = [1] + [0] * total
        for rank in range(1, n + 1):
            for t in range(total, rank - 1, -1):
                counts[t] += counts[t - rank]
        allowed, cumulative, critical = (1.0 - level) / 2.0 * 2 ** n, 0, -1
        for t, count in enumerate(counts):
            cumulative += count
            if cumulative > allowed:
                break
            critical = t
        _signedRankCritical[key] = critical
    return _signedRankCritical[key]


_signedRankCritical = {}


def FigureOfLogs(logs, level=kLevel):
    """exp of the centre of logs with its interval at level, and the
    unstable mark: from kRankFromTrials on the Hodges-Lehmann estimate (the
    median of the pairwise means) with the Wilcoxon signed-rank interval,
    below it the mean with Student's t; no interval below kMinimumTrials."""
    n = len(logs)
    if n == 0:
        return TrialFigure(None, None, None, level, 0, "no trial measured it")
    mean = sum(logs) / n
    if n < kMinimumTrials:
        return TrialFigure(math.exp(mean), None, None, level, n,
                           f"{n} trial{'s' if n != 1 else ''}, fewer than the "
                           f"{kMinimumTrials} an interval needs")
    unstable, why = Unstable(logs)
    critical = _SignedRankCritical(n, level) if n >= kRankFromTrials else -1
    if critical >= 0:
        means = sorted((logs[i] + logs[j]) / 2.0 for i in range(n) for j in range(i, n))
        return TrialFigure(math.exp(statistics.median(means)), math.exp(means[critical]),
                           math.exp(means[len(means) - 1 - critical]), level, n, "",
                           unstable, why)
    _, spread = _Spread(logs)
    half = StudentQuantile(0.5 + level / 2.0, n - 1) * spread / math.sqrt(n)
    return TrialFigure(math.exp(mean), math.exp(mean - half), math.exp(mean + half), level, n,
                       "", unstable, why)


def PairedFigure(trials, level=kLevel):
    """B/A of one point over interleaved trials [(repsA, repsB)]. Also the
    ratio of two routines of one run, trial by trial: each pair is then
    (denominator's repetitions, numerator's) of one process."""
    return FigureOfLogs([math.log(r) for r in TrialRatios(trials)], level)


def ValueFigure(trials, level=kLevel):
    """One side's quantity (a rate, a time) over its trials [reps]."""
    return FigureOfLogs([math.log(v) for v in TrialValues(trials)], level)


def Verdict(figure, higherIsFaster=True, halfWidth=verdict_words.kBand):
    """verdict_words' word for the interval of B/A against the band of
    halfWidth, `no verdict` without an interval. For rates (bytes per
    second) a ratio above the band is faster; for times (seconds, as
    scripts/ab measures) it is slower."""
    if figure is None or not figure.HasInterval():
        return kNoVerdict
    return verdict_words.Verdict(figure.low, figure.high, halfWidth, higherIsFaster)


# Runs measured apart.
def SeparateFigure(firstTrials, secondTrials, level=kLevel):
    """The second run's figure over the first's, from each run's own trials
    ([reps] each; their processes are not paired): the ratio of the
    geometric means and Welch's interval. The interval holds only the spread
    inside the runs, not a shift of the host between them."""
    a = [math.log(v) for v in TrialValues(firstTrials)]
    b = [math.log(v) for v in TrialValues(secondTrials)]
    if not a or not b:
        return TrialFigure(None, None, None, level, min(len(a), len(b)),
                           "one of the runs did not measure it")
    value = math.exp(sum(b) / len(b) - sum(a) / len(a))
    fewest = min(len(a), len(b))
    if fewest < kMinimumTrials:
        return TrialFigure(value, None, None, level, fewest,
                           f"{fewest} trial{'s' if fewest != 1 else ''} in one run, fewer than "
                           f"the {kMinimumTrials} an interval needs")
    (ma, sa), (mb, sb) = _Spread(a), _Spread(b)
    va, vb = sa * sa / len(a), sb * sb / len(b)
    if va + vb == 0:
        half = 0.0
    else:
        df = (va + vb) ** 2 / (va * va / (len(a) - 1) + vb * vb / (len(b) - 1))
        half = StudentQuantile(0.5 + level / 2.0, df) * math.sqrt(va + vb)
    unstable, why = Unstable(a)
    if not unstable:
        unstable, why = Unstable(b)
    centre = mb - ma
    return TrialFigure(value, math.exp(centre - half), math.exp(centre + half), level, fewest,
                       "", unstable, why)


def SeparateVerdict(figure, halfWidth=verdict_words.kBand):
    """`same` when even the interval of the runs' inner spread lies within
    the band of halfWidth; otherwise `cannot tell`: a shift of the host
    between the runs looks exactly like a change of the code. `no verdict`
    without an interval."""
    if figure is None or not figure.HasInterval():
        return kNoVerdict
    word = verdict_words.Verdict(figure.low, figure.high, halfWidth)
    return kSame if word == kSame else kCannotTell


# The best routine of a size.
def BestRoutine(ratesByRoutine, level=kLevel):
    """The fastest routine of one case and every routine's rate as a fraction
    of the best, free of the winner's curse: for each trial the best routine
    is the one with the highest geometric mean over the other trials, and
    that trial's fractions are taken against it, so the data a routine is
    chosen on are never those it is reported on.

    ratesByRoutine: {routine: [reps of trial 1, reps of trial 2, ...]}, the
    routines measured in the same processes. Returns (best, bestRate,
    fractions): best chosen on all trials (the name a table shows), the
    Figure of the out-of-trial best's rate, and {routine: Figure of its
    rate over the out-of-trial best's}; (None, None, {}) with fewer than two
    trials."""
    routines = sorted(ratesByRoutine)
    trials = min((len(t) for t in ratesByRoutine.values()), default=0)
    medians = {r: [_Median(ratesByRoutine[r][t]) for t in range(trials)] for r in routines}
    usable = [t for t in range(trials) if all(medians[r][t] for r in routines)]
    if len(usable) < 2 or not routines:
        return None, None, {}
    logs = {r: {t: math.log(medians[r][t]) for t in usable} for r in routines}

    def Leader(excluded):
        return max(routines, key=lambda r: (sum(v for t, v in logs[r].items() if t not in excluded),
                                            r))

    best = Leader(())
    bestLogs, fractionLogs = [], {r: [] for r in routines}
    for t in usable:
        leader = Leader((t,))
        bestLogs.append(logs[leader][t])
        for r in routines:
            fractionLogs[r].append(logs[r][t] - logs[leader][t])
    return (best, FigureOfLogs(bestLogs, level),
            {r: FigureOfLogs(fractionLogs[r], level) for r in routines})


# The library's timing loop.
def LoopOverheadPhrase(libraryNs, handNs, shortestNs):
    """What the benchmark library's loop costs, said of the shortest timed
    iteration. When the library's loop measured no slower than the
    hand-written one, its cost is below what the run resolves, and the
    phrase says so instead of printing a share of zero."""
    if libraryNs <= handNs:
        return (f"the library's loop measured no slower than the hand-written one "
                f"({libraryNs:.2f} against {handNs:.2f} ns), so its cost is below what "
                "this run can resolve")
    share = 100 * (libraryNs - handNs) / shortestNs
    shown = f"{share:.3f}%" if share >= 0.0005 else "under 0.001%"
    return (f"the library's loop adds {libraryNs - handNs:.2f} ns, "
            f"{shown} of the shortest iteration ({shortestNs:.0f} ns)")


def Quantile(ordered, q):
    """Linear interpolation between the closest ranks of a sorted list."""
    if len(ordered) == 1:
        return ordered[0]
    position = q * (len(ordered) - 1)
    below = int(position)
    above = min(below + 1, len(ordered) - 1)
    return ordered[below] + (ordered[above] - ordered[below]) * (position - below)


class TimeSpread:
    """The median of some times with their middle half and their range (the
    A/B's rows of each side)."""

    def __init__(self, values):
        ordered = sorted(values)
        self.median = statistics.median(ordered)
        self.lowerQuartile = Quantile(ordered, 0.25)
        self.upperQuartile = Quantile(ordered, 0.75)
        self.least = ordered[0]
        self.most = ordered[-1]
