"""The copy lab's four charts, drawn by gnuplot from data files that this
module writes beside its scripts."""

import os
import shutil
import subprocess

from lab_results import kGiB, kGrid, kRoutines, kSizes, kWalks, SizeLabel

# One look per routine in every chart: FastCopy's family in solid lines, the
# variants thinner, the references dashed.
kStyles = {
    "memcpy": "lw 2.5 lc rgb '#000000' pt 7",
    "FastCopy": "lw 2.5 lc rgb '#d62728' pt 5",
    "CopyRealignSse2": "lw 1.2 lc rgb '#1f77b4' pt 1",
    "CopyRealignSsse3": "lw 1.2 lc rgb '#17becf' pt 2",
    "CopyUnaligned128": "lw 1.2 lc rgb '#2ca02c' pt 3",
    "CopyUnaligned256": "lw 1.2 lc rgb '#9467bd' pt 4",
    "rep_movsb": "lw 1.8 dt 2 lc rgb '#ff7f0e' pt 6",
    "unrolled256": "lw 1.8 dt 3 lc rgb '#8c564b' pt 8",
    "stream256": "lw 1.8 dt 4 lc rgb '#e377c2' pt 9",
}
kFont = "font ',10'"


def SizeTics():
    """Every size labelled, with room for the first and last label."""
    return ("set xrange [24:22369622]\nset xtics ("
            + ", ".join(f'"{SizeLabel(s)}" {s}' for s in kSizes) + ") rotate by -45")


def Terminal(width, height):
    return (f"set terminal pngcairo size {width},{height} {kFont} noenhanced\n"
            "set key outside right top vertical\nset grid\n")


def WriteColumns(path, header, rows):
    """A commented header, then one row per line; the titles are given in the
    scripts, so gnuplot never has to tell a header from data."""
    with open(path, "w") as f:
        f.write("# " + " ".join(header) + "\n")
        for row in rows:
            f.write(" ".join("NaN" if v is None else str(v) for v in row) + "\n")


def SizePlots(dataName, columns):
    """Plot clauses for one line per routine column, sizes in column 1."""
    return ", \\\n  ".join(f"'{dataName}' using 1:{i + 2} with linespoints {kStyles[r]} "
                           f"title '{r}'" for i, r in enumerate(columns))


def RatesChart(results, work):
    panels = []
    for walk in kWalks:
        for offset in (0, 1):
            present = [r for r in kRoutines
                       if any((r, walk, s, offset) in results.grid for s in kSizes)]
            name = f"rates_{walk}_{offset}.dat"
            rows = []
            for s in kSizes:
                runs = [results.grid.get((r, walk, s, offset)) for r in present]
                rows.append([s] + [run.rate / kGiB if run and run.rate else None
                                   for run in runs])
            WriteColumns(os.path.join(work, name), ["bytes"] + present, rows)
            panels.append(f"set title 'Copy rate, {walk} placement, source offset {offset}'\n"
                          f"plot {SizePlots(name, present)}\n")
    return (Terminal(1600, 1100) + "set output 'rates.png'\nset logscale x 2\nset logscale y 2\n"
            + SizeTics() + "\nset xlabel 'MemBlock'\nset ylabel 'GiB/s'\n"
            "set multiplot layout 2,2\n" + "".join(panels) + "unset multiplot\n")


def RatiosChart(results, work):
    panels = []
    for walk in kWalks:
        for offset in (0, 1):
            present = [r for r in kGrid
                       if any((r, walk, s, offset) in results.grid for s in kSizes)]
            name = f"ratios_{walk}_{offset}.dat"
            rows = []
            for s in kSizes:
                best, _ = results.Best(walk, s, offset)
                runs = [results.grid.get((r, walk, s, offset)) for r in present]
                rows.append([s] + [run.rate / best if best and run and run.rate else None
                                   for run in runs])
            WriteColumns(os.path.join(work, name), ["bytes"] + present, rows)
            panels.append(f"set title 'Fraction of the best copy, {walk} placement, "
                          f"source offset {offset}'\nplot {SizePlots(name, present)}\n")
    return (Terminal(1600, 1100) + "set output 'ratios.png'\nset logscale x 2\n"
            "set yrange [0:1.05]\n" + SizeTics() + "\nset xlabel 'MemBlock'\n"
            "set ylabel 'rate / best rate of the run'\nset multiplot layout 2,2\n"
            + "".join(panels) + "unset multiplot\n")


def ThreadsChart(results, work):
    counts = results.ThreadCounts()
    routines = [r for r in ("memcpy", "FastCopy", "stream256")
                if any(k[0] == r for k in results.threads)]
    blocks = sorted({k[1] for k in results.threads})
    panels = []
    for block in blocks:
        name = f"threads_{block}.dat"
        rows = []
        for n in counts:
            runs = [results.threads.get((r, block, n)) for r in routines]
            rows.append([n] + [run.rate / kGiB if run and run.rate else None for run in runs])
        WriteColumns(os.path.join(work, name), ["threads"] + routines, rows)
        plots = ", \\\n  ".join(f"'{name}' using 1:{i + 2} with linespoints {kStyles[r]} "
                                f"title '{r}'" for i, r in enumerate(routines))
        panels.append(f"set title 'Aggregate rate, {SizeLabel(block)} blocks, cyclic'\n"
                      f"plot {plots}\n")
    tics = "set xtics (" + ", ".join(f'"{n}" {n}' for n in counts) + ")\n"
    return (Terminal(1600, 600) + "set output 'threads.png'\nset logscale x 2\n" + tics
            + f"set xrange [0.8:{counts[-1] * 1.25 if counts else 2}]\nset yrange [0:*]\nset xlabel 'threads'\n"
            "set ylabel 'total GiB/s'\n"
            f"set multiplot layout 1,{max(1, len(blocks))}\n" + "".join(panels)
            + "unset multiplot\n")


