"""The copy-performance lab: builds bench/ (Release) and runs every group of
copy_bench as trials, each a fresh process of every group (30 trials, 40
without --quick; --processes N), then writes into DIR (default bench-results/):
  copy.json   every repetition of every trial, one Google Benchmark JSON report
  tables.txt  the noise report, best copy, threads, size mixes, the program's
              window beside batches, every figure with its interval over the trials
  rates.png ratios.png threads.png mixes.png profiles.png
With --against REV, side A is revision REV of this repository (exported
and built in a tree of its own under build/, removed afterwards) and side
B the working tree, recorded with the commit it is based on and whether it
has uncommitted changes (to tracked files): each trial runs one process of
each side, back to back in a random order on the same processors with the
same layout, and DIR/A/ and DIR/B/ are lab directories as above;
DIR/compare.txt and compare.png hold every point's B/A with its 99%
interval and verdict.
Besides the four built-in size mixes it replays the fleet's nine size
distributions (bench/size-profiles/) and each profile that scripts/trace
recorded and --profile names (repeatable): one more mix each.
Single-threaded groups run pinned to the first processor this process may
use; the thread group uses all of them (run it under taskset to choose).
The run is written into DIR.incomplete/ and renamed to DIR when it is
complete, replacing an earlier lab directory DIR as a whole; a DIR that
holds anything else is refused. A run that fails, or is stopped by INT,
TERM or HUP (which stop every process it started), leaves DIR as it was
and DIR.incomplete/ with a file INCOMPLETE that says why; the next run into
DIR starts that afresh. One run at a time writes into a DIR: a second one
is refused.
Exit status: 0 done; 1 a build, a process or the results directory failed,
or another run is writing into DIR; 2 a usage error; 128+N stopped by
signal N (130 INT, 143 TERM, 129 HUP).
--band P sets the band of `same` for --against's verdicts and for its
trials until decided (a figure stops when it tells within that band):
1 +- P% (default 5).
With --against, the copy routines are measured in pairs instead: each
side's copy library (REV's and the working tree's) built as a module of its
own and both loaded into one paired_bench process a trial, alternating
short batches; trials go on for the figures not yet decided until the
budget (--budget S seconds; default the time a run of fixed trials would
take, 30 with --quick, 40 without, at the first trial's pace) is spent
(korv.lab.paired_run). --processes N fixes the trials instead. The program's
window and the threads keep copy_bench's separate trials of both sides.
DIR/A/paired.json and DIR/B/paired.json keep each side's batch times.
Usage: scripts/bench [--quick] [--processes N] [--out DIR] [--profile FILE]... [--against REV]
                     [--band P] [--budget S]
"""

import contextlib
import os
import shutil
import signal
import subprocess
import sys
import time

from korv.cli import band_option
from korv.cli import compare
from korv.cli import lab_report
from korv.copybench import mixes
from korv.core import build_tree
from korv.core import children
from korv.lab import against
from korv.lab import directory as lab_directory
from korv.lab import paired_run
from korv.lab import report
from korv.lab import run
from korv.trace import profile_format

kUsage = ("Usage: scripts/bench [--quick] [--processes N] [--out DIR] [--profile FILE]... "
          "[--against REV] [--band P] [--budget S]")
kExitFailed, kExitUsage = 1, 2
kNeeds = {"--out": "a directory", "--processes": "a count", "--profile": "a file",
          "--against": "a revision", "--band": "a percentage",
          "--budget": "seconds"}
kStopSignals = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Options:
    def __init__(self):
        self.quick, self.processes, self.out = False, None, "bench-results"
        self.profiles, self.against = [], None
        self.band = "5"
        self.budget = None


def Refuse(message, status=kExitUsage):
    print(message, file=sys.stderr)
    sys.exit(status)


def ParseArguments(arguments):
    options = Options()
    rest = list(arguments)
    while rest:
        argument = rest.pop(0)
        if argument in ("-h", "--help"):
            print(__doc__.strip())
            sys.exit(0)
        if argument == "--quick":
            options.quick = True
            continue
        name, equals, value = argument.partition("=")
        if name not in kNeeds:
            print(f"bench: unknown option {argument}", file=sys.stderr)
            Refuse(kUsage)
        if not equals:
            if not rest:
                Refuse(f"{name} needs {kNeeds[name]}")
            value = rest.pop(0)
        if name == "--out":
            if not value:
                Refuse("bench: --out needs a directory")
            if value.startswith("-"):
                Refuse(f"bench: --out needs a directory, not '{value}' (write ./{value} for a "
                       "directory named so)")
            options.out = value
        elif name == "--processes":
            options.processes = value
        elif name == "--profile":
            options.profiles.append(value)
        elif name == "--band":
            _, why = band_option.Parse(value)
            if why:
                Refuse(f"bench: {why}")
            options.band = value
        elif name == "--budget":
            options.budget, why = band_option.ParseBudget(value)
            if why:
                Refuse(why)
        else:
            if not value:
                print("bench: --against needs a revision, not an empty word", file=sys.stderr)
                Refuse(kUsage)
            options.against = value
    if options.budget is not None and options.against is None:
        Refuse("--budget is for --against's paired trials")
    if options.processes is not None and options.processes != "":
        if not options.processes.isdigit() or options.processes.startswith("0"):
            Refuse("--processes wants a count from 1 up")
    options.processes = int(options.processes) if options.processes else None
    return options


