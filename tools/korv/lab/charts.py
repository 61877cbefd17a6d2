"""The copy lab's four charts, drawn by gnuplot from data files that this
module writes beside its scripts."""

import os

from korv.core import gnuplot as plot
from korv.lab.results import kWalks
from korv.core.sizes import SizeLabel, kGiB, kSizes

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


def SizeTics():
    """Every size labelled, with room for the first and last label."""
    return ("set xrange [24:22369622]\nset xtics ("
            + ", ".join(f'"{SizeLabel(s)}" {s}' for s in kSizes) + ") rotate by -45")


def Terminal(width, height):
    return (plot.Terminal(width, height) + "\nset key outside right top vertical\nset grid\n")


def WriteColumns(path, header, rows):
    """A commented header, then one row per line; the titles are given in the
    scripts, so gnuplot never has to tell a header from data."""
    with open(path, "w") as f:
        f.write("# " + " ".join(header) + "\n")
        for row in rows:
            f.write(" ".join("NaN" if v is None else str(v) for v in row) + "\n")


def FigureColumns(figure, scale=1.0):
    """value, low, high and the value again where the figure is unstable (NaN
    elsewhere): four columns per routine in every data file."""
    if figure is None or not figure.value:
        return [None] * 4
    f = figure.Scaled(scale)
    if f.low is None:  # too few trials for an interval
        return [f.value, f.value, f.value, None]
    return [f.value, f.low, f.high, f.value if figure.unstable else None]


def FigureHeader(names):
    return [f"{n}{part}" for n in names for part in ("", "_low", "_high", "_unstable")]


kUnstableStyle = "pt 6 ps 2.2 lw 1.5 lc rgb '#000000'"
kUnstableTitle = "unstable (circled)"


def SizePlots(dataName, columns, x="1"):
    """Plot clauses for one line with error bars per routine column (four
    columns each, after x in column 1), then a circle on each unstable point."""
    lines = [f"'{dataName}' using {x}:{2 + 4 * i}:{3 + 4 * i}:{4 + 4 * i} with yerrorlines "
             f"{kStyles[r]} title '{r}'" for i, r in enumerate(columns)]
    lines += [f"'{dataName}' using {x}:{5 + 4 * i} with points {kUnstableStyle} "
              + (f"title '{kUnstableTitle}'" if i == 0 else "notitle")
              for i, r in enumerate(columns)]
    return ", \\\n  ".join(lines)


def PanelRange(rows):
    """The linear y range of a panel: its figures' span, 5% either way."""
    values = [v for row in rows for k, v in enumerate(row[1:]) if k % 4 == 0 and v is not None]
    if not values:
        return "set yrange [*:*]"
    return f"set yrange [{min(values) * 0.95:.6g}:{max(values) * 1.05:.6g}]"


def GridPanel(results, work, stem, routines, walk, offset, scale, FigureOf):
    """Writes the data of one panel of the copy grid, stem_walk_offset.dat:
    per size, FigureOf(run, size) of each routine measured in the panel;
    returns (file name, those routines, the rows)."""
    present = [r for r in routines if any((r, walk, s, offset) in results.grid for s in kSizes)]
    name = f"{stem}_{walk}_{offset}.dat"
    rows = [[s] + [c for r in present for c in FigureColumns(
        FigureOf(results.grid.get((r, walk, s, offset)), s), scale)] for s in kSizes]
    WriteColumns(os.path.join(work, name), ["bytes"] + FigureHeader(present), rows)
    return name, present, rows


def RatesChart(results, work):
    panels = []
    for walk in kWalks:
        for offset in (0, 1):
            name, present, rows = GridPanel(
                results, work, "rates", results.routines, walk, offset, 1 / kGiB,
                lambda run, size: results.RateFigure(run))
            # Walking the buffers, every routine runs near the memory's rate:
            # a linear axis over just that span keeps their order readable.
            scale = ("unset logscale y\n" + PanelRange(rows) + "\n" if walk == "cyclic"
                     else "set logscale y 2\nset yrange [*:*]\n")
            panels.append(f"set title 'Copy rate, {walk} placement, source offset {offset}'\n"
                          f"{scale}plot {SizePlots(name, present)}\n")
    return (Terminal(1600, 1100) + "set output 'rates.png'\nset logscale x 2\n"
            + SizeTics() + "\nset xlabel 'MemBlock'\nset ylabel 'GiB/s'\n"
            "set multiplot layout 2,2\n" + "".join(panels) + "unset multiplot\n")


