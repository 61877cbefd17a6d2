"""The sweep of scripts/tune: the C library's memcpy (and memmove) in
copy_bench under each candidate GLIBC_TUNABLES setting, every setting in
fresh processes of its own, and the measurements read back.

A round runs every setting of a group once, in a shuffled order, on the same
processors; the processes of one round and group share one environment
padding and one registration seed, so that each round pairs the settings
as a trial pairs the two sides of an A/B (korv.core.trial_stats). The padding is
made one size across the settings: a longer GLIBC_TUNABLES value gets that
much less padding, so that no setting moves the stack by its length alone.

Groups: "sweep" (block copies over sizes, fixed and cyclic placement,
source offsets 0 and 1, and single-size mixes whose destination lies one
byte above the source's alignment), "replays" (the fleet's nine
distributions and every recorded profile, the workloads the choice is made
on) and "threads" (cyclic blocks in 1 thread and in all the allowed
processors). Single-threaded groups are pinned to the first processor.

The replays are what the choice rests on, so a round's replays are not a
process a setting one after another but one ring of turn_bench processes
(korv.copybench.turns), a setting each, in the round's shuffled order,
taking turns on that processor: the settings' batches lie milliseconds
apart, and the host's slower spells cancel in their ratios.
"""

import json
import os
import random
import statistics
import time

from korv.ab import environment as ab_environment
from korv.core import interruption
from korv.glibc import settings as gs
from korv.copybench import mixes as profile_mixes
from korv.copybench import names
from korv.copybench import trials
from korv.copybench import turns
from korv.tune import choice as tc

kSweep, kReplays, kThreads = "sweep", "replays", "threads"
kQuickSizes = (256, 512, 1024, 2048, 4096, 8192, 16384, 65536, 262144, 1 << 20, 4 << 20, 16 << 20)
kFullSizes = tuple(32 << k for k in range(20))
# The destination one byte above the source's alignment, where rep movsb
# can be many times slower: sizes from where the C library may use it.
kAboveSizes = (1024, 4096, 16384, 65536, 262144)
kThreadBlocks = (65536, 262144, 1 << 20, 4 << 20, 16 << 20)
kAbovePrefix = "tune_above_"


class SweepError(Exception):
    """A copy_bench process of the sweep failed."""


class Plan:
    """What one sweep measures: per group, its rounds, its settings (None:
    all), its benchmark time and repetitions."""

    def __init__(self, quick, threads):
        self.quick = quick
        self.sizes = kQuickSizes if quick else kFullSizes
        self.threads = threads
        # The first stage: the replays' rounds rank the candidates, the
        # second stage (korv.tune.rounds) decides; the size sweep's rounds
        # give the projection and the crossovers their intervals.
        self.rounds = {kSweep: 2, kReplays: 5, kThreads: 2} if quick else \
            {kSweep: 3, kReplays: 6, kThreads: 3}
        self.minTime = {kSweep: 0.01, kReplays: 0.005, kThreads: 0.01} if quick else \
            {kSweep: 0.02, kReplays: 0.01, kThreads: 0.02}
        self.repetitions = {kSweep: 2, kReplays: 2, kThreads: 2}

    def Filter(self, group):
        sizes = "|".join(str(s) for s in self.sizes)
        if group == kSweep:
            routines = "memcpy" if self.quick else "memcpy|memmove"
            return (f"^(({routines})/(fixed|cyclic)/bytes:({sizes})/|"
                    f"mix/{kAbovePrefix}[0-9]+/memcpy$)")
        if group == kReplays:
            return "^mix/(fleet|profile)_[^/]*/memcpy$"
        return "^threads/memcpy/"


def ThresholdCandidates(tunables, facts, quick):
    """The threshold settings worth sweeping, as GLIBC_TUNABLES values: for
    rep movsb its lowest value, sizes up to where the C library stops using
    it, and never; for non-temporal stores its lowest value and sizes around
    the caches; two of them together."""
    R, N = gs.kRepMovsbThreshold, gs.kNonTemporalThreshold
    values = []
    rep, nt = tunables.get(R), tunables.get(N)
    # A threshold at or above the upper bound means rep movsb is never used.
    stop = facts.get("rep_movsb_stop_threshold") or (1 << 20)
    never = max(1 << 20, stop)
    # Without a listed range, an AVX2 host's lowest values stand in (AVX-512
    # ones start higher); CheckAll drops them with the reason where ignored.
    repLow = (rep.minimum + 1) if rep and isinstance(rep.minimum, int) else 257
    ntLow = (nt.minimum + 1) if nt and isinstance(nt.minimum, int) else 16449
    repValues = [repLow, 4096, 16384, never] if quick else [repLow, 1024, 4096, 16384, 65536, never]
    ntValues = [ntLow, 1 << 20, 4 << 20] if quick else [ntLow, 262144, 1 << 20, 4 << 20, 16 << 20]
    values += [gs.SettingValue([(R, str(v))]) for v in repValues]
    values += [gs.SettingValue([(N, str(v))]) for v in ntValues]
    values.append(gs.SettingValue([(R, str(repLow)), (N, str(ntLow))]))
    values.append(gs.SettingValue([(R, str(never)), (N, str(4 << 20))]))
    return values, {"rep_low": gs.SettingValue([(R, str(repLow))]),
                    "rep_never": gs.SettingValue([(R, str(never))]),
                    "nt_low": gs.SettingValue([(N, str(ntLow))])}


