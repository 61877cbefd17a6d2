"""The tools' statistics: the lab's figures with their spread over its fresh
processes, and the spread of the A/B's times.

A series is one measured quantity of one benchmark: for each process, the
values of its repetitions ([[rep, rep, ...], [rep, ...], ...]). Processes
differ by more than repetitions do (each gets its own code and data layout),
so they are not pooled: each process gives its median (for a ratio, the ratio
of its own medians), the figure is the median over processes, and its
interval comes from a two-level bootstrap: draw processes with replacement,
then within each drawn process its repetitions with replacement.

Every draw is seeded from the figure's name, so a report repeats exactly.
"""

import math
import random
import statistics
import zlib
from itertools import product

kDraws = 2000          # bootstrap draws per comparison of two runs
kTableDraws = 1000     # and per figure of one run
kPoolSize = 256        # resampled medians kept per process and series
kExactUpTo = 4         # repetitions up to which every resample is enumerated
kTableLevel = 0.95
kCompareLevel = 0.99
kUnstableSpread = 0.10  # an interval reaching further than this from its figure
kSameBand = (0.95, 1.05)


class Figure:
    """A figure, its interval at `level`, and whether it is unstable: its
    interval reaches more than 10% from it, or the intervals of its
    processes (each from its own repetitions) do not all overlap."""

    def __init__(self, value, low, high, level, unstable=False, processes=0):
        self.value, self.low, self.high, self.level = value, low, high, level
        self.unstable = unstable
        self.processes = processes

    def Scaled(self, factor):
        """The same figure in other units (factor > 0)."""
        return Figure(self.value * factor, self.low * factor, self.high * factor, self.level,
                      self.unstable, self.processes)

    def Inverse(self, factor=1.0):
        """factor / figure, such as a time from a rate."""
        return Figure(factor / self.value, factor / self.high, factor / self.low, self.level,
                      self.unstable, self.processes)

    def __repr__(self):
        mark = " unstable" if self.unstable else ""
        return f"Figure({self.value:.4g} [{self.low:.4g}, {self.high:.4g}]{mark})"


def _Rng(name):
    return random.Random(zlib.crc32(name.encode()))


def Quantile(ordered, q):
    """Linear interpolation between the closest ranks of a sorted list."""
    if len(ordered) == 1:
        return ordered[0]
    position = q * (len(ordered) - 1)
    below = int(position)
    above = min(below + 1, len(ordered) - 1)
    return ordered[below] + (ordered[above] - ordered[below]) * (position - below)


def _Interval(draws, level):
    ordered = sorted(draws)
    tail = (1.0 - level) / 2
    return Quantile(ordered, tail), Quantile(ordered, 1.0 - tail)


def Clean(series):
    """The processes that have at least one repetition."""
    return [list(reps) for reps in series if reps]


def ProcessMedians(series):
    return [statistics.median(reps) for reps in Clean(series)]


def _MedianPool(reps, rng):
    """Medians of resamples of one process's repetitions: all of them for a
    few repetitions, otherwise kPoolSize random ones."""
    if len(reps) == 1:
        return [reps[0]]
    if len(reps) <= kExactUpTo:
        return [statistics.median(pick) for pick in product(reps, repeat=len(reps))]
    n = len(reps)
    return [statistics.median([reps[int(rng.random() * n)] for _ in range(n)])
            for _ in range(kPoolSize)]


def _Pools(seriesList, rng):
    """pools[p][s]: the resampled medians of series s in process p, for the
    processes that measured every series."""
    count = min(len(s) for s in seriesList)
    pools = []
    for p in range(count):
        if all(s[p] for s in seriesList):
            pools.append([_MedianPool(list(s[p]), rng) for s in seriesList])
    return pools


def _Draw(pools, combine, rng):
    """One two-level bootstrap value of combine over processes."""
    n = len(pools)
    values = []
    for _ in range(n):
        process = pools[int(rng.random() * n)]
        medians = [pool[int(rng.random() * len(pool))] for pool in process]
        values.append(combine(*medians))
    return statistics.median(values)


def Draws(seriesList, combine, name, draws=kDraws):
    """The figure, then `draws` bootstrap values of it, of combine (one
    value from the medians of each series within one process) over the
    processes. Series are measured in the same processes, in the same order."""
    rng = _Rng(name)
    pools = _Pools(seriesList, rng)
    if not pools:
        return None, [], [], []
    medians = [[statistics.median(s[p]) for s in seriesList]
               for p in range(min(len(s) for s in seriesList)) if all(s[p] for s in seriesList)]
    value = statistics.median([combine(*m) for m in medians])
    return value, [_Draw(pools, combine, rng) for _ in range(draws)], pools, medians


