"""The two sides of one paired run (scripts/bench --against: DIR/A and DIR/B
holding paired.json) compared: each point's B/A of batch times, a trial's
figure the median of its pair ratios, the interval over the trials
(paired_stats), and the four words (verdict_words). Pooled summaries lead:
for each routine, group, placement and offset one per size band (bands at
the host's data caches) and one over all sizes, each the mean of its points'
log ratios within each trial, the family of summaries held at the level by
Bonferroni. Every figure gives the smallest change it could have told."""

import math
import statistics

from korv.core import paired_stats, verdict_words
from korv.core.sizes import SizeLabel
from korv.lab import paired_sides

kAllSizes = "all sizes"


def OneRun(sideA, sideB):
    return sideA.get("run") and sideA["run"] == sideB.get("run") and \
        (sideA["side"], sideB["side"]) == ("A", "B")


def SizeBand(size, caches):
    """The band of a copy of size bytes among the data caches' sizes."""
    below = 0
    for level, cache in enumerate(caches, 1):
        if size <= cache:
            return f"{SizeLabel(below + 1) if below else '1B'}-{SizeLabel(cache)} (L{level})"
        below = cache
    return f"over {SizeLabel(below)}" if below else kAllSizes


class Row:
    def __init__(self, name, point, ratios, band):
        self.name, self.point = name, point
        self.trials = sorted(ratios)
        self.figure = paired_stats.FigureOfRatios([ratios[t] for t in self.trials])
        self.verdict = self.figure.Verdict(band)
        self.smallest = self.figure.SmallestChange(band)


class Summary:
    def __init__(self, key, figure, members, band):
        self.key, self.figure, self.members = key, figure, members
        self.verdict = figure.Verdict(band)
        self.smallest = figure.SmallestChange(band)


class Comparison:
    def __init__(self, sideA, sideB, band=verdict_words.kBand, scale=1.0):
        """scale multiplies side B's batch times (a what-if of a slower B)."""
        self.sideA, self.sideB, self.band = sideA, sideB, band
        self.paired = OneRun(sideA, sideB)
        caches = sideA.get("caches") or []
        names = sorted(set(sideA["points"]) & set(sideB["points"]))
        self.rows, pools = [], {}
        for name in names:
            point = sideA["points"][name]
            ratios = {t: paired_stats.TrialRatio(a, [x * scale for x in b])
                      for t, (a, b) in paired_sides.TrialTimes(sideA, sideB, name).items()}
            if not ratios:
                continue
            row = Row(name, point, ratios, band)
            self.rows.append(row)
            base = (point["routine"], point["group"], point["placement"], point["src_offset"])
            bands = [kAllSizes] if point["group"] != "grid" else [
                SizeBand(point["bytes"], caches), kAllSizes]
            for label in dict.fromkeys(bands):
                pools.setdefault(base + (label,), {})[name] = ratios
        figures = paired_stats.Summaries(pools)
        self.summaries = [Summary(key, figures[key], len(pools[key]), band)
                          for key in sorted(pools, key=lambda k: (k[:4], k[4] == kAllSizes))]
        self.only = len(set(sideA["points"]) ^ set(sideB["points"]))

    def Counts(self, figures):
        words = (paired_stats.kFaster, paired_stats.kSlower, paired_stats.kSame,
                 paired_stats.kCannotTell)
        return {w: sum(1 for f in figures if f.verdict == w) for w in words}


def _Interval(figure):
    return "-" if figure.low is None else f"{figure.low:.3f}-{figure.high:.3f}"


def _Smallest(smallest):
    return "-" if smallest is None else f"{smallest[0]:.3f}/{smallest[1]:.3f}"


def _Table(header, rows):
    widths = [max(len(c) for c in column) for column in zip(header, *rows)]
    line = lambda cells: "  ".join(c.ljust(w) for c, w in zip(cells, widths)).rstrip()
    return [line(header), line(["-" * w for w in widths])] + [line(r) for r in rows]


def _CountsLine(counts):
    return ", ".join(f"{w}: {n}" for w, n in counts.items())