def CheckAll(loader, probe, values, tunables, version):
    """({value: routines} in effect, [(value, why dropped)]), each checked
    under ld.so --list-diagnostics and the probe."""
    defaults = gs.ListDiagnostics(loader)
    defaultRoutines = gs.ProbeRoutines(probe) if probe else None
    kept, dropped = {}, []
    for value in values:
        if value in kept or any(v == value for v, _ in dropped):
            continue
        routines, reason = gs.CheckSetting(loader, probe, value, defaults, defaultRoutines,
                                           tunables, version)
        if reason:
            dropped.append((value, reason))
        else:
            kept[value] = routines
    return kept, dropped


def WriteMixFiles(directory, profiles):
    """The replays' mix files and the single-size mixes of the destination
    above the source's alignment: (replay paths, above paths, infos)."""
    replays, infos = profile_mixes.WriteMixFiles(directory, profiles)
    above = []
    for size in kAboveSizes:
        name = f"{kAbovePrefix}{size}"
        above.append(os.path.join(directory, f"{name}.mix"))
        profile_mixes.WriteMix(above[-1], name, [(size, size, 1)], [(1, 0, 1)])
    return replays, above, infos


def Environment(value, padding, longest, base=None):
    """The process's environment: this one without GLIBC_TUNABLES, the
    setting's, and padding bytes less what the setting's length takes."""
    environment = {k: v for k, v in (base or os.environ).items()
                   if k not in (gs.kVariable, trials.kPaddingVariable)}
    own = ab_environment.Footprint({gs.kVariable: value}) if value else 0
    if value:
        environment[gs.kVariable] = value
    return trials.Environment(padding + longest - own, environment)


def Schedule(plan, settings, groupSettings, chooser):
    """[(round, group, setting, padding, seed)] in run order: per round,
    every (group, setting) once, shuffled; padding and seed per round and
    group."""
    runs = []
    for round in range(max(plan.rounds.values())):
        todo, layout = [], {}
        for group, count in plan.rounds.items():
            if round >= count:
                continue
            layout[group] = (chooser.randint(0, trials.kLargestPadding), chooser.randint(1, (1 << 62)))
            todo += [(group, s) for s in settings if s in groupSettings.get(group, settings)]
        chooser.shuffle(todo)
        runs += [(round, g, s) + layout[g] for g, s in todo]
    return runs


def Command(bench, plan, group, part, seed, mixFiles, aboveFiles, pin, threadCpus):
    flags = [f"--benchmark_filter={plan.Filter(group)}"] + trials.LayoutFlags(seed) + [
        f"--benchmark_min_time={plan.minTime[group]}",
        f"--benchmark_repetitions={plan.repetitions[group]}"] + trials.OutFlags(part)
    if group == kSweep:
        flags += [f"--mix_file={m}" for m in aboveFiles]
        cpus = [pin]
    elif group == kReplays:
        flags += [f"--mix_file={m}" for m in mixFiles]
        cpus = [pin]
    else:
        flags.append("--thread_blocks=" + ",".join(str(b) for b in kThreadBlocks))
        cpus = threadCpus
    return trials.Command(bench, flags, cpus)


def RunSweep(bench, out, plan, settings, groupSettings, mixFiles, aboveFiles, say, chooser=None):
    """Runs the schedule; returns the index of parts [{round, group,
    setting, part}]. Exits when copy_bench fails."""
    chooser = chooser or random.SystemRandom()
    allowed = sorted(os.sched_getaffinity(0))
    threadCpus = allowed[:plan.threads]
    os.makedirs(os.path.join(out, "parts"), exist_ok=True)
    longest = max(ab_environment.Footprint({gs.kVariable: s}) if s else 0 for s in settings)
    index = []
    runs = Schedule(plan, settings, groupSettings, chooser)
    started = time.monotonic()
    lastRound = -1
    for n, (round, group, setting, padding, seed) in enumerate(runs):
        if round != lastRound:
            say(f" round {round + 1}: {sum(1 for r in runs if r[0] == round)} processes "
                f"({time.monotonic() - started:.0f} s so far)")
            lastRound = round
        if group == kReplays:
            ring = [r[2] for r in runs if r[0] == round and r[1] == kReplays]
            if mixFiles and setting == ring[0]:
                index += RunRing(bench, os.path.join(out, "parts", f"{group}-{n}"), round, ring,
                                 padding, longest, mixFiles, allowed[0])
            continue
        part = os.path.join(out, "parts", f"{group}-{n}.json")
        command = Command(bench, plan, group, part, seed, mixFiles, aboveFiles, allowed[0],
                          threadCpus)
        # A signal waits for the process to end (the terminal's reaches it
        # too), so that none is left running unseen.
        with interruption.Deferring():
            status, _, _ = trials.Run(command, Environment(setting, padding, longest),
                                      part + ".log")
        if status != 0:
            raise SweepError(f"tune: copy_bench failed under GLIBC_TUNABLES={setting!r} "
                             f"(log: {part}.log)")
        os.remove(part + ".log")
        index.append({"round": round, "group": group, "setting": setting, "part": part,
                      "padding": padding, "seed": seed})
    return index, time.monotonic() - started


