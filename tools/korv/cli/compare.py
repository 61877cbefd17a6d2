"""Compares 1 to 8 korvastelino runs, or two copy lab runs, in one chart and
one table.

Usage: scripts/compare [--out DIR] RESULTS.txt [RESULTS.txt ...]
       scripts/compare [--out DIR] [--band P] LAB-DIR|copy.json LAB-DIR|copy.json

Writes DIR/compare.png and DIR/compare.txt (DIR defaults to the current
directory) and prints the table. Two lab runs (scripts/bench's directories or
their copy.json) are compared point by point: the second run's rate over the
first's with its 99% interval, and a verdict. The two sides of one run of
`scripts/bench --against REV` (DIR/A DIR/B) are paired trial by trial:
faster or slower when the whole interval lies outside the band 1 +- P%
(--band P, default 5), same when it lies wholly inside, cannot tell when it
reaches across an edge. Runs measured apart are not paired: a shift of the
host between them is not controlled, so their verdicts are indications
only, same or cannot tell.
The environment variable GNUPLOT names the gnuplot program to use; by
default gnuplot is looked up on the PATH and, when it is missing, installed
(as root or with password-less sudo) or named.
"""

import os
import shutil
import subprocess
import sys
import tempfile

from korv.cli import band_option
from korv.core import build_tree
from korv.core import verdict_words
from korv.core import gnuplot as plot
from korv.compare.results_chart import ChartScript
from korv.compare.results_table import ComparisonTable
from korv.compare import lab_runs as lab_comparison
from korv.compare import paired_runs
from korv.lab import paired_sides
from korv.compare.results_file import ResultsError, ReadResults
from korv.lab import directory as lab_directory

kUsage = ("usage: scripts/compare [--out DIR] RESULTS.txt [RESULTS.txt ...]  (1 to 8 files)\n"
         "       scripts/compare [--out DIR] [--band P] LAB-DIR|copy.json LAB-DIR|copy.json")
kMaxRuns = 8
kTableName = lab_directory.kCompareTable
kImageStem = lab_directory.kCompareStem
kImageName = lab_directory.kCompareImage
kExitBadInput = 1
kExitUsage = 2


def UsageError(message):
    print(f"compare: {message}", file=sys.stderr)
    print(kUsage, file=sys.stderr)
    sys.exit(kExitUsage)


def ParseArguments(arguments):
    """(output directory, results files, band's half-width) from the command line."""
    out = "."
    band = verdict_words.kBand
    paths = []
    options_done = False
    rest = iter(arguments)
    for argument in rest:
        if options_done or argument == "-" or not argument.startswith("-"):
            paths.append(argument)
        elif argument == "--":
            options_done = True
        elif argument in ("-h", "--help"):
            print(kUsage)
            print(__doc__.split("\n\n", 1)[0])
            print(__doc__.split("\n\n", 2)[2].rstrip())
            sys.exit(0)
        elif argument == "--out":
            out = next(rest, None)
            if out is None:
                UsageError("--out needs a directory")
        elif argument.startswith("--out="):
            out = argument[len("--out="):]
        elif argument == "--band" or argument.startswith("--band="):
            text = argument[len("--band="):] if "=" in argument else next(rest, None)
            band, why = band_option.Parse(text)
            if why:
                UsageError(why)
        else:
            UsageError(f"unknown option '{argument}'")
        if out == "":
            UsageError("--out needs a directory")
        if out.startswith("-"):
            UsageError(f"--out needs a directory, not '{out}' (write ./{out} for a directory "
                       "named so)")
    if not 1 <= len(paths) <= kMaxRuns:
        UsageError(f"{len(paths)} results files given; 1 to {kMaxRuns} are compared")
    return out, paths, band


def InstallGnuplot():
    """Installs gnuplot as the project's other scripts do; True when it was."""
    installer = os.path.join(build_tree.kTop, "scripts", "install-deps")
    # Its progress goes to stderr: stdout carries the table.
    return subprocess.run([installer, "--chart-only"], stdout=sys.stderr).returncode == 0


def WriteOutputs(out, table, script, gnuplot):
    """Builds the outputs in a scratch directory inside out and moves them into
    place only when all of them are complete; None on success, else why not."""
    # The directories that this call creates, deepest first, so that a
    # failure can take them away again.
    created = []
    missing = os.path.abspath(out)
    while not os.path.lexists(missing):
        created.append(missing)
        missing = os.path.dirname(missing)
    try:
        os.makedirs(out, exist_ok=True)
        scratch = tempfile.mkdtemp(prefix=".compare-", dir=out)
    except OSError as error:
        return f"cannot write into '{out}': {error.strerror}"
    done = False
    try:
        with open(os.path.join(scratch, kTableName), "w", encoding="utf-8",
                  errors="surrogateescape") as file:
            file.write(table)
        names = [kTableName]
        if gnuplot is not None:
            failure = plot.Draw(gnuplot, script, scratch, kImageStem, timeout=120)
            if failure is not None:
                return plot.FailureText(failure)
            names.insert(0, kImageName)
        for name in names:
            os.replace(os.path.join(scratch, name), os.path.join(out, name))
        done = True
        return None
    except OSError as error:
        return f"cannot write into '{out}': {error.strerror}"
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        for directory in created if not done else ():
            try:
                os.rmdir(directory)
            except OSError:
                break


