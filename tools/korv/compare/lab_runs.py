"""Two copy-lab runs compared point by point: each point's rate in the
second run over the first, with its 99% interval, and a verdict.

The two sides of one interleaved run (scripts/bench --against: DIR/A and
DIR/B, which name the same run and carry every repetition's trial) are
compared trial by trial (trial_stats.PairedFigure): faster, slower, same
or cannot tell (verdict_words: same only when the whole interval lies
inside the band).
Two runs measured apart have no such pairing: a shift of the host between
them looks exactly like a change of the code, so their verdicts are
indications only (trial_stats.SeparateFigure): same or cannot tell."""

import json
import math
import os

from korv.core import gnuplot as plot
from korv.compare import lab_input
from korv.lab import against as lab_against
from korv.core import program
from korv.lab import results as lab_results
from korv.core import trial_stats, verdict_words
from korv.copybench import names
from korv.compare.results_file import ResultsError
from korv.core.sizes import SizeLabel, kGiB

kLabFile = "copy.json"
kPairedVerdicts = (trial_stats.kFaster, trial_stats.kSlower, trial_stats.kSame,
                   trial_stats.kCannotTell, trial_stats.kNoVerdict)
kSeparateVerdicts = (trial_stats.kSame, trial_stats.kCannotTell, trial_stats.kNoVerdict)
kColumns = ("group", "routine", "placement", "size", "offset", "mix", "threads")
kLargest = 8  # changes listed at the end
kAgainstAdvice = ("For a decision, measure both sides in one run, interleaved: "
                  "scripts/bench --against REV")


class LabRun:
    def __init__(self, path, results):
        self.path = path
        self.results = results
        self.trials = max((run.trials for run in _Runs(results).values()), default=0)
        self.lab = results.context.get("lab", {})
        self.run, self.side = self.lab.get("run"), self.lab.get("side")


def OneRun(first, second):
    """True when first and second are sides A and B of one interleaved run."""
    return bool(first.run) and first.run == second.run and (first.side, second.side) == ("A", "B")


def Swapped(first, second):
    """True when first and second are sides B and A of one interleaved run."""
    return OneRun(second, first)


def SideText(run):
    """What a side of an interleaved run measured, in words, or None."""
    if run.side == "A" and run.lab.get("revision"):
        return f"side A, revision {run.lab['revision'][:12]}"
    if run.side == "B":
        return "side B, " + lab_against.TreeText(run.lab.get("base"),
                                                 run.lab.get("uncommitted_changes"))
    return None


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
    except RecursionError:
        raise ResultsError(name, 1, "a copy lab result, found JSON nested too deeply") from None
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
    lab_input.Check(name, report)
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


def _Order(point, routines):
    group, routine, walk, size, offset, mix, threads = point
    groups = ["best-copy", "mix", "program", "batched", "threads"]
    return (groups.index(group) if group in groups else len(groups),
            routines.index(routine) if routine in routines else len(routines), routine,
            walk, str(offset), mix, size, threads)


class Comparison:
    """rows: (point, first rate, second rate, TrialFigure of the ratio, verdict)."""

    def __init__(self, first, second, band=verdict_words.kBand):
        self.first, self.second, self.band = first, second, band
        self.paired = OneRun(first, second)
        self.verdicts = kPairedVerdicts if self.paired else kSeparateVerdicts
        a, b = _Runs(first.results), _Runs(second.results)
        routines = names.Ordered(set(first.results.routines) | set(second.results.routines),
                                 first.results.context.get("lab", {}).get("routines"))
        common = sorted(set(a) & set(b), key=lambda point: _Order(point, routines))
        self.only = len(set(a) ^ set(b))
        self.rows = []
        field = "bytes_per_second"
        for point in common:
            ra, rb = a[point], b[point]
            if self.paired:
                trials = sorted(set(ra.byTrial) & set(rb.byTrial))
                ratio = trial_stats.PairedFigure(list(zip(ra.Series(field, trials),
                                                          rb.Series(field, trials))))
                verdict = trial_stats.Verdict(ratio, halfWidth=band)
            else:
                ratio = trial_stats.SeparateFigure(ra.Series(field), rb.Series(field))
                verdict = trial_stats.SeparateVerdict(ratio, band)
            if ratio.value is not None:
                self.rows.append((point, ra.rate, rb.rate, ratio, verdict))

    def Counts(self):
        return {v: sum(1 for row in self.rows if row[4] == v) for v in self.verdicts}

    def Largest(self):
        """The rows of the largest changes: those read faster or slower (of
        separate runs: cannot tell), the largest first."""
        moved = [r for r in self.rows if r[4] in (trial_stats.kFaster, trial_stats.kSlower,
                                                   trial_stats.kCannotTell)]
        return sorted(moved, key=lambda r: -abs(math.log(r[3].value)))[:kLargest]

    def Reasons(self):
        """{why a point has no verdict: how many}."""
        reasons = {}
        for row in self.rows:
            if row[4] == trial_stats.kNoVerdict:
                reasons[row[3].reason] = reasons.get(row[3].reason, 0) + 1
        return reasons


