"""Which of the C library's settings makes a workload's copies fastest:
each swept setting's copy times projected onto the workload's sizes and
alignments, the ratios to the baseline with their intervals, the choice,
and the sizes where rep movsb and non-temporal stores start to win.

A sweep is {setting: {point: [ns per copy, one value per trial]}}, a
setting being GLIBC_TUNABLES's value ("" for the defaults) and a point
(bytes, placement, alignment, threads): placement "fixed" (every copy
on the same blocks) or "cyclic" (blocks walked through buffers larger than
the caches); alignment 0 when source and destination are equally aligned
(the same address modulo 64), 1 when the destination lies a little below
the source's alignment (source offset 1), 2 when a little above it
(destination offset 1), which rep movsb can copy many times slower; the
time per copy is one thread's. A ratio is the
setting's projected time over the baseline's: below 1 is faster.
"""

import bisect
import math
import statistics

from korv.core import trial_stats

kBand = trial_stats.kSameBand
kLevel = 0.95
kFixed, kCyclic = "fixed", "cyclic"
kAlignment = 64
# A range of sizes in a profile is projected at this many sizes at most.
kSizesPerRange = 64


class Workload:
    """sizes: [(from, to, weight)], each size of a range equally likely;
    alignments: [(destination % 64, source % 64, weight)], none for
    addresses drawn at random; threads: how many threads copy at once."""

    def __init__(self, name, sizes, alignments=(), threads=1):
        self.name, self.sizes, self.alignments, self.threads = (
            name, list(sizes), list(alignments), threads)


class Projection:
    """ratio of the setting's projected time to the baseline's, with its
    interval (low, high) at kLevel; nanoseconds: the projected mean time
    per copy of the setting and of the baseline."""

    def __init__(self, setting, ratio, low, high, nanoseconds, baselineNanoseconds):
        self.setting, self.ratio, self.low, self.high = setting, ratio, low, high
        self.nanoseconds, self.baselineNanoseconds = nanoseconds, baselineNanoseconds


class Choice:
    """setting: the recommended GLIBC_TUNABLES value ("" for the defaults);
    keep: True when nothing beats the baseline outside the band (setting is
    then the baseline); best: the projection of the recommended setting, or,
    when keeping, of the fastest other setting; projections: every setting's."""

    def __init__(self, setting, keep, best, projections):
        self.setting, self.keep, self.best, self.projections = setting, keep, best, projections


def AlignmentClass(destination, source):
    """0: equally aligned; 2: the destination up to half a line above the
    source's alignment; 1: below it (or exactly half a line off)."""
    distance = (destination - source) % kAlignment
    if distance == 0:
        return 0
    return 2 if distance < kAlignment // 2 else 1


def AlignmentShares(alignments):
    """{alignment class: share of the copies}; for addresses drawn at random
    (no alignments), the shares of all 64 x 64 pairs."""
    if sum(w for _, _, w in alignments) <= 0:
        alignments = [(d, s, 1) for d in range(kAlignment) for s in range(kAlignment)]
    total = sum(w for _, _, w in alignments)
    shares = {}
    for d, s, w in alignments:
        kind = AlignmentClass(d, s)
        shares[kind] = shares.get(kind, 0.0) + w / total
    return shares


# The class to use where the sweep lacks one: the nearest in kind.
kAlignmentStandIns = {0: (0, 1, 2), 1: (1, 2, 0), 2: (2, 1, 0)}


def WorkloadSizes(workload):
    """[(bytes, weight)] with each range spread over at most kSizesPerRange
    evenly spaced sizes; weights sum to 1."""
    sizes = []
    for first, last, weight in workload.sizes:
        if weight <= 0:
            continue
        count = min(last - first + 1, kSizesPerRange)
        for i in range(count):
            at = first + (last - first) * (i + 0.5) / count if count > 1 else first
            sizes.append((int(round(at)), weight / count))
    total = sum(w for _, w in sizes)
    if total <= 0:
        raise ValueError(f"workload {workload.name} has no size with a weight above 0")
    return [(b, w / total) for b, w in sizes]


def SizeWeights(swept, bytes):
    """{swept size: coefficient} such that the time of one copy of bytes is
    the sum of coefficient x time at that size: linear on time per byte
    against log size between two swept sizes; below the smallest, its time
    per copy; above the largest, its time per byte."""
    if bytes <= swept[0]:
        return {swept[0]: 1.0}
    if bytes >= swept[-1]:
        return {swept[-1]: bytes / swept[-1]}
    upper = bisect.bisect_left(swept, bytes)
    a, b = swept[upper - 1], swept[upper]
    if b == bytes:
        return {b: 1.0}
    f = (math.log(bytes) - math.log(a)) / (math.log(b) - math.log(a))
    return {a: bytes * (1 - f) / a, b: bytes * f / b}


