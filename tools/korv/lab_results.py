"""The copy lab's measurements, read from copy_bench JSON: medians over the
repetitions of every run, keyed by what the run measured."""

import json
import statistics
from collections import defaultdict

from korv import stats

# memcpy, FastCopy and FastCopy's four variants called directly
kGrid = ["memcpy", "FastCopy", "CopyRealignSse2", "CopyRealignSsse3", "CopyUnaligned128",
         "CopyUnaligned256"]
kReferences = ["rep_movsb", "unrolled256", "stream256"]
kRoutines = kGrid + kReferences
kWalks = ["fixed", "cyclic"]
kBuiltInMixes = ["uniform_1_64", "uniform_1_256", "uniform_1_4096", "loguniform_1_65536"]
kNanosecondsPer = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def ParseName(runName):
    """'threads/memcpy/block:65536/real_time/threads:2' ->
    (['threads', 'memcpy', 'real_time'], {'block': 65536, 'threads': 2})."""
    words, args = [], {}
    for part in runName.split("/"):
        key, sep, value = part.partition(":")
        if sep and value.isdigit():
            args[key] = int(value)
        else:
            words.append(part)
    return words, args


def ProcessOf(entry):
    """The lab process that measured an entry; 0 for a report of one process."""
    return entry.get("lab_process", 0)


class Run:
    """One benchmark's repetitions in every process that ran it, and its
    figures: the median over the processes of each process's median."""

    def __init__(self, name, entries):
        self.name = name
        self.unit = kNanosecondsPer[entries[0].get("time_unit", "ns")]
        self.byProcess = defaultdict(list)
        for e in entries:
            self.byProcess[ProcessOf(e)].append(e)
        self.processes = len(self.byProcess)
        self.repetitions = len(entries)

        def Median(field, scale=1.0):
            medians = [m for m in stats.ProcessMedians(self.Series(field)) if m is not None]
            return statistics.median(medians) * scale if medians else None
        self.rate = Median("bytes_per_second")
        self.cpuNs = Median("cpu_time", self.unit)
        self.realNs = Median("real_time", self.unit)
        self.counters = {k: Median(k) for k in entries[0]
                         if k in ("copies", "copies_per_batch", "copies_per_iteration",
                                  "mean_bytes", "hand_loop_ns")}

    def Series(self, field, processes=None):
        """The field's values per process ([[rep, ...], ...]), in the order
        of `processes` (default: this run's own, sorted), [] where a process
        has none."""
        ids = sorted(self.byProcess) if processes is None else processes
        return [[e[field] for e in self.byProcess.get(p, []) if field in e] for p in ids]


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
        self.processIds = sorted({ProcessOf(e) for entries in samples.values() for e in entries})
        self.loopOverhead = None
        for name, entries in samples.items():
            self._File(name, Run(name, entries))
        self.skipped = {}
        for name, message in self.errors.items():
            words, _ = ParseName(name)
            routine = words[1] if words[0] in ("threads", "program", "batched") else (
                words[2] if words[0] == "mix" and len(words) > 2 else words[0])
            self.skipped[routine] = message

    def _File(self, name, run):
        words, args = ParseName(name)
        group = words[0]
        if group in kRoutines and len(words) > 1 and words[1] in kWalks:
            self.grid[(group, words[1], args["bytes"], args["src_offset"])] = run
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
        """The fleet's distributions, then the recorded profiles (korv.profile_mixes)."""
        return [m for m in self.Mixes() if m not in kBuiltInMixes]

    def Best(self, walk, size, offset):
        """(rate, routine) of the fastest routine for one case, or (None, None)."""
        best = (None, None)
        for routine in kRoutines:
            run = self.grid.get((routine, walk, size, offset))
            if run and run.rate and (best[0] is None or run.rate > best[0]):
                best = (run.rate, routine)
        return best


    # Figures with their intervals, from every process's repetitions.
    def RateFigure(self, run, field="bytes_per_second", level=stats.kTableLevel):
        if run is None or not any(run.Series(field)):
            return None
        return stats.Rate(run.Series(field, self.processIds), f"{run.name}:{field}", level)

    def RatioFigure(self, numerator, denominator, field="bytes_per_second",
                    level=stats.kTableLevel):
        """numerator over denominator, two runs measured in the same processes."""
        if numerator is None or denominator is None:
            return None
        if numerator is denominator:
            # The best routine against itself: one measurement, not two.
            return stats.Figure(1.0, 1.0, 1.0, level, False, numerator.processes)
        a, b = numerator.Series(field, self.processIds), denominator.Series(field, self.processIds)
        if not any(a) or not any(b):
            return None
        return stats.Ratio(a, b, f"{numerator.name}/{denominator.name}:{field}", level)

    def BestRun(self, walk, size, offset):
        """The run of the fastest routine for one case, or None."""
        _, who = self.Best(walk, size, offset)
        return self.grid.get((who, walk, size, offset)) if who else None


def Load(path):
    with open(path) as f:
        return Results(json.load(f))
