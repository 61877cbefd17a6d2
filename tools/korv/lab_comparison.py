"""Two copy-lab runs compared point by point: each point's rate in the
second run over the first, with its 99% interval, and a verdict."""

import json
import os

from korv import gnuplot as plot
from korv import lab_results  # noqa: E402
from korv import stats
from korv.results_reader import ResultsError  # noqa: E402
from korv.sizes import SizeLabel, kGiB

kLabFile = "copy.json"
kVerdicts = ("faster", "slower", "same")
kColumns = ("group", "routine", "placement", "size", "offset", "mix", "threads")


class LabRun:
    def __init__(self, path, results):
        self.path = path
        self.results = results
        self.processes = max((run.processes for run in _Runs(results).values()), default=0)


def IsLabArgument(path):
    """A directory, or a file whose first byte that is not white space is '{'."""
    if os.path.isdir(path):
        return True
    try:
        with open(path, "rb") as file:
            head = file.read(4096).lstrip()
    except OSError:
        return False
    return head.startswith(b"{")


def LabFile(path):
    return os.path.join(path, kLabFile) if os.path.isdir(path) else path


def ReadLab(path):
    """The lab run at path (a directory holding copy.json, or the file);
    raises ResultsError for anything else."""
    name = LabFile(path)
    try:
        with open(name, "rb") as file:
            data = file.read()
    except OSError as error:
        raise ResultsError(name, 1, f"a readable copy lab result ({error.strerror})") from None
    try:
        report = json.loads(data.decode("utf-8"))
    except UnicodeDecodeError:
        raise ResultsError(name, 1, "a copy lab result in UTF-8 JSON") from None
    except json.JSONDecodeError as error:
        if not data.rstrip().endswith(b"}"):
            raise ResultsError(name, data.count(b"\n") + 1,
                               "complete JSON, found the end of the file (is it cut short?)") \
                from None
        raise ResultsError(name, error.lineno, f"JSON, found an error: {error.msg}") from None
    entries = report.get("benchmarks") if isinstance(report, dict) else None
    if (not isinstance(entries, list) or not isinstance(report.get("context"), dict)
            or not all(isinstance(e, dict) and "name" in e for e in entries)):
        raise ResultsError(name, 1, "a Google Benchmark report with \"context\" and "
                           "\"benchmarks\", found other JSON")
    results = lab_results.Results(report)
    if not _Runs(results):
        raise ResultsError(name, 1, "copy_bench benchmarks (such as memcpy/fixed/bytes:32/"
                           "src_offset:0), found none")
    return LabRun(name, results)


def _Runs(results):
    """{point: Run} of every measured rate, a point being the values of kColumns."""
    runs = {}
    for (routine, walk, size, offset), run in results.grid.items():
        runs[("best-copy", routine, walk, size, offset, "", 1)] = run
    for (routine, block, threads), run in results.threads.items():
        runs[("threads", routine, "cyclic", block, 0, "", threads)] = run
    for (mix, routine), run in results.mixes.items():
        runs[("mix", routine, "", 0, "", mix, 1)] = run
    for group, table in (("program", results.program), ("batched", results.batched)):
        for (routine, walk, size), run in table.items():
            runs[(group, routine, walk, size, 0, "", 1)] = run
    return {point: run for point, run in runs.items() if run.rate}


def _Order(point):
    group, routine, walk, size, offset, mix, threads = point
    groups = ["best-copy", "mix", "program", "batched", "threads"]
    routines = lab_results.kRoutines
    return (groups.index(group) if group in groups else len(groups),
            routines.index(routine) if routine in routines else len(routines), routine,
            walk, str(offset), mix, size, threads)


class Comparison:
    """rows: (point, first rate, second rate, Figure of the ratio, verdict)."""

    def __init__(self, first, second):
        self.first, self.second = first, second
        a, b = _Runs(first.results), _Runs(second.results)
        common = sorted(set(a) & set(b), key=_Order)
        self.only = len(set(a) ^ set(b))
        self.rows = []
        for point in common:
            ratio, verdict = stats.BetweenRuns(
                a[point].Series("bytes_per_second"), b[point].Series("bytes_per_second"),
                "/".join(str(p) for p in point))
            if ratio is not None:
                self.rows.append((point, a[point].rate, b[point].rate, ratio, verdict))

    def Counts(self):
        return {v: sum(1 for row in self.rows if row[4] == v) for v in kVerdicts}


def _PointCells(point):
    group, routine, walk, size, offset, mix, threads = point
    return [group, routine, walk or "-", SizeLabel(size) if size else "-",
            str(offset) if group == "best-copy" else "-", mix or "-",
            str(threads) if group == "threads" else "-"]


