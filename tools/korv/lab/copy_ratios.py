"""Throughput of each copy routine relative to memcpy, from copy_bench JSON
(korv.cli.copy_ratios prints it): one Markdown table per walk and source
offset."""

import json
import statistics
from collections import defaultdict

from korv.copybench import names
from korv.core.sizes import ExactSize, kGiB

kWalks = ["fixed", "cyclic", "fixed16"]
kSlowRatio = 0.9
kSlowFromBytes = 4096


def LoadRates(paths):
    """Median bytes per second per (routine, walk, bytes, offset); skipped runs
    map to their error message instead."""
    samples = defaultdict(list)
    medians = {}
    errors = {}
    for path in paths:
        with open(path) as f:
            report = json.load(f)
        for entry in report.get("benchmarks", []):
            key = names.BlockCopy(entry.get("run_name", entry["name"]))
            if key is None:
                continue
            if entry.get("error_occurred"):
                errors[key] = entry.get("error_message", "skipped")
                continue
            if "bytes_per_second" not in entry:
                continue
            if entry.get("run_type") == "aggregate":
                if entry.get("aggregate_name") == "median":
                    medians[key] = entry["bytes_per_second"]
            else:
                samples[key].append(entry["bytes_per_second"])
    rates = {key: statistics.median(values) for key, values in samples.items()}
    rates.update(medians)
    return rates, errors


def PrintTable(rates, errors, walk, offset, out):
    sizes = sorted({k[2] for k in rates if k[1] == walk and k[3] == offset})
    if not sizes:
        return
    _, grid = names.LabRoutines(names.Ordered({k[0] for k in list(rates) + list(errors)}))
    present = [r for r in grid if r != names.kBaseline
               if any((r, walk, s, offset) in rates or (r, walk, s, offset) in errors
                      for s in sizes)]
    out.write(f"\n### {walk}, source offset {offset}\n\n")
    header = ["size", "memcpy GiB/s", "FastCopy GiB/s"] + [f"{r}/memcpy" for r in present]
    out.write("| " + " | ".join(header) + " |\n")
    out.write("|" + "---|" * len(header) + "\n")
    for size in sizes:
        base = rates.get(("memcpy", walk, size, offset))
        fast = rates.get(("FastCopy", walk, size, offset))
        row = [ExactSize(size),
               f"{base / kGiB:.2f}" if base else "-",
               f"{fast / kGiB:.2f}" if fast else "-"]
        for routine in present:
            key = (routine, walk, size, offset)
            if key in errors or key not in rates or not base:
                row.append("skipped" if key in errors else "-")
                continue
            ratio = rates[key] / base
            mark = ("*" if routine == "FastCopy" and size >= kSlowFromBytes
                    and ratio < kSlowRatio else "")
            row.append(f"{ratio:.2f}{mark}")
        out.write("| " + " | ".join(row) + " |\n")
