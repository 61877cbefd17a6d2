"""Runs a program two ways in interleaved trials and compares them.

Usage: scripts/ab [--runs N] [--library PATH | --env NAME=VALUE... | --same]
                  [--scratch DIR] -- COMMAND [ARGS...]

Side A runs COMMAND as this environment has it; side B with FastCopy as
its memcpy (libkorvastelino-memcpy.so preloaded), or with the variables of
--env (repeatable) instead, or, with --same, exactly as side A: an A/A run,
whose verdict shows how often this host reads a difference where there is
none. After one untimed run of side A, N trials (default 10) each run both
sides back to back in a random order. COMMAND is started with its argument
vector, never through a shell; its standard input is /dev/null and its
standard output and error go to scratch files, so that the runs' outputs can
be compared. Both sides' environments are padded to one size.

COMMAND runs 2N+1 times, in the current directory: a file that one run
changes or consumes is what the next run finds. With --scratch DIR each run
has a fresh copy of DIR as its working directory instead (copied into
TMPDIR before the run, outside its time, and removed after it). Each run is
a process group of its own; processes that COMMAND started and that outlive
it are reported with their ids and left running. The report names the files
of the current directory (up to 5000 entries) that changed while the runs
ran.

The report gives the median wall and processor time of each side with their
spread, the trials' ratios B/A summed up with a 99% interval over the
trials (their geometric mean and Student's t below 16 trials, none below
5; from 16 on their Hodges-Lehmann centre and signed-rank interval) and a
verdict, whether the drop-in was loaded in every run that should have it (with --env: that a GLIBC_TUNABLES
setting is in effect, checked before any run), and whether standard output
and the exit status were the same in all runs. There is no verdict when
COMMAND failed (a non-zero exit status or a signal) in every run, or when
its timed runs end or print otherwise than its untimed first run did (its
first run changed what the others find: use --scratch).

Without --library the drop-in is built (Release) in build/ab of this tree.
Exit status: 0 for a complete comparison, whatever the verdict; 1 when the
drop-in was not applied, a GLIBC_TUNABLES setting would be ignored by the
C library (or COMMAND runs where it ignores them all), the outputs or exit
statuses differ, COMMAND failed in every run or behaved otherwise after its
first run (no verdict), --scratch DIR cannot be copied or the build failed;
2 for a usage error; 126 or 127 when COMMAND cannot be run, as a shell
would say; 128 + the signal's number (130, 143, 129) when INT, TERM or HUP
stopped the A/B, which then stops the run's process group and removes its
scratch files.
"""

import errno
import hashlib
import math
import os
import platform
import random
import shutil
import subprocess
import sys
import tempfile
import time

from korv import ab_environment, ab_place, build_tree, glibc_settings, interruption, trial_stats

kUsage = ("usage: scripts/ab [--runs N] [--library PATH | --env NAME=VALUE... | --same] "
          "[--scratch DIR] -- COMMAND [ARGS...]")
kLibraryName = ab_environment.kLibraryName
kDefaultRuns = 10
kMinRuns = 1
kExitInvalid = 1
kExitUsage = 2
kExitNotExecutable = 126
kExitNotFound = 127
kOverlapNote = (
    "FastCopy keeps memcpy's contract and no more: the C library's memcpy\n"
    "happens to survive some overlapping copies (a destination above an\n"
    "overlapping source) that FastCopy does not, so a difference can be the\n"
    "program's own fault, a memcpy that should have been a memmove.")
kDropIn, kSetting, kSame = "drop-in", "env", "same"
kBaseline = "baseline"  # scripts/tune's: side A a GLIBC_TUNABLES of the user's


def UsageError(message):
    print(f"ab: {message}", file=sys.stderr)
    print(kUsage, file=sys.stderr)
    sys.exit(kExitUsage)


class Options:
    """runs (trials), mode (kDropIn, kSetting, kSame), library or None,
    settings [(name, value)] of --env, command vector."""

    def __init__(self):
        self.runs, self.library, self.settings, self.same = kDefaultRuns, None, [], False
        self.mode, self.command = kDropIn, []
        self.scratch = None


