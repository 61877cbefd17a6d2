"""Medians, spreads and the ratio verdict of scripts/ab.

The ratio is the drop-in's median over the C library's, of times: below 1
is faster. Its interval comes from a bootstrap of the two sets of runs, each
drawn with replacement on its own, with a fixed seed so that a report
repeats. The verdict follows the lab's rule: faster or slower only when the
whole 99% interval lies outside 0.95..1.05.
"""

import random
import statistics

from korv.lab_stats import Quantile as quantile, kSameBand  # noqa: E402  (the lab's band and quantiles)

kDraws = 2000
kLevel = 0.99
kSeed = 17


class Spread:
    """The median of some times with their middle half and their range."""

    def __init__(self, values):
        ordered = sorted(values)
        self.median = statistics.median(ordered)
        self.lower_quartile = quantile(ordered, 0.25)
        self.upper_quartile = quantile(ordered, 0.75)
        self.least = ordered[0]
        self.most = ordered[-1]


def ratio_interval(baseline, candidate, level=kLevel, draws=kDraws, seed=kSeed):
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
    return ratio, quantile(ratios, tail), quantile(ratios, 1 - tail)


def verdict(low, high):
    """Of a ratio of times (candidate over baseline)."""
    if high < kSameBand[0]:
        return "faster"
    if low > kSameBand[1]:
        return "slower"
    return "same within noise"
