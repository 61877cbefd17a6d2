"""Each workload's choice decided round by round: the workload's own replay
under its candidates and the baseline, every round a trial (the round's
median of its repetitions, paired with the baseline's of the same round),
the best candidate's ratio to the baseline judged with the four words of
verdict_words against the band, under the sequential rule of
korv.core.paired_stats (alpha spent over fixed looks).

The best candidate is the one of least mean log ratio at the look, which
may change from look to look; every candidate's interval at every look is
taken at the level split over the looks and the candidates (Bonferroni), so
that all of them cover at once with probability at least the level and
whatever is said of the best one holds.

The words a workload ends with:
  faster       the best candidate's whole interval lies below the band: set it;
  same         its whole interval lies inside the band: keep the baseline
               (shown to gain less than the band);
  slower       even the best is shown slower: keep the baseline;
  cannot tell  the plan's last look or the budget came first: its figure
               and the smallest gain the rounds could have told, and no
               recommendation.
"""

import math
import statistics

from korv.core import paired_stats, verdict_words

kLevel = paired_stats.kLevel
kKeepWords = (verdict_words.kSame, verdict_words.kSlower)


class Decision:
    """setting: the recommendation (the baseline unless `faster`); word;
    best: the best candidate; figure: its paired_stats.Figure at the last
    look reached (None before the first); rounds: trials so far; stopped:
    why it stopped (None while it goes on); smallest: the ratio below which
    the rounds would have read faster (None without an interval)."""

    def __init__(self, setting, word, best, figure, rounds, stopped, smallest):
        self.setting, self.word, self.best, self.figure = setting, word, best, figure
        self.rounds, self.stopped, self.smallest = rounds, stopped, smallest

    @property
    def decided(self):
        return self.stopped is not None


def RoundLogs(bySetting, setting, baseline):
    """[log(setting / baseline)] one a round, over the rounds both have, in
    round order: each round's median of its repetitions."""
    a, b = bySetting[baseline], bySetting[setting]
    return [math.log(statistics.median(b[r]) / statistics.median(a[r]))
            for r in sorted(set(a) & set(b))]


def Plan(candidates, first, last, level=kLevel):
    """The looks from first to last rounds, each look's level split over
    the candidates too."""
    return paired_stats.DefaultPlan(first, last, paired_stats.FamilyLevel(level, candidates))


def Decide(bySetting, baseline, candidates, plan, band=verdict_words.kBand,
           out_of_budget=False):
    """The Decision of one workload: bySetting {setting: {round: [times]}};
    candidates the settings other than the baseline it chooses among."""
    logs = {s: RoundLogs(bySetting, s, baseline) for s in candidates
            if s in bySetting and s != baseline}
    logs = {s: v for s, v in logs.items() if v}
    if not logs or baseline not in bySetting:
        return Decision(baseline, verdict_words.kCannotTell, None, None, 0,
                        "nothing was measured beside the baseline", None)
    rounds = min(len(v) for v in logs.values())
    reached = [look for look in plan.looks if look <= rounds]
    if not reached:
        best = min(logs, key=lambda s: statistics.fmean(logs[s]))
        return Decision(baseline, verdict_words.kCannotTell, best, None, rounds,
                        "the budget was spent before the first look" if out_of_budget else None,
                        None)
    # The first look that decides stops the workload; the best at a look is
    # the candidate of least mean log ratio over the look's rounds.
    for look in reached:
        best = min(logs, key=lambda s: statistics.fmean(logs[s][:look]))
        figure = paired_stats.Figure(logs[best][:look], plan.lookLevel)
        word = figure.Verdict(band)
        if word != verdict_words.kCannotTell:
            break
    smallest = figure.SmallestChange(band)
    smallest = smallest[0] if smallest else None
    number = plan.looks.index(look) + 1
    if word != verdict_words.kCannotTell:
        stopped = f"decided at look {number} of {len(plan.looks)} ({look} rounds)"
    elif look == plan.looks[-1]:
        stopped = f"the plan's last look ({look} rounds)"
    elif out_of_budget:
        stopped = f"the budget was spent at look {number} of {len(plan.looks)} ({look} rounds)"
    else:
        stopped = None
    setting = best if word == verdict_words.kFaster else baseline
    return Decision(setting, word, best, figure, look, stopped, smallest)


def Line(decision, label, keepLine):
    """The words of a decision: what to do, the figure, and why it stopped."""
    f = decision.figure
    figure = (f"x{f.ratio:.3f} [{f.low:.3f}, {f.high:.3f}] ({f.level:.2%}, {f.trials} rounds)"
              if f is not None and f.low is not None else
              f"{decision.rounds} rounds, no interval yet")
    best = label(decision.best) if decision.best is not None else "none"
    if decision.word == verdict_words.kFaster:
        head = f"faster: {label(decision.setting)}"
    elif decision.word in kKeepWords:
        head = f"{decision.word}: {keepLine} (best other: {best})"
    else:
        could = (f"; the rounds could have told x{decision.smallest:.3f} or less"
                 if decision.smallest else "")
        head = f"cannot tell: best {best}{could}"
    return f"{head}   {figure}; {decision.stopped or 'undecided'}"


def Entry(decision):
    """recommend.json's entry of one decision."""
    f = decision.figure
    return {"GLIBC_TUNABLES": decision.setting, "word": decision.word, "best": decision.best,
            "ratio": f.ratio if f else None, "low": f.low if f else None,
            "high": f.high if f else None, "level": f.level if f else None,
            "rounds": decision.rounds, "stopped": decision.stopped,
            "smallest_gain_told": decision.smallest}
