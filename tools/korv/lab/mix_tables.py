"""The copy lab's tables of replayed size distributions: the fleet's nine and
each recorded profile (korv.copybench.mixes), every routine's time per copy
and rate, FastCopy against memcpy, and for a recorded profile the time its
traced run spent in copies as each routine would have spent it."""

from korv.core.sizes import kGiB
from korv.core.table_cells import Cell, FigureNotes, Render


def Profiles(results):
    """{mix: what lab_run.py kept of the recorded profile}."""
    listed = results.context.get("lab", {}).get("profiles", []) or []
    return {p["mix"]: p for p in listed if isinstance(p, dict) and "mix" in p}


def PerCopy(results, run):
    """ns per copy of a mix run, with its interval."""
    figure = results.RateFigure(run, "cpu_time")
    return figure.Scaled(run.unit / run.counters["copies_per_iteration"]) if figure else None


def Present(results, mixes):
    return [r for r in results.routines if any((m, r) in results.mixes for m in mixes)]


def ReplayTables(results):
    mixes = results.ReplayedMixes()
    if not mixes:
        return ""
    routines = Present(results, mixes)
    timeRows, rateRows = [], []
    for m in mixes:
        runs = [results.mixes.get((m, r)) for r in routines]
        some = next(run for run in runs if run is not None)
        mean = f"{some.counters.get('mean_bytes', 0):.0f}"
        ratio = results.RatioFigure(results.mixes.get((m, "FastCopy")),
                                    results.mixes.get((m, "memcpy")))
        timeRows.append([m, mean] + [Cell(PerCopy(results, run), text=lambda v: f"{v:.1f}")
                                     if run else "-" for run in runs] + [Cell(ratio)])
        rateRows.append([m, mean] + [Cell(results.RateFigure(run), 1 / kGiB) if run else "-"
                                     for run in runs] + [Cell(ratio)])
    header = ["mix", "mean B"] + routines + ["FastCopy/memcpy"]
    notes = ["fleet_X: the fleet's size distribution X (bench/size-profiles/), offsets 0..63;",
             "profile_NAME: a profile of scripts/trace, its sizes and its alignments. 4096 "
             "copies per pass, drawn before timing",
             "from a seed of the mix's name. FastCopy/memcpy: FastCopy's rate over memcpy's."]
    return (Render("Replayed size distributions: ns per copy", header, timeRows,
                   notes + FigureNotes(results))
            + Render("Replayed size distributions: GiB/s", header, rateRows, notes[:3]))


def ProjectionTables(results):
    profiles = Profiles(results)
    mixes = [m for m in results.ReplayedMixes() if m in profiles]
    if not mixes:
        return ""
    routines = Present(results, mixes)
    rows = []
    for m in mixes:
        calls = profiles[m]["calls"]
        memcpyRun = results.mixes.get((m, "memcpy"))
        seconds, ratios = [], []
        for r in routines:
            run = results.mixes.get((m, r))
            perCopy = PerCopy(results, run) if run else None
            seconds.append(Cell(perCopy, calls * 1e-9, lambda v: f"{v:.3g}") if perCopy else "-")
            ratios.append(Cell(results.RatioFigure(run, memcpyRun, "cpu_time"))
                          if run and r != "memcpy" else "")
        rows.append([m, f"{calls:,}", "s"] + seconds)
        rows.append(["", "", "x memcpy"] + ratios)
    notes = ["Calls of the traced run x ns per copy of the replay, per routine, in seconds; "
             "below, that time over memcpy's",
             "(below 1: less time than memcpy). The copies the compiler inlined, or the C "
             "library made inside itself, are not in a profile."]
    for m in mixes:
        command = " ".join(profiles[m].get("command", []))
        notes.append(f"{m}: {command[:100]}")
    return Render("Recorded profiles: projected time in copies of the traced run",
                  ["mix", "calls", ""] + routines, rows, notes)


def ProfileTables(results):
    return ReplayTables(results) + ProjectionTables(results)