def ProjectionWeights(points, workload, placementFor=None):
    """{point: coefficient}: a setting's projected mean time per copy on the
    workload is the sum of coefficient x the setting's time at the point.
    points are the swept ones; sizes not swept are interpolated, an
    alignment class or a thread count not swept takes the nearest that was."""
    placementFor = placementFor or (lambda bytes: kFixed)
    shares = AlignmentShares(workload.alignments)
    threadCounts = sorted({p[3] for p in points})
    threads = min(threadCounts, key=lambda n: (abs(n - workload.threads), n))
    weights = {}
    for bytes, share in WorkloadSizes(workload):
        placement = placementFor(bytes)
        if not any(p[1] == placement and p[3] == threads for p in points):
            placement = next(p[1] for p in points if p[3] == threads)
        for kind, part in sorted(shares.items()):
            if part <= 0:
                continue
            offsets = {p[2] for p in points if p[1] == placement and p[3] == threads}
            use = next(k for k in kAlignmentStandIns[kind] + tuple(sorted(offsets))
                       if k in offsets)
            swept = sorted({p[0] for p in points
                            if p[1] == placement and p[2] == use and p[3] == threads})
            for size, coefficient in SizeWeights(swept, bytes).items():
                key = (size, placement, use, threads)
                weights[key] = weights.get(key, 0.0) + share * part * coefficient
    return weights


def ProjectedTime(times, weights):
    return sum(c * times[p] for p, c in weights.items())


def CommonPoints(sweep):
    """The points every setting of the sweep has a value at."""
    sets = [set(p for p, v in curve.items() if v) for curve in sweep.values()]
    return set.intersection(*sets) if sets else set()


def RoundInterval(logs, level=kLevel):
    """(exp of the mean, low, high) of per-trial log ratios, Student's t at
    level over the trials (each trial one round: never its repetitions);
    no interval below two trials."""
    n = len(logs)
    if n == 0:
        return None, None, None
    mean = statistics.fmean(logs)
    if n < 2:
        return math.exp(mean), None, None
    half = (trial_stats.StudentQuantile(0.5 + level / 2.0, n - 1) * statistics.stdev(logs)
            / math.sqrt(n))
    return math.exp(mean), math.exp(mean - half), math.exp(mean + half)


def TrialCount(sweep, points):
    """The trials every setting has at every one of points."""
    return min(len(curve[p]) for curve in sweep.values() for p in points)


class Projector:
    """Projects every setting of a sweep ({setting: {point: [one value per
    trial]}}, trial k of every setting and point from the same round) onto
    workloads: each trial's projected time of a setting over the baseline's
    of the same trial, the interval over those trials. unchangedBelow(setting,
    baseline), when given, is the size below which the two settings run the
    same code (glibc_settings.UnchangedBelow): there the setting is given the
    baseline's times, so that the noise of sizes it cannot change does not
    count as a gain or a loss."""

    def __init__(self, sweep, unchangedBelow=None, level=kLevel):
        self.sweep, self.level = sweep, level
        self.unchangedBelow = unchangedBelow
        self.points = sorted(CommonPoints(sweep))
        if not self.points:
            raise ValueError("the settings of the sweep share no point")
        self.trials = TrialCount(sweep, self.points)
        self.medians = {s: {p: statistics.median(curve[p]) for p in self.points}
                        for s, curve in sweep.items()}
        self.byTrial = [{s: {p: curve[p][k] for p in self.points} for s, curve in sweep.items()}
                        for k in range(self.trials)]

    def Project(self, workload, baseline="", placementFor=None):
        """{setting: Projection} against baseline."""
        if baseline not in self.sweep:
            raise ValueError(f"the baseline setting {baseline!r} was not swept")
        weights = ProjectionWeights(self.points, workload, placementFor)
        base = ProjectedTime(self.medians[baseline], weights)
        projections = {}
        for setting in self.sweep:
            below = self.unchangedBelow(setting, baseline) if self.unchangedBelow else 0
            own = weights if not below else {p: c for p, c in weights.items() if p[0] >= below}
            same = {p: c for p, c in weights.items() if p not in own}
            logs = [math.log((ProjectedTime(t[setting], own) + ProjectedTime(t[baseline], same))
                             / ProjectedTime(t[baseline], weights)) for t in self.byTrial]
            _, low, high = RoundInterval(logs, self.level)
            # The baseline's share of the time at the sizes the setting cannot change.
            time = ProjectedTime(self.medians[setting], own) + ProjectedTime(
                self.medians[baseline], same)
            projections[setting] = Projection(setting, time / base, low, high, time, base)
        return projections

    def Choose(self, workload, baseline="", placementFor=None):
        """The setting of least projected time among those whose whole
        interval lies below the band; the baseline when there is none."""
        return ChooseAmong(self.Project(workload, baseline, placementFor), baseline)