# Two-sided 95% quantiles of Student's t by degrees of freedom.
kStudent95 = {1: 12.71, 2: 4.30, 3: 3.18, 4: 2.78, 5: 2.57, 6: 2.45, 7: 2.36, 8: 2.31, 9: 2.26,
              10: 2.23, 12: 2.18, 15: 2.13, 20: 2.09, 30: 2.04}


def _Student95(df):
    known = [d for d in sorted(kStudent95) if d <= df]
    return kStudent95[known[-1]] if df <= 30 else 1.96


def _ProcessesApart(seriesList, powers, level=kTableLevel):
    """True when the 95% intervals of the processes' own figures do not all
    overlap. With two or three repetitions a process cannot give its own
    spread, so each interval rests on the spread of repetitions pooled over
    all processes (in logarithms, around each process's mean) and Student's
    t: processes then count as apart when they differ by more than their
    repetitions do, not by the luck of a few draws."""
    count = min(len(s) for s in seriesList)
    processes = [p for p in range(count)
                 if all(s[p] and min(s[p]) > 0 for s in seriesList)]
    if len(processes) < 2:
        return False
    variances = [0.0] * len(processes)
    degrees = None
    for s, power in zip(seriesList, powers):
        squares, df = 0.0, 0
        for p in processes:
            logs = [math.log(v) for v in s[p]]
            mean = sum(logs) / len(logs)
            squares += sum((x - mean) ** 2 for x in logs)
            df += len(logs) - 1
        if df == 0:
            return False
        degrees = df if degrees is None else min(degrees, df)
        # A median is noisier than a mean, by up to pi/2 in variance.
        for k, p in enumerate(processes):
            variances[k] += power ** 2 * (math.pi / 2) * (squares / df) / len(s[p])
    t = _Student95(degrees)
    lows, highs = [], []
    for k, p in enumerate(processes):
        centre = sum(power * math.log(statistics.median(s[p]))
                     for s, power in zip(seriesList, powers))
        half = t * math.sqrt(variances[k])
        lows.append(centre - half)
        highs.append(centre + half)
    return max(lows) > min(highs)


def _Combine(powers):
    def Combined(*medians):
        value = 1.0
        for m, power in zip(medians, powers):
            if power < 0 and not m:
                return float("nan")
            value *= m ** power
        return value
    return Combined


def FigureOf(seriesList, powers, name, level=kTableLevel):
    """The Figure of the product of the series' medians raised to powers
    (1 for a rate, 1 and -1 for a ratio), over the processes; None without
    data."""
    drawn = Draws(seriesList, _Combine(powers), name, kTableDraws)
    if drawn[0] is None:
        return None
    value, draws, pools, _ = drawn
    low, high = _Interval(draws, level)
    spread = value * kUnstableSpread
    unstable = (low < value - spread or high > value + spread
                or _ProcessesApart(seriesList, powers, level))
    return Figure(value, low, high, level, unstable, len(pools))


def Rate(series, name, level=kTableLevel):
    """A rate (or any measured value) over the processes."""
    return FigureOf([series], (1,), name, level)


def Ratio(numerator, denominator, name, level=kTableLevel):
    """Each process's ratio of its own medians, over the processes."""
    return FigureOf([numerator, denominator], (1, -1), name, level)


def BetweenRuns(first, second, name, level=kCompareLevel):
    """Second run's figure over the first's, each drawn by its own bootstrap
    (their processes are not paired): (Figure, verdict)."""
    a = Draws([first], lambda x: x, name + "#first")
    b = Draws([second], lambda x: x, name + "#second")
    if a[0] is None or b[0] is None or a[0] == 0:
        return None, None
    ratios = [y / x for x, y in zip(a[1], b[1]) if x]
    low, high = _Interval(ratios, level)
    return Figure(b[0] / a[0], low, high, level), Verdict(low, high)


def Verdict(low, high):
    """'faster' or 'slower' only when the whole interval of the ratio lies
    outside 0.95..1.05, 'same' otherwise."""
    if low > kSameBand[1]:
        return "faster"
    if high < kSameBand[0]:
        return "slower"
    return "same"


# The A/B of a program (scripts/ab) takes its ratios and verdicts from
# trial_stats; what it shows of each side's runs is their spread.
class TimeSpread:
    """The median of some times with their middle half and their range."""

    def __init__(self, values):
        ordered = sorted(values)
        self.median = statistics.median(ordered)
        self.lowerQuartile = Quantile(ordered, 0.25)
        self.upperQuartile = Quantile(ordered, 0.75)
        self.least = ordered[0]
        self.most = ordered[-1]
