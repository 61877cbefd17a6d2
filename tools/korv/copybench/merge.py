"""Merges Google Benchmark JSON reports into one: the first report's context,
with the custom context entries of the later ones taking precedence (each
process knows its own, such as the buffers of the thread counts it could
run), and every report's "benchmarks" array in order.

Given the tags of each report (the lab's trial, side, position, group and
process), every repetition gets them and the library's aggregates are left
out: they are one process's, and the lab's figures combine the trials
itself."""

import json

# What Google Benchmark itself writes into the context, about the host and
# the moment of the first run.
kLibraryContext = {"date", "host_name", "executable", "num_cpus", "mhz_per_cpu",
                   "cpu_scaling_enabled", "caches", "load_avg", "library_build_type",
                   "json_schema_version"}


def Merge(paths, tags=None):
    """tags: one dict per report, added to each of its repetitions."""
    merged = None
    for index, path in enumerate(paths):
        with open(path) as f:
            report = json.load(f)
        if tags is not None:
            kept = [e for e in report.get("benchmarks", [])
                    if e.get("run_type", "iteration") == "iteration"]
            for entry in kept:
                entry.update(tags[index])
            report["benchmarks"] = kept
        if merged is None:
            merged = report
            continue
        for key, value in report.get("context", {}).items():
            if key not in kLibraryContext:
                merged["context"][key] = value
        merged["benchmarks"].extend(report.get("benchmarks", []))
    return merged
