"""The two sides of one paired run (scripts/bench --against: DIR/A and DIR/B
holding paired.json) compared: each point's B/A of batch times, a trial's
figure the median of its pair ratios, the interval over the trials
(paired_stats), and the four words (verdict_words). Pooled summaries lead:
for each routine, group, placement and offset one per size band (bands at
the host's data caches) and one over all sizes, each the mean of its points'
log ratios within each trial, the family of summaries held at the level by
Bonferroni. Every figure gives the smallest change it could have told."""

import statistics

from korv.core import paired_stats, program, verdict_words
from korv.core.sizes import SizeLabel
from korv.lab import against as lab_against
from korv.lab import paired_decisions, paired_sides

kAllSizes = paired_decisions.kAllSizes
SizeBand = paired_decisions.SizeBand


def OneRun(sideA, sideB):
    return sideA.get("run") and sideA["run"] == sideB.get("run") and \
        (sideA["side"], sideB["side"]) == ("A", "B")


class Row:
    def __init__(self, name, point, decision, band):
        self.name, self.point = name, point
        self.figure, self.verdict, self.stopped = decision.figure, decision.verdict, decision.stopped
        self.smallest = self.figure.SmallestChange(band)


class Summary:
    def __init__(self, key, decision, members, band):
        self.key, self.members = key, members
        self.figure, self.verdict, self.stopped = decision.figure, decision.verdict, decision.stopped
        self.smallest = self.figure.SmallestChange(band)


class Comparison:
    def __init__(self, sideA, sideB, band=verdict_words.kBand, scale=1.0):
        """scale multiplies side B's batch times (a what-if of a slower B).
        Each figure is decided as the run decided it (lab/paired_decisions):
        at the first look of the run's plan whose interval tells."""
        self.sideA, self.sideB, self.band = sideA, sideB, band
        self.paired = OneRun(sideA, sideB)
        caches = sideA.get("caches") or []
        ratios = paired_decisions.Ratios(sideA, sideB, scale)
        self.plan = paired_decisions.Plan(sideA, len(sideA["trials"]))
        points, summaries = paired_decisions.Decisions(
            sideA["points"], ratios, caches, self.plan, band, sideA.get("ended"))
        self.rows = [Row(name, sideA["points"][name], points[name], band) for name in ratios]
        self.summaries = [Summary(key, decision, members, band)
                          for key, (decision, members) in summaries.items()]
        self.only = len(set(sideA["points"]) ^ set(sideB["points"]))

    def Counts(self, figures):
        words = (paired_stats.kFaster, paired_stats.kSlower, paired_stats.kSame,
                 paired_stats.kCannotTell)
        return {w: sum(1 for f in figures if f.verdict == w) for w in words}

    def Stops(self, figures):
        """{why a figure stopped: how many}, the looks' decisions as one."""
        found = {}
        for f in figures:
            why = "decided" if f.stopped.startswith("decided") else f.stopped
            found[why] = found.get(why, 0) + 1
        return found


def _Interval(figure):
    return "-" if figure.low is None else f"{figure.low:.3f}-{figure.high:.3f}"


def _Ratio(figure):
    return "-" if figure.ratio is None else f"{figure.ratio:.3f}"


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
             + _CountsLine(comparison.Counts(comparison.summaries)) + "; stopped: "
             + _CountsLine(comparison.Stops(comparison.summaries)),
             f" Points ({len(comparison.rows)}, each at 99%): "
             + _CountsLine(comparison.Counts(comparison.rows)) + "; stopped: "
             + _CountsLine(comparison.Stops(comparison.rows)),
             " The smallest slowdown each point could have told (B/A of times, median by "
             "routine): " + ", ".join(f"{r} {v:.3f}" for r, v in
                                      MedianSmallestByRoutine(comparison).items())]
    moved = [s for s in comparison.summaries
             if s.verdict in (paired_stats.kFaster, paired_stats.kSlower)]
    for s in moved:
        lines.append(f"   {' '.join(str(k) for k in s.key)}: {s.figure.ratio:.3f} "
                     f"({_Interval(s.figure)}) {s.verdict}")
    return lines


def _Copies(side):
    """How many copies of each side's module a trial loaded, in words."""
    counts = {len(t.get("modules") or [1]) for t in side["trials"].values()}
    if counts == {1}:
        return ""
    shown = "-".join(str(c) for c in sorted(counts)) if len(counts) > 1 else str(counts.pop())
    return (f"Each side's module loaded as {shown} copies at addresses of their own, both sides "
            "moving to another copy at every pair;\n ")


