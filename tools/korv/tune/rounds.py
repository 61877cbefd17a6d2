"""The tuner's second stage: rounds of the replays under each workload's
candidates (the first stage's best ones, the refined thresholds) and the
baseline, one round at a time, until every workload is decided (korv.tune.
decide) or the budget is spent. A decided workload leaves the rounds: the
settings only it wanted are no longer run.
The first stage's rounds do not count here: the candidates were picked on
them, so that they are judged on rounds of their own. A decided workload's
settings leave the rings; its mix stays in them."""

import json
import os
import time

from korv.tune import decide
from korv.tune import sweep as tune_run

# Five rounds give Student's t four degrees of freedom: at the level split
# over the looks and the candidates that is too wide to tell 5%.
kFirstLook = 8


def MixFile(mixFiles, workload):
    return next((m for m in mixFiles if os.path.basename(m) == f"{workload}.mix"), None)


def Run(bench, out, quick, candidates, baseline, mixFiles, deadline, band, say, lastLook,
        runRound=None, clock=time.monotonic):
    """Rounds until decided: candidates {workload: [settings]}; deadline a
    time.monotonic() by which no round may still be running; lastLook the
    plan's last look. Returns ({workload: Decision}, replays {workload:
    {setting: {round: [times]}}}, seconds). runRound(settings, mixes, round)
    -> {workload: {setting: [times]}} replaces the ring of processes and
    clock time.monotonic (for tests)."""
    started = clock()
    plans = {w: decide.Plan(len(c), kFirstLook, lastLook) for w, c in candidates.items()}
    replays = {w: {} for w in candidates}
    decisions = {}
    lastSeconds, lastProcesses = None, None
    runRound = runRound or _ReplayRound(bench, out, quick)
    round = 0
    while True:
        open_ = [w for w in candidates if w not in decisions or not decisions[w].decided]
        if not open_:
            break
        settings = [baseline] + sorted({s for w in open_ for s in candidates[w]} - {baseline})
        # A round starts only when the time it is expected to take (the
        # last round's, scaled by its processes) fits in what is left.
        expected = (lastSeconds * len(settings) / lastProcesses) if lastSeconds else 0.0
        if clock() + expected > deadline:
            for w in open_:
                decisions[w] = decide.Decide(replays[w], baseline, candidates[w], plans[w], band,
                                             out_of_budget=True)
            break
        began = clock()
        # Every round replays every workload's mix, decided or not: a batch's
        # time depends on the mixes around it in a turn (how much of the
        # branch predictors' state each leaves to the next), so a workload's
        # figure must not change as the others close.
        measured = runRound(settings, [MixFile(mixFiles, w) for w in candidates], round)
        lastSeconds, lastProcesses = clock() - began, len(settings)
        for w in open_:
            for setting, times in measured.get(w, {}).items():
                if setting == baseline or setting in candidates[w]:
                    replays[w].setdefault(setting, {})[round] = times
            decisions[w] = decide.Decide(replays[w], baseline, candidates[w], plans[w], band)
        round += 1
        if round % 5 == 0:
            say(f"   {round} rounds, {len(open_) - sum(decisions[w].decided for w in open_)} "
                f"workloads still open ({clock() - started:.0f} s)")
    return decisions, replays, clock() - started


def _ReplayRound(bench, out, quick):
    """One round of the replays, one ring (sweep.RunSweep); its index beside
    its parts, as the first stage's, so that each part's setting is known."""
    def RunRound(settings, mixes, round):
        plan = tune_run.Plan(quick, 1)
        plan.rounds = {tune_run.kReplays: 1}
        directory = os.path.join(out, "rounds", str(round))
        index, _ = tune_run.RunSweep(bench, directory, plan, settings, {},
                                     [m for m in mixes if m], [], lambda line: None)
        with open(os.path.join(directory, "parts", "index.json"), "w") as f:
            json.dump(index, f)
        measured = tune_run.Load(index)
        return {w: {s: byRound[0] for s, byRound in bySetting.items()}
                for w, bySetting in measured.replays.items()}
    return RunRound
