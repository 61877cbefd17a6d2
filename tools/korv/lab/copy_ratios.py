"""Throughput of each copy routine relative to memcpy, from copy_bench JSON
(korv.cli.copy_ratios prints it): one Markdown table per walk and source
offset."""

import json
import statistics
from collections import defaultdict

from korv.lab.results import kGrid as kRoutines
from korv.core.sizes import ExactSize, kGiB

kWalks = ["fixed", "cyclic", "fixed16"]
kSlowRatio = 0.9
kSlowFromBytes = 4096


def ParseRunName(runName):
    """'FastCopy/fixed/bytes:4096/src_offset:0' -> ('FastCopy', 'fixed', 4096, 0)."""
    parts = runName.split("/")
    if len(parts) != 4:
        return None
    args = dict(p.split(":", 1) for p in parts[2:] if ":" in p)
    if "bytes" not in args or "src_offset" not in args:
        return None
    return parts[0], parts[1], int(args["bytes"]), int(args["src_offset"])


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
            key = ParseRunName(entry.get("run_name", entry["name"]))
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
    present = [r for r in kRoutines[1:]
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
