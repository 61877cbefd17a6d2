"""What a copy lab result must hold before its figures are read: each
benchmark's name one of copy_bench's, its numbers finite numbers, its tags
and the lab's context of the types the lab writes. Anything else is refused
with the file, the place in it and the reason."""

import math

from korv.compare.results_file import ResultsError
from korv.copybench import names

kNumbers = ("bytes_per_second", "cpu_time", "real_time", "copies", "copies_per_batch",
            "copies_per_iteration", "mean_bytes", "hand_loop_ns", "iterations")
kCounts = ("lab_trial", "lab_process")
kTexts = ("name", "run_name", "run_type", "lab_side", "lab_group", "lab_position",
          "error_message", "aggregate_name")
kLabTexts = ("run", "side", "revision", "base")


class PlaceError(ResultsError):
    def __init__(self, path, place, reason):
        Exception.__init__(self, f"{path}: {place}: {reason}")


def _Found(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return f"the string {value[:40]!r}"
    if isinstance(value, (int, float)):
        return f"the number {value}"
    return "an array" if isinstance(value, list) else "an object"


def _IsNumber(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def NameProblem(name):
    """Why name is not one of the copy_bench benchmarks the lab reads (their
    parts as korv.lab.results files them), or None."""
    words, args = names.Parse(name)
    group = words[0]
    if group == "threads":
        needed, parts = ("block", "threads"), 2
    elif group == "mix":
        needed, parts = (), 3
    elif group in ("program", "batched"):
        needed, parts = ("bytes",), 3
    else:
        return None  # not a point of the lab: left out
    missing = [key for key in needed if key not in args]
    if len(words) < parts or missing:
        return f"expected a copy_bench benchmark name, found {name[:60]!r}"
    return None


def Check(path, report):
    """Raises PlaceError at the first field of report (a dict with a
    context and a list of benchmarks) that the lab cannot read."""
    context = report["context"]
    for key in ("host_name", "date"):
        if key in context and not isinstance(context[key], str):
            raise PlaceError(path, f"context.{key}", f"expected a string, found "
                             f"{_Found(context[key])}")
    if "lab" in context:
        lab = context["lab"]
        if not isinstance(lab, dict):
            raise PlaceError(path, "context.lab", f"expected an object, found {_Found(lab)}")
        for key in kLabTexts:
            if lab.get(key) is not None and not isinstance(lab[key], str):
                raise PlaceError(path, f"context.lab.{key}",
                                 f"expected a string, found {_Found(lab[key])}")
        if "uncommitted_changes" in lab and not isinstance(lab["uncommitted_changes"], bool):
            raise PlaceError(path, "context.lab.uncommitted_changes",
                             f"expected true or false, found {_Found(lab['uncommitted_changes'])}")
    for index, entry in enumerate(report["benchmarks"]):
        place = f"benchmarks[{index}]"
        for key in kTexts:
            if key in entry and not isinstance(entry[key], str):
                raise PlaceError(path, f"{place}.{key}",
                                 f"expected a string, found {_Found(entry[key])}")
        for key in kNumbers:
            if key in entry and not (_IsNumber(entry[key]) and math.isfinite(entry[key])
                                     and entry[key] >= 0):
                raise PlaceError(path, f"{place}.{key}", "expected a finite number from 0 up, "
                                 f"found {_Found(entry[key])}")
        for key in kCounts:
            if key in entry and not (isinstance(entry[key], int)
                                     and not isinstance(entry[key], bool) and entry[key] >= 0):
                raise PlaceError(path, f"{place}.{key}",
                                 f"expected a trial number, found {_Found(entry[key])}")
        unit = entry.get("time_unit", "ns")
        if not isinstance(unit, str) or unit not in names.kNanosecondsPer:
            raise PlaceError(path, f"{place}.time_unit",
                             f"expected one of {', '.join(names.kNanosecondsPer)}, "
                             f"found {_Found(unit)}")
        problem = NameProblem(entry.get("run_name", entry["name"]))
        if problem:
            raise PlaceError(path, f"{place}.{'run_name' if 'run_name' in entry else 'name'}",
                             problem)