def ParseSetting(value):
    """(name, value) of one --env, or a usage error."""
    name, equals, text = value.partition("=")
    if not equals or not name:
        UsageError(f"--env needs NAME=VALUE, not '{value}'")
    if name in ab_environment.kReserved:
        UsageError(f"--env cannot set {name}: scripts/ab uses it itself")
    return name, text


def ScratchSource(value):
    """The directory of --scratch, or a usage error."""
    if not value:
        UsageError("--scratch needs a directory")
    if not os.path.isdir(value):
        UsageError(f"--scratch {value}: not a directory")
    return value


def ParseArguments(arguments):
    options = Options()
    rest = list(arguments)
    while rest:
        argument = rest[0]
        if argument == "--":
            rest.pop(0)
            break
        if not argument.startswith("-") or argument == "-":
            break
        rest.pop(0)
        if argument in ("-h", "--help"):
            print(__doc__.strip())
            sys.exit(0)
        if argument == "--same":
            options.same = True
            continue
        name, has_value, value = argument.partition("=")
        if name not in ("--runs", "--library", "--env", "--scratch"):
            UsageError(f"unknown option '{argument}'")
        if not has_value:
            if not rest:
                UsageError(f"{name} needs a value")
            value = rest.pop(0)
        if name == "--runs":
            try:
                options.runs = int(value)
            except ValueError:
                UsageError(f"--runs needs a whole number, not '{value}'")
            if options.runs < kMinRuns:
                UsageError(f"--runs needs at least {kMinRuns} trial")
        elif name == "--scratch":
            options.scratch = ScratchSource(value)
        elif name == "--env":
            setting = ParseSetting(value)
            if any(setting[0] == known for known, _ in options.settings):
                UsageError(f"--env {setting[0]} given twice (GLIBC_TUNABLES takes several "
                           "tunables in one value, joined by ':')")
            options.settings.append(setting)
        else:
            if not value:
                UsageError("--library needs a path")
            options.library = value
    given = [flag for flag, on in (("--library", options.library is not None),
                                   ("--env", bool(options.settings)),
                                   ("--same", options.same)) if on]
    if len(given) > 1:
        UsageError(f"{' and '.join(given)} are different sides B: give one")
    if not rest:
        UsageError("no COMMAND given")
    options.mode = kSame if options.same else kSetting if options.settings else kDropIn
    options.command = rest
    return options


def ResolveCommand(name, tool="ab"):
    """The program's path, or exit as a shell would when it cannot be run;
    the messages begin with the tool's name."""
    path = name if "/" in name else shutil.which(name)
    if path is None or not os.path.exists(path):
        print(f"{tool}: {name}: command not found", file=sys.stderr)
        sys.exit(kExitNotFound)
    if os.path.isdir(path) or not os.access(path, os.X_OK):
        print(f"{tool}: {name}: not an executable file", file=sys.stderr)
        sys.exit(kExitNotExecutable)
    return path


def BuildLibrary():
    """The drop-in built in build/ab of this tree; exits when that fails."""
    print(f" Building {kLibraryName} (Release) in {build_tree.BuildTree('ab')} ...",
          file=sys.stderr)
    try:
        build = build_tree.BuildTarget("ab", "korv_memcpy_drop_in")
    except build_tree.BuildError as error:
        if error.program:
            print(f"ab: cannot run {error.program}: {error.strerror} (Debian package cmake)",
                  file=sys.stderr)
        else:
            print(f"ab: building the drop-in failed (log: {error.log})", file=sys.stderr)
        sys.exit(kExitInvalid)
    return os.path.join(build, "fastcopy", kLibraryName)