def WarnSameInputs(paths, files):
    """Warns when two arguments are one file or hold the same bytes: their
    curves would hide each other."""
    contents = []
    for path in files:
        try:
            with open(path, "rb") as file:
                contents.append(file.read())
        except OSError:
            contents.append(None)
    for j in range(len(files)):
        for i in range(j):
            try:
                same_file = os.path.samefile(files[i], files[j])
            except OSError:
                same_file = False
            if same_file:
                print(f"compare: warning: '{paths[i]}' and '{paths[j]}' are the same file",
                      file=sys.stderr)
            elif contents[i] is not None and contents[i] == contents[j]:
                print(f"compare: warning: '{paths[i]}' and '{paths[j]}' hold identical bytes",
                      file=sys.stderr)


def ReadInputs(paths):
    """(kind, runs) or None after naming each fault on stderr."""
    lab = [lab_comparison.IsLabArgument(path) for path in paths]
    if any(lab) and not all(lab):
        print("compare: lab results (directories or copy.json) and program results files "
              "cannot be compared with each other", file=sys.stderr)
        return None
    kind = "lab" if all(lab) else "program"
    if kind == "lab" and len(paths) != 2:
        UsageError(f"{len(paths)} lab results given; two are compared")
    if kind == "lab" and all(paired_sides.IsPairedSide(p) for p in paths):
        return kind, []  # read by paired_sides
    runs = []
    faults = 0
    for path in paths:
        try:
            runs.append(lab_comparison.ReadLab(path) if kind == "lab" else ReadResults(path))
        except ResultsError as error:
            print(error, file=sys.stderr)
            faults += 1
    return None if faults else (kind, runs)


def Main(arguments):
    # Names and processor texts that are not UTF-8 are written back as read.
    sys.stdout.reconfigure(errors="surrogateescape")
    sys.stderr.reconfigure(errors="surrogateescape")
    out, paths, band = ParseArguments(arguments)
    read = ReadInputs(paths)
    if read is None:
        return kExitBadInput
    kind, runs = read
    swapped = kind == "lab" and lab_comparison.Swapped(*runs)
    if swapped:
        runs.reverse()
        paths = paths[::-1]
    files = [lab_comparison.LabFile(p) for p in paths] if kind == "lab" else paths
    WarnSameInputs(paths, files)

    if kind == "lab" and all(paired_sides.IsPairedSide(p) for p in paths):
        try:
            sides = [paired_sides.ReadSide(p) for p in paths]
        except paired_sides.PairedError as error:
            print(f"compare: {error}", file=sys.stderr)
            return kExitBadInput
        comparison = paired_runs.Comparison(*sides, band=band)
        if not comparison.paired:
            print(f"compare: '{paths[0]}' and '{paths[1]}' are not sides A and B of one "
                  "paired run", file=sys.stderr)
            return kExitBadInput
        table = paired_runs.ComparisonText(comparison)
        failure = WriteOutputs(out, table, None, None)
        if failure is not None:
            print(f"compare: {failure}; nothing written", file=sys.stderr)
            return kExitBadInput
        sys.stdout.write(table)
        print(f"\ncompare: read the two sides of one paired copy lab run")
        print(f"compare: wrote {os.path.join(out, kTableName)} (no chart of paired runs)")
        return 0
    if kind == "lab":
        comparison = lab_comparison.Comparison(*runs, band=band)
        if not comparison.rows:
            print(f"compare: '{paths[0]}' and '{paths[1]}' have no point in common; "
                  "nothing written", file=sys.stderr)
            return kExitBadInput
        table = lab_comparison.ComparisonText(comparison)
        script = lab_comparison.ComparisonChart(comparison, kImageName)
        what = ("the two sides of one interleaved copy lab run" if comparison.paired
                else "2 copy lab runs (copy_bench JSON), measured apart")
    else:
        table = ComparisonTable(runs)
        script = ChartScript(runs, kImageName)
        what = f"{len(runs)} program results file{'s' if len(runs) > 1 else ''}"

    gnuplot, no_chart = plot.Find(InstallGnuplot)
    failure = WriteOutputs(out, table, script, gnuplot)
    if failure is not None:
        print(f"compare: {failure}; nothing written", file=sys.stderr)
        return kExitBadInput

    sys.stdout.write(table)
    print(f"\ncompare: read {what}")
    if swapped:
        print(f"compare: '{paths[1]}' is side B and '{paths[0]}' side A of that run: swapped "
              "them, so that run 1 is side A and run 2 / run 1 is B/A")
    if kind == "lab" and not comparison.paired:
        print(f"compare: {lab_comparison.kAgainstAdvice}")
    if no_chart is None:
        print(f"compare: wrote {os.path.join(out, kTableName)} and "
              f"{os.path.join(out, kImageName)}")
    else:
        print(f"compare: wrote {os.path.join(out, kTableName)}; no chart: {no_chart}")
        if os.path.exists(os.path.join(out, kImageName)):
            print(f"compare: the {kImageName} in '{out}' is older and does not show these runs")
    return 0
