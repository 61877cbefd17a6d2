"""The spread of the A/B's times (scripts/ab). The lab's figures and every
ratio and verdict come from trials (korv.trial_stats)."""

import statistics


def Quantile(ordered, q):
    """Linear interpolation between the closest ranks of a sorted list."""
    if len(ordered) == 1:
        return ordered[0]
    position = q * (len(ordered) - 1)
    below = int(position)
    above = min(below + 1, len(ordered) - 1)
    return ordered[below] + (ordered[above] - ordered[below]) * (position - below)


class TimeSpread:
    """The median of some times with their middle half and their range."""

    def __init__(self, values):
        ordered = sorted(values)
        self.median = statistics.median(ordered)
        self.lowerQuartile = Quantile(ordered, 0.25)
        self.upperQuartile = Quantile(ordered, 0.75)
        self.least = ordered[0]
        self.most = ordered[-1]