def DropInLibrary(library):
    """The drop-in's absolute path; exits when it cannot be preloaded."""
    if library is None:
        library = BuildLibrary()
    library = os.path.abspath(library)
    if not os.path.isfile(library):
        print(f"ab: no drop-in library at {library}", file=sys.stderr)
        sys.exit(kExitInvalid)
    if any(separator in library for separator in " :"):
        # LD_PRELOAD splits its list at these.
        print(f"ab: the drop-in's path may hold no space or colon: {library}", file=sys.stderr)
        sys.exit(kExitInvalid)
    return library


class Sides:
    """What the two sides are: their labels, the report's lines that say
    so, their environments, and the drop-in's mark file (None without the
    drop-in)."""

    def __init__(self, mode, labels, ratioTitle, lines, environments, mark=None):
        self.mode, self.labels, self.ratioTitle, self.lines = mode, labels, ratioTitle, lines
        self.environments, self.mark = environments, mark


def SettingSides(program, settings):
    """Side B with the variables of --env; exits when a GLIBC_TUNABLES
    setting would not be in effect for program."""
    lines = []
    for name, value in settings:
        lines.append(f" Side B: {name}={value}")
        if name in os.environ:
            lines.append(f"   (side A runs without {name}, which this environment sets "
                         f"to '{os.environ[name]}')")
        if name != glibc_settings.kVariable:
            lines.append(f"   not checked: only {glibc_settings.kVariable} is shown in effect")
            continue
        shown, refusal = ab_environment.TunablesInEffect(program, value)
        if refusal:
            print(f"ab: not run: {refusal}", file=sys.stderr)
            sys.exit(kExitInvalid)
        lines.append(f"   in effect for {program}:")
        lines.extend(f"     {line}" for line in shown)
    return Sides(kSetting, ("without", "with"), "With / without",
                 lines, ab_environment.SettingEnvironments(settings))


def BaselineSides(program, baseline, value):
    """Side A with GLIBC_TUNABLES=baseline (the setting this environment
    runs), side B with value (empty: the defaults); exits when value would
    not be in effect for program."""
    variable = glibc_settings.kVariable
    lines = [f" Side A: {variable}={baseline} (the baseline: this environment's setting)"]
    if value:
        shown, refusal = ab_environment.TunablesInEffect(program, value)
        if refusal:
            print(f"ab: not run: {refusal}", file=sys.stderr)
            sys.exit(kExitInvalid)
        lines.append(f" Side B: {variable}={value}")
        lines.append(f"   in effect for {program}:")
        lines.extend(f"     {line}" for line in shown)
    else:
        lines.append(f" Side B: the C library's defaults ({variable} unset)")
    return Sides(kBaseline, ("baseline", "side B"), "B / baseline", lines,
                 ab_environment.BaselineEnvironments(variable, baseline, value))


def MakeSides(options, program, scratch):
    if options.mode == kSame:
        return Sides(kSame, ("side A", "side B"), "B / A",
                     [" Both sides: COMMAND as this environment has it (an A/A run: any "
                      "verdict but same is a false positive of this host)"],
                     ab_environment.SameEnvironments())
    if options.mode == kSetting:
        return SettingSides(program, options.settings)
    library = DropInLibrary(options.library)
    mark = os.path.join(scratch, "loaded")
    return Sides(kDropIn, ("C library", "drop-in"), "Drop-in / C library",
                 [f" Drop-in: {library}"], ab_environment.DropInEnvironments(library, mark),
                 mark)


class Run:
    """One timed run: wall and processor seconds, exit status (negative: the
    signal), the digest and size of its standard output, the number of
    processes that loaded the drop-in, and the start of its standard error."""

    def __init__(self, wall, processor, status, digest, size, loads, errors):
        self.wall, self.processor, self.status = wall, processor, status
        self.digest, self.size, self.loads, self.errors = digest, size, loads, errors


def FileDigest(file):
    file.seek(0)
    digest, size = hashlib.sha256(), 0
    while True:
        block = file.read(1 << 20)
        if not block:
            return digest.hexdigest(), size
        digest.update(block)
        size += len(block)