def Tail(path, lines=40):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


def Build(target, log):
    """True when target of bench/ built; a missing program is named."""
    try:
        build_tree.BuildTarget("bench", target, ("-DKORV_BUILD_TESTS=OFF",), log)
        return True
    except build_tree.BuildError as error:
        if error.program:
            print(error, file=sys.stderr)
        return False


def Seconds(started):
    return int(time.monotonic() - started)


def BuildSideA(top, commit, name, log):
    """Side A's copy_bench, or None (the reason said) when it did not build."""
    try:
        return against.Build(top, commit, name, log)
    except against.RevisionError as error:
        print(f"bench: --against: {error}", file=sys.stderr)
    except build_tree.BuildError as error:
        if error.program:
            print(error, file=sys.stderr)
    return None


def BuildModules(top, sideA, out):
    """(side A's copy side module, side B's): REV's copy library from its
    export and the working tree's, each built by bench/copy_side/ into a
    file of its own under build/SIDE-A; a side refused says why."""
    modules = []
    for side, source in (("A", os.path.join(top, "build", sideA, "source")), ("B", top)):
        print(f" Building side {side}'s copy library as a module ...", flush=True)
        started = time.monotonic()
        log = os.path.join(out, "logs", f"build-module-{side}.log")
        try:
            modules.append(paired_run.BuildModule(f"{sideA}/module-{side}", source, log))
        except paired_run.ModuleRefused as error:
            Refuse(f"bench: --against: side {side} refused: {error}", kExitFailed)
        print(f" Built in {Seconds(started)} s.", flush=True)
    return modules


def Paired(options, work, commit, modules, mixFiles, sideB):
    """The paired trials of the copy routines, then compare.txt of both
    schemes, all in the run's work directory; its exit status."""
    tree = build_tree.BuildTree("bench")
    cpu = sorted(os.sched_getaffinity(0))[0]
    caches = paired_run.RunCaches(os.path.join(work, "B", "copy.json"), cpu)
    settings = paired_run.Settings(os.path.join(tree, "bench", "paired_bench"), modules, work,
                                   options.quick, options.processes, options.budget, mixFiles,
                                   caches, band_option.Parse(options.band)[0],
                                   revision=commit, base=sideB[0], uncommitted=sideB[1])
    print(f" Paired trials of the copy routines on processor {cpu} (both sides in one process "
          "a trial) ...", flush=True)
    try:
        outcome = paired_run.Run(settings, lambda line: print(line, flush=True))
    except paired_run.PairedRunError as e:
        Refuse(str(e), kExitFailed)
    budget = "none" if outcome.budget == float("inf") else f"{outcome.budget:.0f} s"
    print(f" {outcome.trials} paired trials in {outcome.seconds:.0f} s (budget {budget}; "
          f"ended: {outcome.ended}); FastCopy chose "
          f"{', '.join(outcome.variants['A'])} on side A, {', '.join(outcome.variants['B'])} "
          "on side B.", flush=True)
    log = os.path.join(work, "logs", "compare.log")
    # Run in the run's directory, so that compare.txt names the sides as
    # they are after the rename.
    with open(log, "w") as f, contextlib.redirect_stdout(f), InDirectory(work):
        compared = compare.Main(["--out", ".", "--band", options.band, "A", "B"])
    if compared != 0:
        sys.stderr.write(open(log).read())
        return kExitFailed
    return 0


def PrintPaired(out, commit, sideB):
    """The console's comparison, summaries first, from out's compare.txt."""
    print(f" A: {commit[:12]}, B: {sideB}; {out}/compare.txt:")
    with open(os.path.join(out, compare.kTableName)) as f:
        lines = f.read().splitlines(keepends=True)
    first = next((i for i, l in enumerate(lines) if l.startswith(" Summaries (")), len(lines))
    sys.stdout.write("".join(lines[first:]))


def _Stop(number, frame):
    """INT, TERM and HUP: one exception, which Main handles; the signals
    that follow are ignored while it stops and cleans up."""
    for other in kStopSignals:
        signal.signal(other, signal.SIG_IGN)
    raise children.Stopped(number)


class State:
    """What the cleanup needs: side A's build tree (its name) and whether
    the run was renamed into place."""

    def __init__(self):
        self.sideA, self.complete = None, False