def RunRing(bench, directory, round, ring, padding, longest, mixFiles, pin):
    """One round's replays: a ring of turn_bench processes in the order of
    ring (settings), one layout (padding) for all. Returns their index
    entries; exits when a process fails."""
    environments = [Environment(s, padding, longest) for s in ring]
    try:
        with interruption.Deferring():
            _, parts = turns.Run(turns.Program(bench), environments, mixFiles, directory, pin)
    except turns.RingError as e:
        raise SweepError(f"tune: turn_bench failed under GLIBC_TUNABLES={ring[e.index]!r} "
                         f"(log: {e.log})")
    return [{"round": round, "group": kReplays, "setting": s, "part": p, "padding": padding,
             "format": turns.kFormat} for s, p in zip(ring, parts)]


class Measurements:
    """sweep: {setting: {(bytes, placement, alignment, threads): {round:
    [ns per copy]}}} of memcpy, one thread; memmove alike; threads: the
    same, per-thread ns per copy at each thread count; replays: {workload:
    {setting: {round: [us a pass]}}}; context: copy_bench's."""

    def __init__(self):
        self.sweep, self.memmove, self.threads, self.replays = {}, {}, {}, {}
        self.context = {}

    def Add(self, entry, setting, round):
        if entry.get("run_type") != "iteration" or entry.get("error_occurred"):
            return
        name = entry.get("run_name", entry["name"])
        unit = names.kNanosecondsPer[entry.get("time_unit", "ns")]
        grid = names.BlockCopy(name)
        if grid and grid[0] in ("memcpy", "memmove") and grid[1] in (tc.kFixed, tc.kCyclic) \
                and entry.get("bytes_per_second"):
            routine, placement, size, offset = grid
            table = self.sweep if routine == "memcpy" else self.memmove
            ns = size / entry["bytes_per_second"] * 1e9
            table.setdefault(setting, {}).setdefault((size, placement, offset, 1), {}) \
                .setdefault(round, []).append(ns)
            return
        threads = names.Threads(name)
        if threads and threads[0] == "memcpy" and entry.get("bytes_per_second"):
            _, size, count = threads
            ns = count * size / entry["bytes_per_second"] * 1e9
            self.threads.setdefault(setting, {}).setdefault((size, tc.kCyclic, 0, count), {}) \
                .setdefault(round, []).append(ns)
            return
        mix = names.Mix(name)
        if not mix or mix[1] != "memcpy":
            return
        if mix[0].startswith(kAbovePrefix):
            size = int(mix[0][len(kAbovePrefix):])
            ns = entry["cpu_time"] * unit / entry.get("copies_per_iteration", 1)
            self.sweep.setdefault(setting, {}).setdefault((size, tc.kFixed, 2, 1), {}) \
                .setdefault(round, []).append(ns)
        else:
            self.replays.setdefault(mix[0], {}).setdefault(setting, {}) \
                .setdefault(round, []).append(entry["cpu_time"] * unit / 1e3)


def Load(index):
    measured = Measurements()
    for run in index:
        if run.get("format") == turns.kFormat:
            for workload, times in turns.Read(run["part"]).items():
                measured.replays.setdefault(workload, {}).setdefault(run["setting"], {})[
                    run["round"]] = times
            continue
        with open(run["part"]) as f:
            report = json.load(f)
        if not measured.context:
            measured.context = report.get("context", {})
        for entry in report.get("benchmarks", []):
            measured.Add(entry, run["setting"], run["round"])
    return measured


def RoundTrials(table):
    """{setting: {point: [one value a round]}} for the projection and the
    crossovers: each round's median of its repetitions, over the rounds that
    every setting has at that point, in round order, so that trial k of
    every setting comes from round k (the repetitions of one process are
    never trials of their own)."""
    points = set.intersection(*(set(c) for c in table.values())) if table else set()
    rounds = {p: sorted(set.intersection(*(set(c[p]) for c in table.values()))) for p in points}
    return {s: {p: [statistics.median(curve[p][r]) for r in rounds[p]] for p in points}
            for s, curve in table.items()}


def Trials(bySetting):
    """{setting: [[repetitions] per round]}, over the rounds that every
    setting has, in round order: trial k of each setting from round k."""
    common = set.intersection(*(set(r) for r in bySetting.values())) if bySetting else set()
    return {s: [rounds[r] for r in sorted(common)] for s, rounds in bySetting.items()}