def ComparisonText(comparison):
    first, second = comparison.first, comparison.second
    header = list(kColumns) + ["run 1 GiB/s", "run 2 GiB/s", "run 2 / run 1",
                              "99% interval", "verdict"]
    rows = []
    for point, a, b, ratio, verdict in comparison.rows:
        rows.append(_PointCells(point) + [
            f"{a / kGiB:.3f}", f"{b / kGiB:.3f}", f"{ratio.value:.3f}",
            f"{ratio.low:.3f}-{ratio.high:.3f}", verdict])
    widths = [max(len(c) for c in column) for column in zip(header, *rows)]
    line = lambda cells: "  ".join(c.rjust(w) if k >= 7 and k < 11 else c.ljust(w)
                                   for k, (c, w) in enumerate(zip(cells, widths))).rstrip()
    lines = [" Korvastelino v3.0 - comparison of 2 copy lab runs", ""]
    for index, run in enumerate((first, second)):
        context = run.results.context
        lines.append(f" run {index + 1}: {run.path} - {context.get('host_name', '?')}, "
                     f"{context.get('date', '?')}, {run.processes} processes per group")
    lines += ["", line(header), line(["-" * w for w in widths])]
    lines += [line(r) for r in rows]
    counts = comparison.Counts()
    lines += ["", " Each rate is the median over the run's processes of each process's median.",
              " run 2 / run 1: the ratio of those; its 99% interval from a bootstrap of each run",
              " (processes, then repetitions within them). faster or slower: the whole interval",
              " lies above 1.05 or below 0.95; same otherwise."]
    if min(first.processes, second.processes) <= 2:
        lines.append(" A run of 2 processes or fewer (scripts/bench --quick) has wide "
                     "intervals: fewer points read faster or slower; the rule is the same.")
    if comparison.only:
        lines.append(f" {comparison.only} points measured in only one of the runs are left out.")
    lines += ["", " " + ", ".join(f"{v}: {counts[v]}" for v in kVerdicts)]
    return "\n".join(lines) + "\n"


kVerdictStyles = {"same": "pt 7 ps 0.5 lc rgb '#909090'",
                  "faster": "pt 9 ps 1.2 lc rgb '#009e73'",
                  "slower": "pt 11 ps 1.2 lc rgb '#d55e00'"}


def ComparisonChart(comparison, image_name):
    """A gnuplot script: every point's ratio with its interval, in the table's
    order, the significant ones in colour; the groups named along x."""
    lines = ["set encoding utf8",
             plot.Terminal(1600, 700, "'Liberation Sans,10'"),
             f"set output {plot.Quote(image_name)}",
             "set title 'Copy lab: run 2 / run 1 per point, with 99% intervals "
             "(faster or slower: the whole interval outside 0.95..1.05)'",
             "set ylabel 'rate of run 2 / rate of run 1'", "set grid ytics",
             "set key outside right top vertical"]
    values = [r[3] for r in comparison.rows]
    if values:
        low = min(min(v.low for v in values), 0.9)
        high = max(max(v.high for v in values), 1.1)
        lines.append(f"set yrange [{low * 0.95:.4g}:{high * 1.05:.4g}]")
    starts = []
    for index, row in enumerate(comparison.rows):
        label = row[0][0] if row[0][0] != "best-copy" else f"{row[0][1]}"
        if not starts or starts[-1][1] != label:
            starts.append((index, label))
    tics = ", ".join(f"{plot.Quote(label)} {index}" for index, label in starts)
    lines.append(f"set xtics ({tics}) rotate by -45 font ',8'" if tics else "unset xtics")
    lines.append(f"set xrange [-1:{max(len(comparison.rows), 1)}]")
    for verdict in kVerdicts:
        lines.append(f"${verdict} << EOD")
        rows = [(i, r[3]) for i, r in enumerate(comparison.rows) if r[4] == verdict]
        if rows:
            lines.extend(f"{i} {f.value} {f.low} {f.high}" for i, f in rows)
        else:
            lines.append("NaN NaN NaN NaN")
        lines.append("EOD")
    counts = comparison.Counts()
    plots = ["0.95 with lines dt 2 lc rgb '#000000' title '0.95 and 1.05'",
             "1.05 with lines dt 2 lc rgb '#000000' notitle"]
    for verdict in kVerdicts:
        plots.append(f"${verdict} using 1:2:3:4 with yerrorbars {kVerdictStyles[verdict]} "
                     f"title {plot.Quote(f'{verdict}: {counts[verdict]}')}")
    lines.append("plot " + ", \\\n     ".join(plots))
    return "\n".join(lines) + "\n"