def ChooseAmong(projections, baseline):
    """The Choice among {setting: Projection}: the least time among the
    settings whose whole interval lies below the band; the baseline when
    there is none."""
    others = [p for s, p in projections.items() if s != baseline]
    winners = [p for p in others if p.high is not None and p.high < kBand[0]]
    if winners:
        best = min(winners, key=lambda p: p.nanoseconds)
        return Choice(best.setting, False, best, projections)
    measured = [p for p in others if p.nanoseconds == p.nanoseconds]  # not NaN
    best = min(measured, key=lambda p: p.nanoseconds) if measured else projections[baseline]
    return Choice(baseline, True, best, projections)


def CompareTrials(trials, baseline="", level=trial_stats.kLevel):
    """{setting: Projection} of times measured on the workload itself, in
    trials that ran every setting once each ({setting: [one trial's time, or
    its repetitions, per trial]}, trial k of every setting from the same
    round): each setting's ratio to the baseline over its trials, with
    its interval over them (trial_stats.PairedFigure; none
    below its minimum of trials, and a setting without one is never
    chosen)."""
    if baseline not in trials:
        raise ValueError(f"the baseline setting {baseline!r} was not measured")
    def Reps(value):
        return list(value) if isinstance(value, (list, tuple)) else [value]
    base = trials[baseline]
    baseTime = statistics.median([v for t in base for v in Reps(t)])
    projections = {}
    for setting, values in trials.items():
        paired = [(Reps(a), Reps(b)) for a, b in zip(base, values)]
        figure = trial_stats.PairedFigure(paired, level)
        if setting == baseline:
            figure = trial_stats.TrialFigure(1.0, 1.0, 1.0, level, len(paired))
        ratio = figure.value if figure.value is not None else float("nan")
        projections[setting] = Projection(setting, ratio, figure.low, figure.high,
                                          baseTime * ratio, baseTime)
        projections[setting].figure = figure
    return projections


def RecommendLine(choice):
    """The line to paste, or "keep the defaults"."""
    if choice.keep:
        return "keep the defaults" if choice.setting == "" else "keep the current setting"
    if choice.setting == "":
        return "unset GLIBC_TUNABLES (the defaults)"
    return f"GLIBC_TUNABLES={choice.setting}"


def _SizeRatios(sweep, without, withSetting, placement, offset, threads):
    a, b = sweep[without], sweep[withSetting]
    points = sorted(p for p in CommonPoints({0: a, 1: b}) if p[1:] == (placement, offset, threads))
    return [(p[0], [math.log(y / x) for x, y in zip(a[p], b[p])],
             statistics.median(b[p]) / statistics.median(a[p])) for p in points]


def _Between(lastSize, lastRatio, size, ratio):
    """Where the ratio crosses 1 between two sizes, linear in log size."""
    f = math.log(lastRatio) / (math.log(lastRatio) - math.log(ratio))
    return int(round(math.exp(math.log(lastSize) + f * (math.log(size) - math.log(lastSize)))))


def Crossover(sweep, without, withSetting, placement, offset, threads=1):
    """(bytes, None): the size from which withSetting (rep movsb, or
    non-temporal stores, from the smallest size the C library takes) is
    faster than without (the same path never taken): the first swept size
    whose interval over the trials (kLevel) lies wholly below the band,
    moved back to where the ratio of the medians crosses 1 (in log size)
    when the size before it was slower; or (None, why there is none)."""
    sizes = _SizeRatios(sweep, without, withSetting, placement, offset, threads)
    if not sizes:
        return None, f"no sizes swept with {placement} placement, offset {offset}, {threads} threads"
    previous = None
    for size, logs, ratio in sizes:
        _, _, high = RoundInterval(logs)
        if high is not None and high < kBand[0]:
            if previous is None or previous[1] < 1.0 or ratio >= 1.0:
                return size, None
            return _Between(previous[0], previous[1], size, ratio), None
        previous = (size, ratio)
    return None, (f"never faster outside the band from {sizes[0][0]} to {sizes[-1][0]} bytes"
                  f" ({TrialCount(sweep, [(sizes[0][0], placement, offset, threads)])} trials)")


def Crossings(sweep, without, withSetting, placement, offset, threads=1):
    """Every size where withSetting's median time goes from beyond the band
    on one side of without's to beyond it on the other (sizes inside the
    band between them skipped), placed where the ratio crosses 1 between
    the two sizes (in log size): where a threshold between the two paths
    would keep the gain of each, shown or not."""
    sizes = [(size, ratio) for size, _, ratio in
             _SizeRatios(sweep, without, withSetting, placement, offset, threads)
             if not kBand[0] <= ratio <= kBand[1]]
    return [_Between(lastSize, lastRatio, size, ratio)
            for (lastSize, lastRatio), (size, ratio) in zip(sizes, sizes[1:])
            if (lastRatio - 1.0) * (ratio - 1.0) < 0]
