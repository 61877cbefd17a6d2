"""The copy lab's measurements, read from copy_bench JSON: every run's
repetitions grouped by trial, keyed by what the run measured, and its
figures over the trials (korv.core.trial_stats)."""

import json
import math
from collections import defaultdict

from korv.core import trial_stats
from korv.copybench import names

kWalks = ["fixed", "cyclic"]
kBuiltInMixes = ["uniform_1_64", "uniform_1_256", "uniform_1_4096", "loguniform_1_65536"]


def TrialOf(entry):
    """The lab trial that measured an entry (a report from before trials
    names its process); 0 for a report of one process."""
    return entry.get("lab_trial", entry.get("lab_process", 0))


def GeometricMean(values):
    kept = [v for v in values if v and v > 0]
    return math.exp(sum(math.log(v) for v in kept) / len(kept)) if kept else None


class Run:
    """One benchmark's repetitions in every trial that ran it, and its
    figures: the geometric mean over the trials of each trial's median."""

    def __init__(self, name, entries):
        self.name = name
        self.unit = names.kNanosecondsPer[entries[0].get("time_unit", "ns")]
        self.byTrial = defaultdict(list)
        for e in entries:
            self.byTrial[TrialOf(e)].append(e)
        self.trials = len(self.byTrial)
        self.repetitions = len(entries)

        def Median(field, scale=1.0):
            value = GeometricMean(trial_stats.TrialValues(self.Series(field)))
            return value * scale if value is not None else None
        self.rate = Median("bytes_per_second")
        self.cpuNs = Median("cpu_time", self.unit)
        self.realNs = Median("real_time", self.unit)
        self.counters = {k: Median(k) for k in entries[0]
                         if k in ("copies", "copies_per_batch", "copies_per_iteration",
                                  "mean_bytes", "hand_loop_ns")}

    def Series(self, field, trials=None):
        """The field's values per trial ([[rep, ...], ...]), in the order of
        `trials` (default: this run's own, in run order), [] where a trial
        has none."""
        ids = sorted(self.byTrial) if trials is None else trials
        return [[e[field] for e in self.byTrial.get(t, []) if field in e] for t in ids]


class Results:
    def __init__(self, report):
        self.context = report.get("context", {})
        samples = defaultdict(list)
        self.errors = {}
        for entry in report.get("benchmarks", []):
            if entry.get("run_type", "iteration") != "iteration":
                continue
            name = entry.get("run_name", entry["name"])
            if entry.get("error_occurred"):
                self.errors[name] = entry.get("error_message", "skipped")
                continue
            samples[name].append(entry)
        self.grid, self.threads, self.mixes = {}, {}, {}
        self.program, self.batched = {}, {}
        self.clockNs = None
        self.clock = None
        self.trialIds = sorted({TrialOf(e) for entries in samples.values() for e in entries})
        self._best = {}
        self.loopOverhead = None
        for name, entries in samples.items():
            self._File(name, Run(name, entries))
        self.skipped = {}
        for name, message in self.errors.items():
            self.skipped[names.Routine(name)] = message
        # Every block-copy routine the report names, measured or skipped, in
        # copy_bench's order (as the lab recorded it from copy_bench).
        found = {case[0] for case in map(names.BlockCopy, list(samples) + list(self.errors))
                 if case}
        listed = self.context.get("lab", {}).get("routines")
        self.routines, self.gridRoutines = names.LabRoutines(names.Ordered(found, listed))
        self.variants = [r for r in self.gridRoutines if names.IsVariant(r)]

    def _File(self, name, run):
        words, args = names.Parse(name)
        group = words[0]
        block = names.BlockCopy(name)
        if block and block[0] not in names.kTunerOnly and block[1] in kWalks:
            self.grid[block] = run
        elif group == "threads":
            self.threads[(words[1], args["block"], args["threads"])] = run
        elif group == "mix":
            self.mixes[(words[1], words[2])] = run
        elif group in ("program", "batched"):
            table = self.program if group == "program" else self.batched
            table[(words[1], words[2], args["bytes"])] = run
        elif group == "clock":
            self.clockNs = run.cpuNs
            self.clock = run
        elif group == "overhead":
            self.loopOverhead = run

    def ThreadCounts(self):
        return sorted({k[2] for k in self.threads})

    def Mixes(self):
        """From the smallest sizes to the largest, as copy_bench defines them."""
        present = {mix for mix, _ in self.mixes}
        return [m for m in kBuiltInMixes if m in present] + sorted(present - set(kBuiltInMixes))

    def BuiltInMixes(self):
        return [m for m in self.Mixes() if m in kBuiltInMixes]

    def ReplayedMixes(self):
        """The fleet's distributions, then the recorded profiles (korv.copybench.mixes)."""
        return [m for m in self.Mixes() if m not in kBuiltInMixes]

    def Best(self, walk, size, offset):
        """(best routine, Figure of its rate, {routine: Figure of its rate
        over the best's}) of one case, or (None, None, {}). The best is
        chosen trial by trial on the other trials (trial_stats.BestRoutine),
        so that a routine's luck in one trial does not both crown it and
        raise its figure; a report of one trial takes the highest rate."""
        key = (walk, size, offset)
        if key not in self._best:
            runs = {r: self.grid[(r, walk, size, offset)] for r in self.routines
                    if (r, walk, size, offset) in self.grid
                    and self.grid[(r, walk, size, offset)].rate}
            series = {r: run.Series("bytes_per_second", self.trialIds) for r, run in runs.items()}
            best, rate, fractions = trial_stats.BestRoutine(series) if runs else (None, None, {})
            if best is None and runs:
                best = max(runs, key=lambda r: runs[r].rate)
                rate = self.RateFigure(runs[best])
                fractions = {r: self.RatioFigure(run, runs[best]) for r, run in runs.items()}
            self._best[key] = (best, rate, fractions)
        return self._best[key]

    # Figures with their intervals, over the trials.
    def RateFigure(self, run, field="bytes_per_second", level=trial_stats.kLevel):
        if run is None or not any(run.Series(field)):
            return None
        return trial_stats.ValueFigure(run.Series(field, self.trialIds), level)

    def RatioFigure(self, numerator, denominator, field="bytes_per_second",
                    level=trial_stats.kLevel):
        """numerator over denominator, two runs measured in the same
        processes: each trial's ratio of its medians, over the trials."""
        if numerator is None or denominator is None:
            return None
        if numerator is denominator:
            return trial_stats.TrialFigure(1.0, 1.0, 1.0, level, numerator.trials)
        a, b = numerator.Series(field, self.trialIds), denominator.Series(field, self.trialIds)
        if not any(a) or not any(b):
            return None
        return trial_stats.PairedFigure(list(zip(b, a)), level)


def Load(path):
    with open(path) as f:
        return Results(json.load(f))
