"""Candidates from the sweep's own measurements: thresholds at the sizes
where the sweep saw one path overtake another (the crossings of rep movsb
from its lowest value against never, and of non-temporal stores from their
lowest value against the defaults), and for each workload a threshold
halfway (in log size) between the values of the two best settings of one
threshold in its first rounds. Each is rounded to a value the C library
takes (glibc.settings.TakenValue) and then checked in effect like every
other candidate."""

import math
import statistics

from korv.glibc import settings as gs
from korv.tune import choice as tc
from korv.tune import decide

kRep, kNt = gs.kRepMovsbThreshold, gs.kNonTemporalThreshold


class Refined:
    """value: the GLIBC_TUNABLES setting; why: where it came from."""

    def __init__(self, value, why):
        self.value, self.why = value, why


def CrossingCandidates(single, anchors, tunables):
    """[Refined] at every crossing of one thread's sweep ({setting: {point:
    [one value a round]}}), equally aligned blocks: rep movsb in both
    placements, non-temporal stores walking buffers larger than the caches
    (on fixed blocks they only ever lose)."""
    found = []
    for name, without, withSetting, path, placements in (
            (kRep, anchors.get("rep_never"), anchors.get("rep_low"), "rep movsb",
             (tc.kFixed, tc.kCyclic)),
            (kNt, "", anchors.get("nt_low"), "non-temporal stores", (tc.kCyclic,))):
        if without not in single or withSetting not in single:
            continue
        for placement in placements:
            for offset in (0,):
                for at in tc.Crossings(single, without, withSetting, placement, offset):
                    value = gs.SettingValue([(name, str(gs.TakenValue(name, at, tunables)))])
                    found.append(Refined(value, f"{path} crosses over at {at} B "
                                                f"({placement}, source offset {offset})"))
    return found


def ThresholdOf(setting):
    """(name, bytes) when setting moves one threshold only, else None."""
    pairs = gs.ParseSetting(setting)
    if len(pairs) == 1 and pairs[0][0] in gs.kThresholds:
        try:
            return pairs[0][0], int(pairs[0][1], 0)
        except ValueError:
            return None
    return None


def BisectionCandidate(bySetting, baseline, defaults, tunables):
    """The Refined halfway between the two best settings of one threshold
    in a workload's rounds ({setting: {round: [times]}}), or None."""
    ranked = sorted((statistics.fmean(decide.RoundLogs(bySetting, s, baseline)), s)
                    for s in bySetting if s != baseline and decide.RoundLogs(bySetting, s, baseline))
    ranked = sorted(ranked + [(0.0, baseline)])
    for name in gs.kThresholds:
        values = []
        for _, setting in ranked:
            found = ThresholdOf(setting)
            if setting == "" and defaults.get(name):
                found = (name, defaults[name])
            if found and found[0] == name and found[1] not in values:
                values.append(found[1])
            if len(values) == 2:
                break
        if len(values) < 2:
            continue
        a, b = sorted(values)
        middle = gs.TakenValue(name, math.sqrt(a * b), tunables)
        if a < middle < b:
            return Refined(gs.SettingValue([(name, str(middle))]),
                           f"halfway between {a} and {b}, the two best values of {name}")
    return None
