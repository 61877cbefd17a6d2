"""The copy lab's noise report and its tables of the copy grid, the threads,
the size mixes and the program's window, from lab_results.Results."""

from korv.core import host_noise
from korv.core import trial_stats
from korv.glibc import report as glibc_report
from korv.lab.results import kWalks
from korv.core.sizes import ExactSize, SizeLabel, kGiB, kSizes
from korv.core.table_cells import Cell, FigureNotes, Render

kShort = {"CopyRealignSse2": "Sse2", "CopyRealignSsse3": "Ssse3",
          "CopyUnaligned128": "U128", "CopyUnaligned256": "U256"}


def _Percent(share):
    return "?" if share is None else f"{100 * share:.1f}%"


def NoiseLines(results):
    """The noise report: what the run could use and what else ran meanwhile."""
    c = results.context
    lab = c.get("lab", {})
    noise = lab.get("noise", {})
    settings = lab.get("settings", {})
    allowed = lab.get("allowed_processors")
    lines = []
    if allowed is not None:
        lines.append(f"Processors this run may use (its affinity mask): {len(allowed)} "
                     f"({Ranges(allowed)}) of the host's {c.get('num_cpus', '?')}; "
                     f"single-threaded groups on processor {lab.get('measuring_processor', '?')}")
        lines.append(f"Trials: {lab.get('trials', lab.get('processes', '?'))}, each a fresh "
                     "process of every group with its own "
                     "layout: address-space randomisation (randomize_va_space "
                     f"{settings.get('randomize_va_space', '?')}), 0 to 4095 bytes of "
                     "environment, benchmarks registered in a shuffled order")
        if settings.get("randomize_va_space") != 2:
            lines.append("Warning: address-space randomisation is not fully on "
                         "(randomize_va_space is not 2): the trials' spread misses "
                         "the bias of their layout")
    else:
        lines.append(f"Processors: {c.get('num_cpus', '?')} on the host (a report of one "
                     "process, not of the lab: no noise figures)")
    if noise:
        lines.append(f"Load average before: {' '.join(noise.get('loadavg_before', [])) or '?'}; "
                     f"after: {' '.join(noise.get('loadavg_after', [])) or '?'}")
        lines.append(f"Other processes took {_Percent(noise.get('others_share'))} of the "
                     f"allowed processors' time during the {lab.get('seconds', '?')} s of "
                     f"measurement, steal time {_Percent(noise.get('steal_share'))} of it "
                     "(/proc/stat, less the lab's own processor time)")
    if settings:
        lines.append(f"Frequency governor: {settings.get('governor') or 'not shown by the kernel'}")
        thp = settings.get("transparent_hugepages", {})
        lines.append(f"Transparent huge pages: enabled {thp.get('enabled') or '?'}, "
                     f"defrag {thp.get('defrag') or '?'}")
    caches = settings.get("kernel_caches")
    if caches:
        lines.append("Caches as the kernel lists them: " + ", ".join(
            f"L{x['level']} {x['type'].lower()} {ExactSize(x['bytes'])}" for x in caches))
    else:
        caches = ", ".join(
            f"L{x['level']} {x['type'].lower()} {ExactSize(x['size'])}"
            f"{' shared by ' + str(x['num_sharing']) if x.get('num_sharing', 1) > 1 else ''}"
            for x in c.get("caches", []))
        lines.append(f"Caches as the operating system lists them: {caches or 'unknown'}")
    cpuid = ", ".join(f"{level} {ExactSize(int(size))}" if int(size) else f"{level} none"
                      for level, _, size in (p.partition(":") for p in
                                             c.get("cpuid_cache_bytes", "").split()))
    lines.append(f"Caches as CPUID reports them (the program's summary line): {cpuid or 'unknown'}")
    lines += glibc_report.Lines(lab.get("c_library"))
    lines += LibraryLines(results)
    share = noise.get("others_share")
    if share is not None and share > host_noise.kBusyShare:
        lines.append(f"WARNING: the host was busy: other processes took {_Percent(share)} of "
                     f"the allowed processors' time (more than {100 * host_noise.kBusyShare:g}%),"
                     " steal included; the "
                     "figures and their intervals are less trustworthy than on a quiet host")
    return lines


def LibraryLines(results):
    """What the library's DEBUG build costs here, from overhead/library_loop."""
    if results.context.get("library_build_type") != "debug":
        return []
    run = results.loopOverhead
    if run is None or run.cpuNs is None or "hand_loop_ns" not in run.counters:
        return ["The benchmark library was built as DEBUG; its per-iteration overhead was "
                "not measured in this run"]
    library, hand = run.cpuNs, run.counters["hand_loop_ns"]
    shortest = min((r.cpuNs for r in results.grid.values() if r.cpuNs), default=None)
    cost = (f"; {trial_stats.LoopOverheadPhrase(library, hand, shortest)}, the shortest "
            "iteration of the grid being one batch of copies" if shortest else "")
    return [f"The benchmark library was built as DEBUG (its warning is kept in logs/): the "
            f"timing loop is inlined from its header, and one iteration costs {library:.2f} ns "
            f"against {hand:.2f} ns for a hand-written loop{cost}"]


def Ranges(numbers):
    """[6, 7, 8, 10] -> '6-8,10'."""
    out, start = [], None
    for i, n in enumerate(numbers):
        if start is None:
            start = n
        if i + 1 == len(numbers) or numbers[i + 1] != n + 1:
            out.append(str(start) if start == n else f"{start}-{n}")
            start = None
    return ",".join(out)


