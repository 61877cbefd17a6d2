"""The copy lab's measurements, read from copy_bench JSON: medians over the
repetitions of every run, keyed by what the run measured."""

import json
import statistics
from collections import defaultdict

from copy_ratios import kRoutines as kGrid  # memcpy, FastCopy, the four variants
kReferences = ["rep_movsb", "unrolled256", "stream256"]
kRoutines = kGrid + kReferences
kWalks = ["fixed", "cyclic"]
kSizes = [32 << k for k in range(20)]
kGiB = float(1 << 30)
kNanosecondsPer = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def SizeLabel(size):
    """The program's own labels: 32B, 1KB, 16MB."""
    if size >= 1 << 20:
        return f"{size >> 20}MB"
    if size >= 1 << 10:
        return f"{size >> 10}KB"
    return f"{size}B"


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


class Run:
    """Median figures of one run over its repetitions."""

    def __init__(self, entries):
        def Median(field):
            values = [e[field] for e in entries if field in e]
            return statistics.median(values) if values else None
        unit = kNanosecondsPer[entries[0].get("time_unit", "ns")]
        self.rate = Median("bytes_per_second")
        self.cpuNs = Median("cpu_time") * unit
        self.realNs = Median("real_time") * unit
        self.counters = {k: Median(k) for k in entries[0]
                         if k in ("copies", "copies_per_batch", "copies_per_iteration",
                                  "mean_bytes")}
        self.repetitions = len(entries)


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
        for name, entries in samples.items():
            self._File(name, Run(entries))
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

    def ThreadCounts(self):
        return sorted({k[2] for k in self.threads})

    def Mixes(self):
        """From the smallest sizes to the largest, as copy_bench defines them."""
        known = ["uniform_1_64", "uniform_1_256", "uniform_1_4096", "loguniform_1_65536"]
        present = {mix for mix, _ in self.mixes}
        return [m for m in known if m in present] + sorted(present - set(known))

    def Best(self, walk, size, offset):
        """(rate, routine) of the fastest routine for one case, or (None, None)."""
        best = (None, None)
        for routine in kRoutines:
            run = self.grid.get((routine, walk, size, offset))
            if run and run.rate and (best[0] is None or run.rate > best[0]):
                best = (run.rate, routine)
        return best


def Load(path):
    with open(path) as f:
        return Results(json.load(f))