def MixesChart(results, work):
    mixes = results.BuiltInMixes()
    present = [r for r in kRoutines if any((m, r) in results.mixes for m in mixes)]
    rates, times = [], []
    for m in mixes:
        runs = [results.mixes.get((m, r)) for r in present]
        rates.append([m] + [run.rate / kGiB if run else None for run in runs])
        times.append([m] + [run.cpuNs / run.counters["copies_per_iteration"] if run else None
                            for run in runs])
    WriteColumns(os.path.join(work, "mixes_rate.dat"), ["mix"] + present, rates)
    WriteColumns(os.path.join(work, "mixes_time.dat"), ["mix"] + present, times)
    colours = lambda r: kStyles[r].split("lc ")[1].split(" pt")[0]
    bars = lambda name: ", \\\n  ".join(
        f"'{name}' using {i + 2}{':xtic(1)' if i == 0 else ''} lc {colours(r)} title '{r}'"
        for i, r in enumerate(present))
    return (Terminal(1600, 1100) + "set output 'mixes.png'\nset style data histograms\n"
            "set style histogram clustered gap 1\nset style fill solid 0.85 border -1\n"
            "set boxwidth 0.9\nset xlabel 'size mix'\n"
            f"set xrange [-0.6:{len(mixes) - 0.4}]\nset multiplot layout 2,1\n"
            "set title 'Mixed sizes, offsets 0..63: rate'\nset ylabel 'GiB/s'\nset yrange [0:*]\n"
            f"plot {bars('mixes_rate.dat')}\n"
            "set title 'Mixed sizes, offsets 0..63: time per copy'\n"
            "set ylabel 'ns per copy (log)'\nset logscale y\nset yrange [*:*]\n"
            f"plot {bars('mixes_time.dat')}\nunset multiplot\n")


def ProfilesChart(results, work):
    """The replayed distributions in the mixes' style; None without any."""
    mixes = results.ReplayedMixes()
    if not mixes:
        return None
    present = [r for r in kRoutines if any((m, r) in results.mixes for m in mixes)]
    rates, times = [], []
    for m in mixes:
        runs = [results.mixes.get((m, r)) for r in present]
        rates.append([m] + [run.rate / kGiB if run else None for run in runs])
        times.append([m] + [run.cpuNs / run.counters["copies_per_iteration"] if run else None
                            for run in runs])
    WriteColumns(os.path.join(work, "profiles_rate.dat"), ["mix"] + present, rates)
    WriteColumns(os.path.join(work, "profiles_time.dat"), ["mix"] + present, times)
    colours = lambda r: kStyles[r].split("lc ")[1].split(" pt")[0]
    bars = lambda name: ", \\\n  ".join(
        f"'{name}' using {i + 2}{':xtic(1)' if i == 0 else ''} lc {colours(r)} title '{r}'"
        for i, r in enumerate(present))
    return (Terminal(max(1600, 130 * len(mixes)), 1100)
            + "set output 'profiles.png'\nset style data histograms\n"
            "set style histogram clustered gap 1\nset style fill solid 0.85 border -1\n"
            "set boxwidth 0.9\nset xlabel 'replayed size distribution'\n"
            f"set xrange [-0.6:{len(mixes) - 0.4}]\nset multiplot layout 2,1\n"
            "set title 'Replayed sizes and offsets: rate'\nset ylabel 'GiB/s'\nset yrange [0:*]\n"
            f"plot {bars('profiles_rate.dat')}\n"
            "set title 'Replayed sizes and offsets: time per copy'\n"
            "set ylabel 'ns per copy (log)'\nset logscale y\nset yrange [*:*]\n"
            f"plot {bars('profiles_time.dat')}\nunset multiplot\n")


kCharts = [("rates", RatesChart), ("ratios", RatiosChart), ("threads", ThreadsChart),
           ("mixes", MixesChart), ("profiles", ProfilesChart)]


def Draw(results, outDir):
    """Writes the scripts and data into outDir/gnuplot and runs gnuplot there;
    returns the charts that could not be drawn, with the reason."""
    work = os.path.join(outDir, "gnuplot")
    os.makedirs(work, exist_ok=True)
    gnuplot = shutil.which("gnuplot")
    failed = []
    for name, build in kCharts:
        text = build(results, work)
        if text is None:  # nothing to chart in this run
            continue
        script = os.path.join(work, f"{name}.gp")
        with open(script, "w") as f:
            f.write(text)
        if gnuplot is None:
            failed.append((name, "gnuplot is not installed"))
            continue
        done = subprocess.run([gnuplot, f"{name}.gp"], cwd=work, capture_output=True, text=True)
        if done.returncode != 0 or not os.path.exists(os.path.join(work, f"{name}.png")):
            failed.append((name, done.stderr.strip().splitlines()[-1:] or ["gnuplot failed"]))
            continue
        os.replace(os.path.join(work, f"{name}.png"), os.path.join(outDir, f"{name}.png"))
    return failed