def RatiosChart(results, work):
    panels = []
    for walk in kWalks:
        for offset in (0, 1):
            name, present, rows = GridPanel(
                results, work, "ratios", results.gridRoutines, walk, offset, 1.0,
                lambda run, size: results.Best(walk, size, offset)[2].get(run.name.split("/")[0])
                if run else None)
            panels.append(f"set title 'Fraction of the best copy, {walk} placement, "
                          f"source offset {offset}'\nplot {SizePlots(name, present)}\n")
    return (Terminal(1600, 1100) + "set output 'ratios.png'\nset logscale x 2\n"
            "set yrange [0:1.15]\n" + SizeTics() + "\nset xlabel 'MemBlock'\n"
            "set ylabel 'rate / rate of the best copy at this size'\nset multiplot layout 2,2\n"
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
            rows.append([n] + [c for r in routines for c in FigureColumns(
                results.RateFigure(results.threads.get((r, block, n))), 1 / kGiB)])
        WriteColumns(os.path.join(work, name), ["threads"] + FigureHeader(routines), rows)
        panels.append(f"set title 'Aggregate rate, {SizeLabel(block)} blocks, cyclic'\n"
                      f"plot {SizePlots(name, routines)}\n")
    tics = "set xtics (" + ", ".join(f'"{n}" {n}' for n in counts) + ")\n"
    return (Terminal(1600, 600) + "set output 'threads.png'\nset logscale x 2\n" + tics
            + f"set xrange [0.8:{counts[-1] * 1.25 if counts else 2}]\nset yrange [0:*]\n"
            "set xlabel 'threads'\nset ylabel 'total GiB/s'\n"
            f"set multiplot layout 1,{max(1, len(blocks))}\n" + "".join(panels)
            + "unset multiplot\n")


kBarGap = 1


def MixBarsChart(results, work, mixes, name, title, xlabel):
    """Rate and time per copy of every routine on mixes, clustered by mix."""
    present = [r for r in results.routines if any((m, r) in results.mixes for m in mixes)]
    rates, times, marks = [], [], []
    for i, m in enumerate(mixes):
        rateRow, timeRow = [m], [m]
        for j, r in enumerate(present):
            run = results.mixes.get((m, r))
            rate = results.RateFigure(run)
            time = (results.RateFigure(run, "cpu_time") if run else None)
            rateRow += FigureColumns(rate, 1 / kGiB)[:3]
            timeRow += FigureColumns(time, run.unit / run.counters["copies_per_iteration"]
                                     if run else 1)[:3]
            # Where gnuplot puts bar j of cluster i, for the circles.
            x = i + (j - (len(present) - 1) / 2) / (len(present) + kBarGap)
            marks.append([x, rateRow[-3] if rate and rate.unstable else None,
                          timeRow[-3] if time and time.unstable else None])
        rates.append(rateRow)
        times.append(timeRow)
    header = ["mix"] + [f"{r}{p}" for r in present for p in ("", "_low", "_high")]
    WriteColumns(os.path.join(work, f"{name}_rate.dat"), header, rates)
    WriteColumns(os.path.join(work, f"{name}_time.dat"), header, times)
    WriteColumns(os.path.join(work, f"{name}_unstable.dat"), ["x", "rate", "time"], marks)
    colours = lambda r: kStyles[r].split("lc ")[1].split(" pt")[0]
    bars = lambda data, column: ", \\\n  ".join(
        [f"'{data}' using {2 + 3 * i}:{3 + 3 * i}:{4 + 3 * i}{':xtic(1)' if i == 0 else ''} "
         f"lc {colours(r)} title '{r}'" for i, r in enumerate(present)]
        + [f"'{name}_unstable.dat' using 1:{column} with points {kUnstableStyle} "
           f"title '{kUnstableTitle}'"])
    return (Terminal(max(1600, 130 * len(mixes)), 1100)
            + f"set output '{name}.png'\nset style data histograms\n"
            f"set style histogram errorbars gap {kBarGap} lw 1\n"
            "set style fill solid 0.85 border -1\nset boxwidth 0.9\n"
            f"set xlabel '{xlabel}'\n"
            f"set xrange [-0.6:{len(mixes) - 0.4}]\nset multiplot layout 2,1\n"
            f"set title '{title}: rate'\nset ylabel 'GiB/s'\nset yrange [0:*]\n"
            f"plot {bars(f'{name}_rate.dat', 2)}\n"
            f"set title '{title}: time per copy'\n"
            "set ylabel 'ns per copy (log)'\nset logscale y\nset yrange [*:*]\n"
            f"plot {bars(f'{name}_time.dat', 3)}\nunset multiplot\n")


def MixesChart(results, work):
    return MixBarsChart(results, work, results.BuiltInMixes(), "mixes",
                        "Mixed sizes, offsets 0..63", "size mix")


def ProfilesChart(results, work):
    """The replayed distributions in the mixes' style; None without any."""
    mixes = results.ReplayedMixes()
    if not mixes:
        return None
    return MixBarsChart(results, work, mixes, "profiles", "Replayed sizes and offsets",
                        "replayed size distribution")


kCharts = [("rates", RatesChart), ("ratios", RatiosChart), ("threads", ThreadsChart),
           ("mixes", MixesChart), ("profiles", ProfilesChart)]


def Draw(results, outDir):
    """Writes the scripts and data into outDir/gnuplot and runs gnuplot there;
    returns the charts that could not be drawn, with the reason."""
    work = os.path.join(outDir, "gnuplot")
    os.makedirs(work, exist_ok=True)
    gnuplot, _ = plot.Find()
    failed = []
    for name, build in kCharts:
        text = build(results, work)
        if text is None:  # nothing to chart in this run
            continue
        failure = plot.Draw(gnuplot, text, work, name)
        if failure is not None:
            failed.append((name, plot.FailureText(failure)))
            continue
        os.replace(os.path.join(work, f"{name}.png"), os.path.join(outDir, f"{name}.png"))
    return failed
