"""Each side's own batch times of paired trials (paired_bench, one fresh
process a trial), kept as DIR/A/paired.json and DIR/B/paired.json so that a
comparison can recompute every figure from them.

A side's file: {"format": kFormat, "side": "A"|"B", "run": ID, "caches":
[bytes of the data caches, smallest first], "trials": {TRIAL: {"module":
PATH, "fastcopy_variant": NAME, "modules": [PATH, ...], "fastcopy_variants":
[NAME, ...]}} (the lists: every copy of the side's module the trial loaded), "points": {NAME: {"group", "routine",
"placement", "bytes", "src_offset", "scheme", "trials": [{"trial": N,
"b_first": "0110..", "pair_bytes": [..], "ns": [..]}]}}}: the batch of
pair i of a trial is entry i of its lists, so each time is tagged with its
trial and its pair. "scheme" is "paired" (each side its own routine) or
"control" (one routine in both slots: memcpy and the references, an A/A).

Pure functions apart from ReadSide and WriteSide.
"""

import json
import os

kFormat = "korvastelino paired side 1"
kFile = "paired.json"
kTrialFormat = "korvastelino paired 1"
kPointFields = ("group", "routine", "placement", "bytes", "src_offset", "scheme")


class PairedError(Exception):
    pass


def Sides(reports, run, caches):
    """(side A, side B) records from paired_bench's reports (one a trial)."""
    sides = {}
    for side, times in (("A", "a_ns"), ("B", "b_ns")):
        record = {"format": kFormat, "side": side, "run": run, "caches": sorted(caches),
                  "trials": {}, "points": {}}
        for report in reports:
            if report.get("format") != kTrialFormat:
                raise PairedError(f"not a paired trial: format {report.get('format')!r}")
            trial = report["trial"]
            record["trials"][str(trial)] = dict(report["sides"][side])
            for point in report["points"]:
                if "skipped" in point:
                    continue
                entry = record["points"].setdefault(
                    point["name"], dict({k: point[k] for k in kPointFields}, trials=[]))
                entry["trials"].append({"trial": trial, "b_first": point["b_first"],
                                        "pair_bytes": point["pair_bytes"],
                                        "ns": point[times]})
        sides[side] = record
    return sides["A"], sides["B"]


def WriteSide(directory, record):
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, kFile)
    with open(path + ".part", "w") as file:
        json.dump(record, file, separators=(",", ":"))
    os.replace(path + ".part", path)


def IsPairedSide(path):
    return os.path.isfile(os.path.join(path, kFile)) if os.path.isdir(path) else False


def ReadSide(path):
    """A side's record from DIR (its paired.json); PairedError when it is none."""
    name = os.path.join(path, kFile)
    try:
        with open(name) as file:
            record = json.load(file)
    except (OSError, ValueError) as error:
        raise PairedError(f"{name}: {error}")
    if not isinstance(record, dict) or record.get("format") != kFormat:
        raise PairedError(f"{name}: not one side of a paired run")
    return record


def Swapped(first, second):
    """True when directories first and second hold sides B and A of one
    paired run (read best effort; ReadSide names any fault)."""
    try:
        a, b = ReadSide(first), ReadSide(second)
    except PairedError:
        return False
    return a.get("run") == b.get("run") and (a.get("side"), b.get("side")) == ("B", "A")


def Variants(side):
    """The variants FastCopy chose on a side, over every trial and every
    copy of its module, sorted."""
    return sorted({v for t in side["trials"].values()
                   for v in t.get("fastcopy_variants") or [t.get("fastcopy_variant", "?")]})


def TrialTimes(sideA, sideB, name):
    """{trial: (A's batch times, B's)} of one point, the trials both sides have."""
    a = {t["trial"]: t["ns"] for t in sideA["points"][name]["trials"]}
    b = {t["trial"]: t["ns"] for t in sideB["points"][name]["trials"]}
    return {trial: (a[trial], b[trial]) for trial in sorted(set(a) & set(b))}