def Main(arguments):
    options = ParseArguments(arguments)
    top = build_tree.kTop
    commit = None
    if options.against is not None:
        try:
            commit = against.Check(top, options.against)
        except against.RevisionError as error:
            Refuse(f"bench: --against: {error}")
    try:
        out, work = lab_directory.Prepare(options.out)
        # Held until this process and every child it started have ended.
        children.Keep(lab_directory.Lock(out, work))
    except lab_directory.DirectoryError as error:
        Refuse(f"bench: {error}", kExitFailed)

    state = State()
    why = None
    for number in kStopSignals:
        signal.signal(number, _Stop)
    try:
        lab_directory.Clear(work)
        os.makedirs(os.path.join(work, "logs"))
        status = Lab(options, top, commit, out, work, state)
    except SystemExit as refused:
        status = refused.code
    except children.Stopped as stop:
        why = f"stopped by {stop.name}"
        print(f"bench: {why}; {out} is as it was, the partial run is in {work}", file=sys.stderr)
        status = 128 + stop.number
    except OSError as error:
        print(f"bench: {lab_directory.NoSpace(error, work)}", file=sys.stderr)
        status = kExitFailed
    finally:
        for number in kStopSignals:
            signal.signal(number, signal.SIG_IGN)
        # Every child is stopped before the trees it may use are removed.
        children.StopAll()
        if state.sideA:
            shutil.rmtree(os.path.join(top, "build", state.sideA), ignore_errors=True)
    if not state.complete:
        lab_directory.MarkIncomplete(work, why or f"the run failed with exit status {status}")
    return status


@contextlib.contextmanager
def InDirectory(path):
    back = os.open(".", os.O_RDONLY)
    try:
        os.chdir(path)
        yield
    finally:
        os.fchdir(back)
        os.close(back)


def PrintReport(made, work, out):
    """The report's console, its paths as they are once work is renamed to out."""
    made.lines = [line.replace(work, out) for line in made.lines]
    made.drawn = [path.replace(work, out) for path in made.drawn]
    return lab_report.Print(made)


def Lab(options, top, commit, out, work, state):
    """The run, written into work and renamed to out when complete; its
    exit status."""
    profiles = []
    for path in options.profiles:
        try:
            mixes.LoadProfile(path)
        except (profile_format.ProfileError, OSError) as e:
            Refuse(f"--profile {e}")
        profiles.append(os.path.abspath(path))

    installed = subprocess.run([os.path.join(top, "scripts", "install-deps"), "--lab"])
    if installed.returncode != 0:
        return installed.returncode

    tree = build_tree.BuildTree("bench")
    print(f" Building copy_bench (Release) in {tree} ...", flush=True)
    started = time.monotonic()
    log = os.path.join(work, "logs", "build.log")
    if not Build("copy_bench", log) or (commit is not None and not Build("paired_bench", log)):
        sys.stderr.write(Tail(log))
        Refuse(f"Build failed (log: {log}).", kExitFailed)
    # Names the C library's memcpy in the host report.
    if not Build("libc_copy_probe", os.path.join(work, "logs", "build-probe.log")):
        print(" (libc_copy_probe did not build: the report will not name the C library's "
              "memcpy)")
    print(f" Built in {Seconds(started)} s.", flush=True)
    bench = os.path.join(tree, "bench", "copy_bench")
    base, uncommitted, sideB = "", False, "the working tree"
    if commit:
        # Side A's tree, named after its commit and this process, so that
        # two labs never share one; removed however the lab ends.
        state.sideA = f"against-{commit[:12]}-{os.getpid()}"
        print(f" Building copy_bench of {commit[:12]} (side A) in {top}/build/{state.sideA} ...",
              flush=True)
        started = time.monotonic()
        log = os.path.join(work, "logs", "build-A.log")
        benchA = BuildSideA(top, commit, state.sideA, log)
        if benchA is None:
            sys.stderr.write(Tail(log))
            Refuse(f"Build of {commit[:12]} failed (log: {log}).", kExitFailed)
        print(f" Built in {Seconds(started)} s.", flush=True)
        base, uncommitted = against.WorkingTree(top)
        sideB = against.TreeText(base, uncommitted)
        print(f" Side A: {commit[:12]}; side B: {sideB}", flush=True)
        modules = BuildModules(top, state.sideA, work)
    started = time.monotonic()
    settings = run.Settings(bench, work, options.quick, options.processes, profiles,
                            benchA if commit else None, commit or "", base, uncommitted,
                            unpaired_only=bool(commit))
    try:
        mixFiles = run.Run(settings, lambda line: print(line, flush=True),
                lambda line: print(line, file=sys.stderr, flush=True))
    except profile_format.ProfileError as e:
        Refuse(f"--profile {e}", kExitFailed)
    except run.LabError as e:
        Refuse(str(e), kExitFailed)
    if not commit:
        if PrintReport(report.Write(os.path.join(work, "copy.json"), work), work, out) != 0:
            return kExitFailed
        lab_directory.Finish(work, out)
        state.complete = True
        print(f" Measured in {Seconds(started)} s; results in {out}")
        return 0
    print(f" Program window and threads (separate trials) measured in {Seconds(started)} s.",
          flush=True)
    status = Paired(options, work, commit, modules, mixFiles, (base, uncommitted))
    if status == 0:
        lab_directory.Finish(work, out)
        state.complete = True
        PrintPaired(out, commit, sideB)
    return status

