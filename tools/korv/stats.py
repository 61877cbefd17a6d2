"""The A/B's statistics (scripts/ab): medians of times and their ratio.
The lab's figures are over trials (korv.trial_stats).

Every draw is seeded, so a report repeats exactly.
"""

import random
import statistics

kDraws = 2000          # bootstrap draws per ratio of times
kCompareLevel = 0.99
kSameBand = (0.95, 1.05)


def Quantile(ordered, q):
    """Linear interpolation between the closest ranks of a sorted list."""
    if len(ordered) == 1:
        return ordered[0]
    position = q * (len(ordered) - 1)
    below = int(position)
    above = min(below + 1, len(ordered) - 1)
    return ordered[below] + (ordered[above] - ordered[below]) * (position - below)


# The A/B of a program (scripts/ab): its runs are not grouped in processes.
# The ratio is the drop-in's median over the C library's, of times: below 1
# is faster. Its interval comes from a bootstrap of the two sets of runs,
# each drawn with replacement on its own, with a fixed seed so that a report
# repeats; the verdict follows the lab's band at the comparison level.
kTimesSeed = 17


class TimeSpread:
    """The median of some times with their middle half and their range."""

    def __init__(self, values):
        ordered = sorted(values)
        self.median = statistics.median(ordered)
        self.lowerQuartile = Quantile(ordered, 0.25)
        self.upperQuartile = Quantile(ordered, 0.75)
        self.least = ordered[0]
        self.most = ordered[-1]


def TimesRatio(baseline, candidate, level=kCompareLevel, draws=kDraws, seed=kTimesSeed):
    """(median(candidate) / median(baseline), low, high) at `level`."""
    base = statistics.median(baseline)
    ratio = statistics.median(candidate) / base if base > 0 else float("inf")
    rng = random.Random(seed)
    ratios = []
    for _ in range(draws):
        b = statistics.median(rng.choices(baseline, k=len(baseline)))
        c = statistics.median(rng.choices(candidate, k=len(candidate)))
        ratios.append(c / b if b > 0 else float("inf"))
    ratios.sort()
    tail = (1 - level) / 2
    return ratio, Quantile(ratios, tail), Quantile(ratios, 1 - tail)


def TimesVerdict(low, high):
    """Of a ratio of times (candidate over baseline)."""
    if high < kSameBand[0]:
        return "faster"
    if low > kSameBand[1]:
        return "slower"
    return "same within noise"