def ReadLoads(mark):
    """The number of processes that wrote the mark file, which is then
    removed; a mark that is not a plain file (COMMAND made it a link) is
    not followed and counts none."""
    if mark is None:
        return 0
    try:
        descriptor = os.open(mark, os.O_RDONLY | os.O_NOFOLLOW)
    except FileNotFoundError:
        return 0
    except OSError:
        os.unlink(mark)
        return 0
    with os.fdopen(descriptor) as file:
        # A process that execs loads the drop-in again under the same id.
        loads = len(set(file.read().split()))
    os.unlink(mark)
    return loads


def RunOnce(program, command, environment, mark, scratch, place=None):
    """One run of COMMAND; place (an ab_place.Place) gives its working
    directory and notes the processes it leaves. Interrupted stops the
    run's process group and propagates."""
    place = place or ab_place.Place()
    cwd = place.Enter(scratch)
    with tempfile.TemporaryFile(dir=scratch) as out, tempfile.TemporaryFile(dir=scratch) as err:
        start = time.perf_counter()
        child = None
        try:
            with interruption.Deferring():
                child = subprocess.Popen(command, executable=program,  # argv[0] as given
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         env=environment, cwd=cwd, process_group=0)
            # wait4 gives the child's processor time, its waited-for children's included.
            _, status, usage = os.wait4(child.pid, 0)
        except interruption.Interrupted as stop:
            if child is not None:
                interruption.StopGroup(child.pid, stop.number)
                child.returncode = 0  # waited for: Popen must not wait again
                place.Leave(scratch, child.pid, completed=False)
            raise
        except OSError as error:
            # As a shell says it: a file that cannot be executed (no #! line,
            # another machine's binary) is 126, one that went away 127.
            print(f"ab: {command[0]}: {error.strerror}", file=sys.stderr)
            sys.exit(kExitNotFound if error.errno == errno.ENOENT else kExitNotExecutable)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        digest, size = FileDigest(out)
        err.seek(0)
        errors = err.read(2000)
    place.Leave(scratch, child.pid)
    return Run(wall, usage.ru_utime + usage.ru_stime, child.returncode, digest, size,
               ReadLoads(mark), errors)


def RunTrials(program, command, sides, runs, scratch, rng, place=None):
    """[(side A's run, side B's run)] in trial order, and the number of
    trials that ran side B first."""
    trials, bFirst = [], 0
    for _ in range(runs):
        # A random order keeps a drift of the host's load, or a rhythm of
        # its own, from favouring one side.
        first = rng.randrange(2)
        bFirst += first
        results = [None, None]
        for side in ((first, 1 - first)):
            results[side] = RunOnce(program, command, sides.environments[side], sides.mark,
                                    scratch, place)
        trials.append(tuple(results))
    return trials, bFirst


def Decimals(value):
    """Enough decimals for four significant digits of value."""
    return max(0, 3 - math.floor(math.log10(value))) if value > 0 else 3


def Seconds(value, places=None):
    return f"{value:.{Decimals(value) if places is None else places}f}"


def SpreadRow(label, values):
    s = trial_stats.TimeSpread(values)
    places = Decimals(s.median)
    return (f"   {label:<11} {Seconds(s.median, places):>9} s   middle half "
            f"{Seconds(s.lowerQuartile, places)}..{Seconds(s.upperQuartile, places)}   "
            f"all {Seconds(s.least, places)}..{Seconds(s.most, places)}")


def DescribeSize(size):
    for unit, scale in (("MB", 1e6), ("kB", 1e3)):
        if size >= scale:
            return f"{size / scale:.1f} {unit}"
    return f"{size} bytes"


def DescribeStatus(status):
    return f"signal {-status}" if status < 0 else f"exit status {status}"


# How the outputs' lines name each side.
kWithout = {kDropIn: "without the drop-in", kSetting: "without the environment",
            kSame: "on side A", kBaseline: "with the baseline"}
kWith = {kDropIn: "with the drop-in", kSetting: "with the environment", kSame: "on side B",
         kBaseline: "on side B"}