def HostLines(results):
    c = results.context
    lines = [f"Run of {c.get('date', '?')} on {c.get('host_name', '?')} "
             f"at {c.get('mhz_per_cpu', '?')} MHz",
             f"FastCopy runs {c.get('fastcopy_variant', '?')}, non-temporal stores above "
             f"{c.get('copy_cache_limit_bytes', '?')} bytes"]
    lines += NoiseLines(results)
    for routine, message in sorted(results.skipped.items()):
        lines.append(f"Skipped {routine}: {message}")
    return "\n".join(lines) + "\n\n"


def BestCopyTables(results):
    out = []
    variants = results.variants
    for walk in kWalks:
        for offset in (0, 1):
            header = (["size", "best GiB/s", "best routine", "memcpy", "FastCopy"]
                      + [kShort.get(v, v) for v in variants] + ["FastCopy/memcpy"])
            rows = []
            for size in kSizes:
                best, rate, fractions = results.Best(walk, size, offset)
                if best is None:
                    continue
                run = lambda r: results.grid.get((r, walk, size, offset))
                rows.append([SizeLabel(size), Cell(rate, 1 / kGiB), best]
                            + [Cell(fractions.get(r)) for r in ["memcpy", "FastCopy"] + variants]
                            + [Cell(results.RatioFigure(run("FastCopy"), run("memcpy")))])
            if rows:
                out.append(Render(
                    f"Best copy: {walk} placement, source offset {offset}", header, rows,
                    ["The fastest of all nine routines for each size, and each routine's rate "
                     "as a fraction of it. Each trial's best is",
                     "the routine fastest over the other trials, so that one trial's luck does "
                     "not both choose it and raise its rate.",
                     "Sse2, Ssse3, U128, U256: FastCopy's four variants called directly."]
                    + FigureNotes(results)))
    return "".join(out)


def ThreadTables(results):
    counts = results.ThreadCounts()
    if not counts:
        return ""
    routines = [r for r in ("memcpy", "FastCopy", "stream256")
                if any(k[0] == r for k in results.threads)]
    header = ["block", "threads"]
    for r in routines:
        header += [f"{r} total", "per thread"]
    rows = []
    for block in sorted({k[1] for k in results.threads}):
        for n in counts:
            row = [SizeLabel(block), n]
            for r in routines:
                figure = results.RateFigure(results.threads.get((r, block, n)))
                row += [Cell(figure, 1 / kGiB), Cell(figure, 1 / kGiB / n)]
            rows.append(row)
    return Render("Threads: aggregate GiB/s, cyclic, each thread on its own buffers", header,
                  rows, ["Real time; total = bytes of all threads / elapsed time."]
                  + FigureNotes(results))


def MixTables(results):
    mixes = results.BuiltInMixes()
    if not mixes:
        return ""
    header = ["routine"]
    for m in mixes:
        header += [f"{m} GiB/s", "ns/copy"]
    rows = []
    for routine in results.routines:
        runs = [results.mixes.get((m, routine)) for m in mixes]
        if not any(runs):
            continue
        row = [routine]
        for run in runs:
            if run is None:
                row += ["-", "-"]
            else:
                perCopy = run.unit / run.counters["copies_per_iteration"]
                row += [Cell(results.RateFigure(run), 1 / kGiB),
                        Cell(results.RateFigure(run, "cpu_time"), perCopy,
                             lambda v: f"{v:.1f}")]
        rows.append(row)
    return Render("Size mixes: fixed-seed sizes, source and destination offsets 0..63", header,
                  rows, ["Uniform 1-64 B, 1-256 B, 1-4096 B and log-uniform 1 B-64 KiB; "
                         "4096 copies per pass."] + FigureNotes(results))


def ProgramTables(results):
    if not results.program:
        return ""
    clock = results.clockNs
    window = results.context.get("program_window_seconds", "?")
    try:
        window = f"{float(window):g}"
    except ValueError:
        pass
    out = []
    for walk in kWalks:
        header = ["size", "memcpy window", "memcpy batched", "window/batched",
                  "FastCopy window", "FastCopy batched", "window/batched",
                  "batched ns/copy", "clock share"]
        rows = []
        for size in kSizes:
            row = [SizeLabel(size)]
            for routine in ("memcpy", "FastCopy"):
                w = results.program.get((routine, walk, size))
                b = results.batched.get((routine, walk, size))
                row += [Cell(results.RateFigure(w), 1 / kGiB),
                        Cell(results.RateFigure(b), 1 / kGiB),
                        Cell(results.RatioFigure(w, b))]
            b = results.batched.get(("memcpy", walk, size))
            perCopy = b.cpuNs / b.counters["copies_per_batch"] if b else None
            row.append(Cell(results.RateFigure(b, "cpu_time"),
                            b.unit / b.counters["copies_per_batch"], lambda v: f"{v:.1f}")
                       if b else "-")
            # The clock's part of one copy as the window times it.
            row.append(f"{clock / (clock + perCopy):.0%}" if clock and perCopy else "-")
            rows.append(row)
        out.append(Render(
            f"The program's window beside batches: {walk} placement, memcpy and FastCopy in GiB/s",
            header, rows,
            [f"window: CopyWindow with a processor-time reading after every copy, "
             f"{window} s windows;",
             "batched: the same copies on the same buffers, one clock reading per run of batches.",
             f"One std::clock reading costs "
             f"{Cell(results.RateFigure(results.clock, 'cpu_time'), results.clock.unit, lambda v: f'{v:.0f}')}"
             f" ns on this host; clock share = "
             f"clock / (clock + memcpy's batched ns per copy)." if clock else
             "The cost of a clock reading was not measured."] + FigureNotes(results)))
    return "".join(out)