def _Interval(figure):
    if not figure.HasInterval():
        return "-"
    mark = "!" if figure.unstable else ""
    return f"{figure.low:.3f}-{figure.high:.3f}{mark}"


def _PointCells(point):
    group, routine, walk, size, offset, mix, threads = point
    return [group, routine, walk or "-", SizeLabel(size) if size else "-",
            str(offset) if group == "best-copy" else "-", mix or "-",
            str(threads) if group == "threads" else "-"]


def Summary(comparison):
    """The count of each verdict and the largest changes: the end of the
    table, and of the console of scripts/bench --against."""
    counts = comparison.Counts()
    lines = [" Verdicts: " + ", ".join(f"{v}: {counts[v]}" for v in comparison.verdicts)]
    largest = comparison.Largest()
    if largest:
        lines.append(" Largest changes (run 2 / run 1, 99% interval):")
        for point, _, _, ratio, verdict in largest:
            lines.append(f"   {' '.join(c for c in _PointCells(point) if c != '-')}: "
                         f"{ratio.value:.3f} ({_Interval(ratio)}) {verdict}")
    else:
        lines.append(" Largest changes: none outside the band "
                     f"{verdict_words.BandPhrase(comparison.band)}.")
    return lines


def ComparisonText(comparison):
    first, second = comparison.first, comparison.second
    header = list(kColumns) + ["run 1 GiB/s", "run 2 GiB/s", "run 2 / run 1",
                              "99% interval", "verdict"]
    rows = []
    for point, a, b, ratio, verdict in comparison.rows:
        rows.append(_PointCells(point) + [
            f"{a / kGiB:.3f}", f"{b / kGiB:.3f}", f"{ratio.value:.3f}", _Interval(ratio),
            verdict])
    widths = [max(len(c) for c in column) for column in zip(header, *rows)]
    line = lambda cells: "  ".join(c.rjust(w) if k >= 7 and k < 11 else c.ljust(w)
                                   for k, (c, w) in enumerate(zip(cells, widths))).rstrip()
    kind = ("the two sides of one interleaved run" if comparison.paired
            else "2 copy lab runs measured apart")
    lines = [f" {program.kTitle} - comparison of {kind}", ""]
    for index, run in enumerate((first, second)):
        context = run.results.context
        side = SideText(run) if comparison.paired else None
        lines.append(f" run {index + 1}: {run.path} - {context.get('host_name', '?')}, "
                     f"{context.get('date', '?')}, {run.trials} trials"
                     + (f"; {side}" if side else ""))
    low, high = verdict_words.Band(comparison.band)
    band = verdict_words.BandPhrase(comparison.band)
    if comparison.paired:
        notes = [" Each rate is the geometric mean over the run's trials of each trial's median.",
                 " run 2 / run 1: of each trial's ratio of its two medians (both sides of a "
                 "trial run back to back, in a",
                 " random order, on the same processors): " + trial_stats.kFigureRule + ",",
                 f" at 99%. faster or slower: the whole interval lies above {high:.4g} or "
                 f"below {low:.4g}; same: it lies",
                 f" wholly within {band}; cannot tell: it reaches across an edge."]
    else:
        notes = [" Each rate is the geometric mean over the run's trials of each trial's median.",
                 " These runs were measured apart: a shift of the host between them (other "
                 "work, another hour) is not",
                 " controlled, and one pair of runs cannot measure it. The 99% interval (Welch, "
                 "from each run's own",
                 " trials) holds only the spread inside the runs, so the verdicts are "
                 "indications: same when even",
                 f" that interval lies within {band}, cannot tell otherwise; never faster or "
                 "slower.",
                 " " + kAgainstAdvice + "."]
    lines += ["", line(header), line(["-" * w for w in widths])]
    lines += [line(r) for r in rows]
    lines += [""] + notes
    lines.append(" " + trial_stats.kUnstableRule.replace("! :", "! after an interval:", 1))
    for reason, count in sorted(comparison.Reasons().items()):
        lines.append(f" No verdict on {count} point{'s' if count != 1 else ''}: {reason}.")
    if comparison.only:
        lines.append(f" {comparison.only} points measured in only one of the runs are left out.")
    lines += [""] + Summary(comparison)
    return "\n".join(lines) + "\n"