kAgainst = {kDropIn: "without it", kSetting: "without it", kSame: "on side A",
            kBaseline: "with the baseline"}


def OutputReport(mode, baseline, candidate):
    """(lines, loud lines): what the outputs and exit statuses say."""
    lines, loud = [], []
    without, with_, against = kWithout[mode], kWith[mode], kAgainst[mode]
    base_digests = {r.digest for r in baseline}
    base_statuses = {r.status for r in baseline}
    if len(base_statuses) > 1:
        lines.append(f"Exit status varies {without} too: "
                     + ", ".join(sorted({DescribeStatus(s) for s in base_statuses})))
    if len(base_digests) > 1:
        lines.append(f"Standard output varies from run to run {without} too: "
                     "it is not compared.")
    else:
        differing = [r for r in candidate if r.digest not in base_digests]
        if differing:
            loud.append(f"STANDARD OUTPUT DIFFERS {with_} in {len(differing)} of "
                        f"{len(candidate)} runs ({DescribeSize(differing[0].size)} against "
                        f"{DescribeSize(baseline[0].size)} {against})")
    if len(base_statuses) == 1:
        status = next(iter(base_statuses))
        differing = [r for r in candidate if r.status != status]
        if differing:
            loud.append(f"EXIT STATUS DIFFERS {with_} in {len(differing)} of "
                        f"{len(candidate)} runs: {DescribeStatus(differing[0].status)} "
                        f"against {DescribeStatus(status)} {against}")
            if differing[0].errors:
                loud.append("its standard error began: "
                            + differing[0].errors.decode(errors="replace").strip()[:500])
    if not loud and len(base_digests) == 1 and len(base_statuses) == 1:
        lines.append(f"Output: the same in all {len(baseline) + len(candidate)} runs "
                     f"({DescribeSize(baseline[0].size)} of standard output, "
                     f"{DescribeStatus(baseline[0].status)}).")
    return lines, loud


def ComparisonRows(trials, measure, label):
    """(verdict, lines) of the ratio B/A of one measure over the trials."""
    figure = trial_stats.PairedFigure([([measure(a)], [measure(b)]) for a, b in trials])
    word = trial_stats.Verdict(figure, higherIsFaster=False)
    if figure.value is None:
        return word, [f"   {label:<11} not measured ({figure.reason})  {word}"]
    if not figure.HasInterval():
        return word, [f"   {label:<11} {figure.value:.3f}  no interval: {figure.reason}  {word}"]
    rows = [f"   {label:<11} {figure.value:.3f}  [{figure.low:.3f}, {figure.high:.3f}] "
            f"({figure.level:.0%} interval, {figure.trials} trials)  {word}"]
    if figure.unstable:
        rows.append(f"   {'':<11} ! the trials disagree: {figure.unstableReason}")
    return word, rows


def DropInLines(trials):
    """(lines, applied) of the drop-in's load mark."""
    runs = len(trials)
    missing = [b for _, b in trials if b.loads == 0]
    stray = [a for a, _ in trials if a.loads > 0]
    if not missing and not stray:
        counts = sorted({b.loads for _, b in trials})
        per_run = str(counts[0]) if len(counts) == 1 else f"{counts[0]} to {counts[-1]}"
        return [f" Drop-in applied: loaded in all {runs} runs with it "
                f"({per_run} process{'es' if counts[-1] > 1 else ''} a run), "
                "in none without."], True
    if missing:
        return [f" Drop-in not applied: it was not loaded in {len(missing)} of {runs} "
                "runs with it (a statically linked program, or one in secure-execution "
                "mode, ignores LD_PRELOAD)."], False
    return [f" Drop-in not applied cleanly: it was loaded in {len(stray)} runs "
            "without it (does COMMAND set LD_PRELOAD itself?)."], False


def Failed(run):
    return run.status != 0


