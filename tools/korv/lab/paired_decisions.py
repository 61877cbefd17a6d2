"""Where each figure of a paired run stands: its points (one a routine,
placement, size and offset, or a mix) and its pooled summaries (one per
routine, group, placement and offset and size band, and one over all
sizes), each decided by paired_stats' sequential rule over the looks of the
run's plan. The runner (lab/paired_run) asks it which figures still need
trials; the comparison (compare/paired_runs) recomputes the same decisions
from the two sides' batch times, so both read one rule.

A summary pools its points' log ratios within each trial, so while a
summary is undecided every one of its points goes on being measured, even
one that has decided itself: its own decision stays the one of its first
deciding look, since a look sees only the trials up to it.

Pure functions: no input or output.
"""

import math

from korv.core import paired_stats, verdict_words
from korv.core.sizes import SizeLabel
from korv.lab import paired_sides

kAllSizes = "all sizes"
# Why a figure stopped, beside paired_stats' "decided at look k of L".
kLastLook, kBudget, kTrialsEnded = ("the plan's last look", "the budget was spent",
                                    "the run's trials ended")


def SizeBand(size, caches):
    """The band of a copy of size bytes among the data caches' sizes."""
    below = 0
    for level, cache in enumerate(caches, 1):
        if size <= cache:
            return f"{SizeLabel(below + 1) if below else '1B'}-{SizeLabel(cache)} (L{level})"
        below = cache
    return f"over {SizeLabel(below)}" if below else kAllSizes


def Plan(record, trials):
    """The run's plan from a side's record; a run without one (a fixed
    number of trials) has a single look at its trials."""
    looks = record.get("looks") or [max(trials, paired_stats.kMinimumTrials)]
    return paired_stats.Plan(looks)


def Ratios(sideA, sideB, scale=1.0):
    """{point: {trial: ratio}} of the points both sides have; scale
    multiplies side B's batch times (a what-if of a slower B)."""
    found = {}
    for name in sorted(set(sideA["points"]) & set(sideB["points"])):
        ratios = {t: paired_stats.TrialRatio(a, [x * scale for x in b])
                  for t, (a, b) in paired_sides.TrialTimes(sideA, sideB, name).items()}
        if ratios:
            found[name] = ratios
    return found


def Pools(points, ratios, caches):
    """{summary key: {point: {trial: ratio}}}; a key is (routine, group,
    placement, offset, sizes), the sizes a band or kAllSizes."""
    pools = {}
    for name, byTrial in ratios.items():
        point = points[name]
        base = (point["routine"], point["group"], point["placement"], point["src_offset"])
        bands = [kAllSizes] if point["group"] != "grid" else [
            SizeBand(point["bytes"], caches), kAllSizes]
        for label in dict.fromkeys(bands):
            pools.setdefault(base + (label,), {})[name] = byTrial
    return dict(sorted(pools.items(), key=lambda item: (item[0][:4], item[0][4] == kAllSizes)))


def _Decide(logs, plan, band, ended):
    """paired_stats.Decide, with the reason when the trials stop before a
    look decides: the budget, or a run that measured no more (ended)."""
    decision = paired_stats.Decide(logs, plan, band)
    if decision.stopped is None:
        decision.stopped = kBudget if ended == "budget" else kTrialsEnded
    if decision.figure is None:  # fewer trials than the first look
        decision.figure = paired_stats.Figure(logs, plan.lookLevel)
    return decision


def Decisions(points, ratios, caches, plan, band=verdict_words.kBand, ended=None):
    """({point: Decision}, {summary key: (Decision, members)}) of a run
    whose trials so far give ratios. Points take the plan's level; the
    summaries, a family, each 1/m of it (Bonferroni over m summaries)."""
    pointDecisions = {name: _Decide([math.log(byTrial[t]) for t in sorted(byTrial)], plan,
                                    band, ended)
                      for name, byTrial in ratios.items()}
    pools = Pools(points, ratios, caches)
    family = paired_stats.Plan(plan.looks, paired_stats.FamilyLevel(plan.level, len(pools)))
    summaryDecisions = {key: (_Decide([v for _, v in paired_stats.PooledLogs(members)], family,
                                      band, ended), len(members))
                        for key, members in pools.items()}
    return pointDecisions, summaryDecisions


def StillOpen(points, ratios, caches, plan, band=verdict_words.kBand):
    """The points that need another trial: those neither decided nor at
    the plan's last look, and every point of such a summary."""
    pointDecisions, summaryDecisions = Decisions(points, ratios, caches, plan, band)
    pools = Pools(points, ratios, caches)
    open_ = {name for name, d in pointDecisions.items() if d.stopped == kTrialsEnded}
    for key, (decision, _) in summaryDecisions.items():
        if decision.stopped == kTrialsEnded:
            open_.update(pools[key])
    return open_
