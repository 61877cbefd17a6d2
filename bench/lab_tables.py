"""tables.txt of the copy lab: text tables from lab_results.Results."""

from lab_results import kGiB, kGrid, kReferences, kRoutines, kSizes, kWalks, SizeLabel

kShort = {"CopyRealignSse2": "Sse2", "CopyRealignSsse3": "Ssse3",
          "CopyUnaligned128": "U128", "CopyUnaligned256": "U256"}


def Render(title, header, rows, notes=()):
    widths = [max(len(str(c)) for c in column) for column in zip(header, *rows)]
    line = lambda cells: "  ".join(str(c).rjust(w) for c, w in zip(cells, widths)).rstrip()
    out = [title, "=" * len(title)]
    out += [f"  {n}" for n in notes]
    out += ["", line(header), line(["-" * w for w in widths])]
    out += [line(r) for r in rows]
    return "\n".join(out) + "\n\n"


def Gib(rate):
    return f"{rate / kGiB:.2f}" if rate else "-"


def Fraction(numerator, denominator):
    return f"{numerator / denominator:.2f}" if numerator and denominator else "-"


def Rate(run):
    return run.rate if run else None


def HostLines(results):
    c = results.context
    caches = ", ".join(
        f"L{x['level']} {x['type'].lower()} {SizeLabel(x['size'])}"
        f"{' shared by ' + str(x['num_sharing']) if x.get('num_sharing', 1) > 1 else ''}"
        for x in c.get("caches", []))
    cpuid = ", ".join(f"{level} {SizeLabel(int(size))}" if int(size) else f"{level} none"
                      for level, _, size in (p.partition(":") for p in
                                             c.get("cpuid_cache_bytes", "").split()))
    lines = [f"Run of {c.get('date', '?')} on {c.get('host_name', '?')}: "
             f"{c.get('num_cpus', '?')} processors at {c.get('mhz_per_cpu', '?')} MHz",
             f"Caches as the operating system lists them: {caches or 'unknown'}",
             f"Caches as CPUID reports them (the program's summary line): {cpuid or 'unknown'}",
             f"FastCopy runs {c.get('fastcopy_variant', '?')}, non-temporal stores above "
             f"{c.get('copy_cache_limit_bytes', '?')} bytes"]
    for routine, message in sorted(results.skipped.items()):
        lines.append(f"Skipped {routine}: {message}")
    return "\n".join(lines) + "\n\n"


def BestCopyTables(results):
    out = []
    variants = [r for r in kGrid[2:]]
    for walk in kWalks:
        for offset in (0, 1):
            header = (["size", "best GiB/s", "best routine", "memcpy", "FastCopy"]
                      + [kShort[v] for v in variants] + ["FastCopy/memcpy"])
            rows = []
            for size in kSizes:
                best, who = results.Best(walk, size, offset)
                if best is None:
                    continue
                rate = lambda r: Rate(results.grid.get((r, walk, size, offset)))
                rows.append([SizeLabel(size), Gib(best), who]
                            + [Fraction(rate(r), best) for r in ["memcpy", "FastCopy"] + variants]
                            + [Fraction(rate("FastCopy"), rate("memcpy"))])
            if rows:
                out.append(Render(
                    f"Best copy: {walk} placement, source offset {offset}", header, rows,
                    ["The fastest of all nine routines for each size, and each routine's rate "
                     "as a fraction of it.",
                     "Sse2, Ssse3, U128, U256: FastCopy's four variants called directly."]))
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
                rate = Rate(results.threads.get((r, block, n)))
                row += [Gib(rate), Gib(rate / n if rate else None)]
            rows.append(row)
    return Render("Threads: aggregate GiB/s, cyclic, each thread on its own buffers", header,
                  rows, ["Real time; total = bytes of all threads / elapsed time."])


def MixTables(results):
    mixes = results.Mixes()
    if not mixes:
        return ""
    header = ["routine"]
    for m in mixes:
        header += [f"{m} GiB/s", "ns/copy"]
    rows = []
    for routine in kRoutines:
        runs = [results.mixes.get((m, routine)) for m in mixes]
        if not any(runs):
            continue
        row = [routine]
        for run in runs:
            if run is None:
                row += ["-", "-"]
            else:
                perCopy = run.cpuNs / run.counters["copies_per_iteration"]
                row += [Gib(run.rate), f"{perCopy:.1f}"]
        rows.append(row)
    return Render("Size mixes: fixed-seed sizes, source and destination offsets 0..63", header,
                  rows, ["Uniform 1-64 B, 1-256 B, 1-4096 B and log-uniform 1 B-64 KiB; "
                         "4096 copies per pass."])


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
                w = Rate(results.program.get((routine, walk, size)))
                b = Rate(results.batched.get((routine, walk, size)))
                row += [Gib(w), Gib(b), Fraction(w, b)]
            b = results.batched.get(("memcpy", walk, size))
            perCopy = b.cpuNs / b.counters["copies_per_batch"] if b else None
            row.append(f"{perCopy:.1f}" if perCopy else "-")
            # The clock's part of one copy as the window times it.
            row.append(f"{clock / (clock + perCopy):.0%}" if clock and perCopy else "-")
            rows.append(row)
        out.append(Render(
            f"The program's window beside batches: {walk} placement, memcpy and FastCopy in GiB/s",
            header, rows,
            [f"window: CopyWindow with a processor-time reading after every copy, "
             f"{window} s windows;",
             "batched: the same copies on the same buffers, one clock reading per run of batches.",
             f"One std::clock reading costs {clock:.0f} ns on this host; clock share = "
             f"clock / (clock + memcpy's batched ns per copy)." if clock else
             "The cost of a clock reading was not measured."]))
    return "".join(out)


def Write(results, path):
    with open(path, "w") as f:
        f.write(HostLines(results))
        f.write(BestCopyTables(results))
        f.write(ThreadTables(results))
        f.write(MixTables(results))
        f.write(ProgramTables(results))