def RunsReason(first, trials):
    """Why the runs give no verdict (COMMAND failed in every one, or its
    timed runs end or print otherwise than its first run), or None."""
    timed = [r for trial in trials for r in trial]
    every = ([first] if first else []) + timed
    if all(Failed(r) for r in every):
        statuses = sorted({DescribeStatus(r.status) for r in every})
        return (f"COMMAND failed in every run ({', '.join(statuses)}): its time is "
                "not that of its work")
    if first is None:
        return None
    statuses = {r.status for r in timed}
    if first.status not in statuses:
        return (f"COMMAND behaves otherwise after its first run: the untimed first run "
                f"ended with {DescribeStatus(first.status)}, the timed runs with "
                f"{', '.join(sorted(DescribeStatus(s) for s in statuses))}")
    digests = {a.digest for a, _ in trials}
    if len(digests) == 1 and first.digest not in {r.digest for r in timed}:
        return (f"COMMAND behaves otherwise after its first run: its standard output "
                f"({DescribeSize(first.size)}) is not that of any timed run "
                f"({DescribeSize(trials[0][0].size)} {kAgainst[kSame]})")
    return None


def FirstRunLines(reason, place):
    """What to do when the runs found what the first one left, or changed
    the files of the current directory."""
    changed = (place.changed or []) if place else []
    if changed:
        shown = ", ".join(changed[:5]) + (f" and {len(changed) - 5} more" if len(changed) > 5
                                          else "")
        lines = [f" Files: {len(changed)} in {os.getcwd()} changed while COMMAND ran: {shown}"]
    elif reason is None or "after its first run" not in reason:
        return []
    else:
        where = place.source if place and place.source else os.getcwd()
        lines = [f" The runs share {where}: what one run changes or consumes, the next finds."]
    return lines + ["   --scratch DIR runs each in a fresh copy of DIR (its working directory)."]


def SurvivorLines(place, runs):
    """The processes that outlived their run, as the report's loud lines."""
    if place is None or not place.survivors:
        return []
    shown = ", ".join(f"{pid} ({line[:60]})" for _, pid, line in place.survivors[:5])
    more = len(place.survivors) - 5
    inRuns = len({run for run, _, _ in place.survivors})
    return [f"{len(place.survivors)} process{'es' if len(place.survivors) > 1 else ''} that "
            f"COMMAND started outlived it, after {inRuns} of {runs} runs, and "
            f"{'are' if len(place.survivors) > 1 else 'is'} left running: {shown}"
            + (f" and {more} more" if more > 0 else ""),
            "they ran beside the runs after theirs, whose times may hold their load"]


def Report(command, sides, trials, bFirst, first=None, place=None):
    """The report's lines and whether the comparison holds; first is the
    untimed run, place where the runs ran (ab_place.Place)."""
    baseline = [a for a, _ in trials]
    candidate = [b for _, b in trials]
    lines = [f" ab: {' '.join(command)}",
             f" {len(trials)} trials, each one run of each side in a random order (side B "
             f"first in {bFirst}), after one untimed run; on processors "
             f"{','.join(str(c) for c in sorted(os.sched_getaffinity(0)))} of "
             f"{os.cpu_count()} ({platform.node()})"]
    if place is not None:
        lines.append(f" Working directory: {place.Describe()}")
    lines.extend(sides.lines)
    lines.append("")
    labelA, labelB = sides.labels
    for name, measure in (("Wall time", lambda r: r.wall),
                          ("Processor time", lambda r: r.processor)):
        lines.append(f" {name} (median; middle half; all runs):")
        lines.append(SpreadRow(labelA, [measure(r) for r in baseline]))
        lines.append(SpreadRow(labelB, [measure(r) for r in candidate]))
    centre = ("Hodges-Lehmann centre" if len(trials) >= trial_stats.kRankFromTrials
              else "geometric mean")
    lines.append(f" {sides.ratioTitle} ({centre} of the trials' ratios):")
    wall_word, rows = ComparisonRows(trials, lambda r: r.wall, "wall")
    lines.extend(rows)
    _, rows = ComparisonRows(trials, lambda r: r.processor, "processor")
    lines.extend(rows)
    lines.append("")
    applied = True
    if sides.mode == kDropIn:
        mark_lines, applied = DropInLines(trials)
        lines.extend(mark_lines)
    output_lines, loud = OutputReport(sides.mode, baseline, candidate)
    lines.extend(" " + line for line in output_lines)
    refusal = RunsReason(first, trials)
    lines.extend(FirstRunLines(refusal, place))
    survivors = SurvivorLines(place, 2 * len(trials) + (first is not None))
    if survivors:
        lines.append("")
        lines.extend(" !!! " + line for line in survivors)
    if loud:
        lines.append("")
        lines.extend(" !!! " + line for line in loud)
        if sides.mode == kDropIn:
            lines.extend(" !!! " + line for line in kOverlapNote.splitlines())
    lines.append("")
    figure = trial_stats.PairedFigure([([a.wall], [b.wall]) for a, b in trials])
    why = f": {figure.reason}" if wall_word == trial_stats.kNoVerdict else ""
    if refusal:
        lines.append(f" Verdict: no verdict: {refusal}")
    elif not applied:
        lines.append(" Verdict: not applied")
    elif loud:
        lines.append(f" Verdict: {wall_word} (wall time){why}, but the outputs differ")
    else:
        lines.append(f" Verdict: {wall_word} (wall time){why}")
    return lines, applied and not loud and not refusal