kVerdictStyles = {"same": "pt 7 ps 0.5 lc rgb '#909090'",
                  "faster": "pt 9 ps 1.2 lc rgb '#009e73'",
                  "slower": "pt 11 ps 1.2 lc rgb '#d55e00'",
                  "cannot tell": "pt 6 ps 0.8 lc rgb '#0072b2'",
                  "no verdict": "pt 1 ps 0.8 lc rgb '#000000'"}


def ComparisonChart(comparison, image_name):
    """A gnuplot script: every point's ratio with its interval, in the table's
    order, the significant ones in colour; the groups named along x."""
    bandLow, bandHigh = verdict_words.Band(comparison.band)
    lines = ["set encoding utf8",
             plot.Terminal(1600, 700, "'Liberation Sans,10'"),
             f"set output {plot.Quote(image_name)}",
             "set title " + plot.Quote(
                 "Copy lab: run 2 / run 1 per point, with 99% intervals "
                 + (f"(one interleaved run; faster or slower: the whole interval outside "
                    f"{bandLow:.4g}..{bandHigh:.4g})" if comparison.paired else
                    f"(runs measured apart: indications only; cannot tell: the interval "
                    f"leaves {bandLow:.4g}..{bandHigh:.4g})")),
             "set ylabel 'rate of run 2 / rate of run 1'", "set grid ytics",
             "set key outside right top vertical"]
    values = [r[3] for r in comparison.rows]
    if values:
        low = min(min(v.low or v.value for v in values), 0.9)
        high = max(max(v.high or v.value for v in values), 1.1)
        lines.append(f"set yrange [{low * 0.95:.4g}:{high * 1.05:.4g}]")
    starts = []
    for index, row in enumerate(comparison.rows):
        label = row[0][0] if row[0][0] != "best-copy" else f"{row[0][1]}"
        if not starts or starts[-1][1] != label:
            starts.append((index, label))
    tics = ", ".join(f"{plot.Quote(label)} {index}" for index, label in starts)
    lines.append(f"set xtics ({tics}) rotate by -45 font ',8'" if tics else "unset xtics")
    lines.append(f"set xrange [-1:{max(len(comparison.rows), 1)}]")
    blocks = {v: v.replace(" ", "_") for v in comparison.verdicts}
    for verdict in comparison.verdicts:
        lines.append(f"${blocks[verdict]} << EOD")
        rows = [(i, r[3]) for i, r in enumerate(comparison.rows) if r[4] == verdict]
        if rows:
            lines.extend(f"{i} {f.value} {f.low or f.value} {f.high or f.value}" for i, f in rows)
        else:
            lines.append("NaN NaN NaN NaN")
        lines.append("EOD")
    counts = comparison.Counts()
    plots = [f"{bandLow:.4g} with lines dt 2 lc rgb '#000000' "
             f"title '{bandLow:.4g} and {bandHigh:.4g}'",
             f"{bandHigh:.4g} with lines dt 2 lc rgb '#000000' notitle"]
    for verdict in comparison.verdicts:
        plots.append(f"${blocks[verdict]} using 1:2:3:4 with yerrorbars {kVerdictStyles[verdict]} "
                     f"title {plot.Quote(f'{verdict}: {counts[verdict]}')}")
    lines.append("plot " + ", \\\n     ".join(plots))
    return "\n".join(lines) + "\n"