def Notes(comparison):
    low, high = verdict_words.Band(comparison.band)
    variants = {side["side"]: paired_sides.Variants(side)
                for side in (comparison.sideA, comparison.sideB)}
    return [
        " Scheme of each group: grid and mix: paired (both sides' copy libraries in one "
        "process, alternating",
        " batches of about 20 us, each pair in a random order; a trial's figure is the median "
        "of its pair ratios,",
        " the interval over the trials, fresh processes). "
        + _Copies(comparison.sideA) + "memcpy and the references (rep_movsb, unrolled256,",
        " stream256) run the same code in both slots: they are A/A controls (scheme control). "
        "The program's",
        " window and the threads are not paired: they keep separate trials (copy.json).",
        " Only REV's copy library (fastcopy/, cpu/) is measured: a change to bench/ in REV is "
        "not.",
        f" FastCopy chose: side A {', '.join(variants['A'])}; side B {', '.join(variants['B'])}.",
        f" B/A of batch times: slower when the whole interval lies above {high:.4g}, faster "
        f"below {low:.4g}, same when it lies",
        f" wholly within {low:.4g}-{high:.4g}, cannot tell when it reaches across an edge. "
        "Points: 99% each; summaries:",
        f" {paired_stats.kFamilyRule}. Trials until decided, looks at "
        f"{', '.join(str(n) for n in comparison.plan.looks)} trials: {paired_stats.kSequentialRule};",
        " each figure stops at its first look that tells (decided), the plan's last look, or "
        "when the budget was spent",
        f" (this run: {_Ended(comparison.sideA)}).",
        f" Size bands at the data caches ({_Caches(comparison.sideA)}).",
        " smallest: the B/A below or above which an interval of the same width would read "
        "faster or slower.",
    ]


def _Caches(side):
    sizes = ", ".join(SizeLabel(c) for c in side.get("caches") or []) or "none known"
    return f"{sizes}, as {side['caches_from']} lists them" if side.get("caches_from") else sizes


def _Ended(side):
    ended = side.get("ended")
    if ended is None:
        return f"{len(side['trials'])} trials, one look"
    spent = f"{side.get('seconds', '?')} s of a budget of {side.get('budget_seconds', '?')} s"
    return {"decided": "every figure decided", "budget": "the budget was spent",
            "last look": "the plan's last look"}.get(ended, ended) + f", {spent}"


def ComparisonText(comparison, unpaired=None):
    """compare.txt of a paired run; unpaired: the comparison text of its
    separate trials (the program's window, threads), placed before the lead."""
    sa, sb = comparison.sideA, comparison.sideB
    lines = [f" {program.kTitle} - comparison of the two sides of one paired run", "",
             f" run: {sa.get('run')}, {len(sa['trials'])} trials of side A, "
             f"{len(sb['trials'])} of side B"]
    if sa.get("revision"):
        lines.append(f" sides: side A, revision {sa['revision'][:12]}; side B, "
                     + lab_against.TreeText(sb.get("base"), sb.get("uncommitted_changes")))
    lines.append("")
    lines += Notes(comparison) + ["", " Summaries:"]
    header = ["routine", "group", "placement", "offset", "sizes", "points", "trials", "B/A",
              "interval", "smallest", "verdict", "stopped"]
    lines += _Table(header, [[str(k) for k in s.key] + [
        str(s.members), str(s.figure.trials), _Ratio(s.figure), _Interval(s.figure),
        _Smallest(s.smallest), s.verdict, s.stopped] for s in comparison.summaries])
    lines += ["", " Points:"]
    header = ["point", "scheme", "trials", "B/A", "99% interval", "smallest", "verdict",
              "stopped"]
    lines += _Table(header, [[r.name, r.point["scheme"], str(r.figure.trials),
                              _Ratio(r.figure), _Interval(r.figure),
                              _Smallest(r.smallest), r.verdict, r.stopped]
                             for r in comparison.rows])
    if comparison.only:
        lines.append(f" {comparison.only} points measured on only one side are left out.")
    if unpaired:
        lines += ["", " Separate trials (scheme: separate processes of each side; the program's "
                  "window and the threads):", unpaired.rstrip("\n")]
    lines += [""] + Lead(comparison)
    return "\n".join(lines) + "\n"