def RunsNotice(tool, runs, place):
    """The line that says how often COMMAND runs, and where."""
    if place.source:
        return (f" {tool}: COMMAND runs {runs} times, each in a fresh copy of {place.source}")
    return (f" {tool}: COMMAND runs {runs} times in {os.getcwd()}: what one run changes, the "
            "next finds (--scratch DIR: each run in a fresh copy of DIR)")


def CheckScratch(place, scratch, tool="ab"):
    """Copies --scratch DIR once before any run; exits when it cannot."""
    if not place.source:
        return
    try:
        place.Enter(scratch)
    except ab_place.CopyError as error:
        print(f"{tool}: --scratch {place.source} cannot be copied: {error}; COMMAND not run",
              file=sys.stderr)
        sys.exit(kExitInvalid)
    shutil.rmtree(os.path.join(scratch, "run"), ignore_errors=True)


def CheckScratchCopy(place, tool):
    """CheckScratch in a scratch directory of its own."""
    scratch = tempfile.mkdtemp(prefix=f"korv-{tool}-check-")
    try:
        CheckScratch(place, scratch, tool)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def Main(arguments):
    options = ParseArguments(arguments)
    program = ResolveCommand(options.command[0])
    place = ab_place.Place(options.scratch)
    with interruption.Catching():
        try:
            return Compare(options, program, place)
        except interruption.Interrupted as stop:
            print(f"ab: stopped by {stop.name} after {place.runs} of {2 * options.runs + 1} "
                  "runs; no verdict", file=sys.stderr)
            return stop.status


def Compare(options, program, place):
    scratch = tempfile.mkdtemp(prefix="korv-ab-")
    subreaper = ab_place.BecomeSubreaper()
    try:
        CheckScratch(place, scratch)
        sides = MakeSides(options, program, scratch)
        print(RunsNotice("ab", 2 * options.runs + 1, place), file=sys.stderr)
        started = time.perf_counter()
        first = RunOnce(program, options.command, sides.environments[0], sides.mark, scratch,
                        place)
        pilot = time.perf_counter() - started
        print(f" ab: {2 * options.runs} runs of about {Seconds(pilot)} s each ...",
              file=sys.stderr)
        trials, bFirst = RunTrials(program, options.command, sides, options.runs, scratch,
                                   random.Random(), place)
        place.changed = place.Changes(scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        if subreaper:
            ab_place.BecomeSubreaper(False)
    lines, valid = Report(options.command, sides, trials, bFirst, first, place)
    print("\n".join(lines))
    return 0 if valid else kExitInvalid