def MedianSmallestByRoutine(comparison):
    """{routine: median over its points of the smallest slower change}."""
    found = {}
    for row in comparison.rows:
        if row.smallest:
            found.setdefault(row.point["routine"], []).append(row.smallest[1])
    return {r: statistics.median(v) for r, v in sorted(found.items())}


def Lead(comparison):
    """The lines that lead the console: the summaries' and points' counts
    and what the run could tell."""
    lines = [f" Summaries ({len(comparison.summaries)}, {paired_stats.kFamilyRule}): "
             + _CountsLine(comparison.Counts(comparison.summaries)),
             f" Points ({len(comparison.rows)}, each at 99%): "
             + _CountsLine(comparison.Counts(comparison.rows)),
             " The smallest slowdown each point could have told (B/A of times, median by "
             "routine): " + ", ".join(f"{r} {v:.3f}" for r, v in
                                      MedianSmallestByRoutine(comparison).items())]
    moved = [s for s in comparison.summaries
             if s.verdict in (paired_stats.kFaster, paired_stats.kSlower)]
    for s in moved:
        lines.append(f"   {' '.join(str(k) for k in s.key)}: {s.figure.ratio:.3f} "
                     f"({_Interval(s.figure)}) {s.verdict}")
    return lines


def Notes(comparison):
    low, high = verdict_words.Band(comparison.band)
    variants = {side["side"]: sorted({t.get("fastcopy_variant", "?")
                                      for t in side["trials"].values()})
                for side in (comparison.sideA, comparison.sideB)}
    return [
        " Scheme of each group: grid and mix: paired (both sides' copy libraries in one "
        "process, alternating",
        " batches of about 20 us, each pair in a random order; a trial's figure is the median "
        "of its pair ratios,",
        " the interval over the trials, fresh processes). memcpy and the references "
        "(rep_movsb, unrolled256,",
        " stream256) run the same code in both slots: they are A/A controls (scheme control). "
        "The program's",
        " window and the threads are not paired: they keep separate trials (copy.json).",
        " Only REV's copy library (fastcopy/, cpu/) is measured: a change to bench/ in REV is "
        "not.",
        f" FastCopy chose: side A {', '.join(variants['A'])}; side B {', '.join(variants['B'])}.",
        f" B/A of batch times: slower when the whole interval lies above {high:.4g}, faster "
        f"below {low:.4g}, same when it lies",
        f" wholly within {low:.4g}-{high:.4g}, cannot tell when it reaches across an edge. "
        "Points: 99% each, over the run's",
        f" trials (no sequential looks); summaries: {paired_stats.kFamilyRule}.",
        " smallest: the B/A below or above which an interval of the same width would read "
        "faster or slower.",
    ]


def ComparisonText(comparison):
    sa, sb = comparison.sideA, comparison.sideB
    lines = [" Korvastelino v3.0 - comparison of the two sides of one paired run", "",
             f" run: {sa.get('run')}, {len(sa['trials'])} trials of side A, "
             f"{len(sb['trials'])} of side B", ""]
    lines += Notes(comparison) + ["", " Summaries:"]
    header = ["routine", "group", "placement", "offset", "sizes", "points", "trials", "B/A",
              "interval", "smallest", "verdict"]
    lines += _Table(header, [[str(k) for k in s.key] + [
        str(s.members), str(s.figure.trials), f"{s.figure.ratio:.3f}", _Interval(s.figure),
        _Smallest(s.smallest), s.verdict] for s in comparison.summaries])
    lines += ["", " Points:"]
    header = ["point", "scheme", "trials", "B/A", "99% interval", "smallest", "verdict"]
    lines += _Table(header, [[r.name, r.point["scheme"], str(r.figure.trials),
                              f"{r.figure.ratio:.3f}", _Interval(r.figure),
                              _Smallest(r.smallest), r.verdict] for r in comparison.rows])
    if comparison.only:
        lines.append(f" {comparison.only} points measured on only one side are left out.")
    lines += [""] + Lead(comparison)
    return "\n".join(lines) + "\n"
